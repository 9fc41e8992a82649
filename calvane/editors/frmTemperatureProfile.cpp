/*
 * Edits a temperature profile: a grid of points, the soak times that apply to the whole profile,
 * and the rule for ending a hold. A point is a temperature, optionally followed by its own maximum
 * hold, minimum hold and dwell times, separated by colons. LoadPoints moves the Points column into
 * the grid, NormaliseCell carries edited text into PointValues, and SavePoints joins those values
 * into the column again. Most other boxes are bound to columns, but units and hold specification
 * are first copied by TakeUnboundValues and then written by WriteUnboundValues.
 */
#include "calvane/editors/frmTemperatureProfile.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include "calvane/editors/TestCatalogTables.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"

namespace calvane {

using CalvaneCommon::IsNumeric;
using CalvaneCommon::IsNumericText;
using CalvaneCommon::Present;

namespace {
// Strips spaces and tabs only; text made of nothing else becomes empty.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}
// Keeps empty fields, so positions hold their meaning: "25::60" gives "25", "" and "60". Even
// empty text yields one field, which lets callers read fields[0] without a size check.
std::vector<std::string> Fields(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(':', start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}
std::string Join(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? ":" : "") + fields[i];
    return out;
}
// A time field as a signed 32-bit whole number (a half to the even one).
std::optional<int32_t> WholeTime(const std::string& field) {
    if (!IsNumericText(field)) return std::nullopt;
    const double v = automation::NumberFromText(field);
    // Rounding comes before the range test, so the value tested is the one converted: "2.5" gives
    // 2 and "3.5" gives 4.
    const double r = rt::RoundHalfEven(v);
    // Converting a double outside the 32-bit range to an integer is undefined in C++, so such
    // values, and infinities or NaN, are turned away first.
    if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(r);
}
// The standard text of a number: always with a "." (what the engine reads).
std::string NumberText(double v) { return Variant(v).ToString(); }
}  // namespace

// Accepts a plain number, or a numeric temperature followed by times that convert: "25" and
// "25:3600:1800:60" pass, "25:abc" does not. Null fails, and so does a value whose conversion
// throws, so it can serve as a simple yes or no test.
bool frmTemperatureProfile::IsValidPoint(const Variant& value) {
    try {
        if (IsNumeric(value)) return true;
        if (!Present(value)) return false;
        const std::string text = value.ToString();
        if (text.find(':') == std::string::npos) return false;
        auto fields = Fields(text);
        if (!IsNumericText(fields[0])) return false;
        // Only the three time fields are checked; a fifth field does not affect the result.
        for (size_t i = 1; i < fields.size() && i < 4; ++i)
            if (!WholeTime(fields[i])) return false;
        return true;
    } catch (...) {
        return false;
    }
}

frmTemperatureProfile::frmTemperatureProfile(QWidget* parent)
    : RecordEditor("frmTemperatureProfile", "Temperature Profile", "TemperatureProfileID", parent) {
    key_ = Variant::Null();
    grid_ = std::make_unique<PointGrid>(this, "Temperature Points (C)", "Temperature Profile",
                                        "No temperature units are known", "mnuTemperatureUnits",
                                        "mnuTemperatureUnitsItem", "[Temperature Units]", "TemperatureUnitsID");
    // The grid uses the same test as the cells and LoadPoints, so all three agree on what a point
    // is.
    grid_->shows = [](const Variant& v) { return IsValidPoint(v); };

    auto label = [](QWidget* parentWidget, const char* name, const char* text) {
        auto* l = new QLabel(text, parentWidget);
        l->setObjectName(name);
        return l;
    };
    auto box = [](QWidget* parentWidget, const char* name) {
        auto* b = new QLineEdit(parentWidget);
        b->setObjectName(name);
        return b;
    };
    fraSoakTimes = new QGroupBox("Soak Times", this);
    fraSoakTimes->setObjectName("fraSoakTimes");
    lblSetPointTimeOut = label(fraSoakTimes, "lblSetPointTimeOut", "Set Time Out (s):");
    txtSetPointTimeOut = box(fraSoakTimes, "txtSetPointTimeOut");
    lblReferenceTimeOut = label(fraSoakTimes, "lblReferenceTimeOut", "Ref Time Out (s):");
    txtReferenceTimeOut = box(fraSoakTimes, "txtReferenceTimeOut");
    lblMinimumHoldTime = label(fraSoakTimes, "lblMinimumHoldTime", "Min Hold Time (s):");
    txtMinimumHoldTime = box(fraSoakTimes, "txtMinimumHoldTime");
    lblMaximumHoldTime = label(fraSoakTimes, "lblMaximumHoldTime", "Max Hold Time (s):");
    txtMaximumHoldTime = box(fraSoakTimes, "txtMaximumHoldTime");
    lblDwellTime = label(fraSoakTimes, "lblDwellTime", "Dwell Time (s):");
    txtDwellTime = box(fraSoakTimes, "txtDwellTime");
    auto* soak = new QGridLayout(fraSoakTimes);
    int row = 0;
    for (auto [l, b] : {std::pair<QLabel*, QLineEdit*>{lblSetPointTimeOut, txtSetPointTimeOut},
                        {lblReferenceTimeOut, txtReferenceTimeOut},
                        {lblMinimumHoldTime, txtMinimumHoldTime},
                        {lblMaximumHoldTime, txtMaximumHoldTime},
                        {lblDwellTime, txtDwellTime}}) {
        // Label and box share a row, and the counter moves on only after the box is placed.
        soak->addWidget(l, row, 0);
        soak->addWidget(b, row++, 1);
    }

    fraHoldSpecifications = new QGroupBox("Hold Specifications", this);
    fraHoldSpecifications->setObjectName("fraHoldSpecifications");
    lblHoldSpecification = label(fraHoldSpecifications, "lblHoldSpecification", "Soak at Temperature Point");
    lstHoldSpecification = new QComboBox(fraHoldSpecifications);
    lstHoldSpecification->setObjectName("lstHoldSpecification");
    lstHoldSpecification->addItems({"Entire hold time(s)", "Until DUT Readings Stabilize"});
    lblCheckDUTSpecification = label(fraHoldSpecifications, "lblCheckDUTSpecification", "DUTs to check");
    cboCheckDUTSpecification = new QComboBox(fraHoldSpecifications);
    cboCheckDUTSpecification->setObjectName("cboCheckDUTSpecification");
    // The user may type a text of their own. NoInsert keeps it out of the drop-down list, and
    // BindControls binds the line edit, so typed text is handled like a listed entry.
    cboCheckDUTSpecification->setEditable(true);
    cboCheckDUTSpecification->setInsertPolicy(QComboBox::NoInsert);
    cboCheckDUTSpecification->addItems({"All", "All valid"});
    lblMaximumDUTReadingsDrift = label(fraHoldSpecifications, "lblMaximumDUTReadingsDrift", "Max Readings Drift:");
    txtMaximumDUTReadingsDrift = box(fraHoldSpecifications, "txtMaximumDUTReadingsDrift");
    lblDUTReadingsInterval = label(fraHoldSpecifications, "lblDUTReadingsInterval", "Scan Interval (s):");
    txtDUTReadingsInterval = box(fraHoldSpecifications, "txtDUTReadingsInterval");
    auto* hold = new QGridLayout(fraHoldSpecifications);
    hold->addWidget(lblHoldSpecification, 0, 0);
    hold->addWidget(lstHoldSpecification, 0, 1);
    hold->addWidget(lblCheckDUTSpecification, 1, 0);
    hold->addWidget(cboCheckDUTSpecification, 1, 1);
    hold->addWidget(lblMaximumDUTReadingsDrift, 2, 0);
    hold->addWidget(txtMaximumDUTReadingsDrift, 2, 1);
    hold->addWidget(lblDUTReadingsInterval, 3, 0);
    hold->addWidget(txtDUTReadingsInterval, 3, 1);
    // The signal also fires when code changes the index, but not when the index is set to its
    // present value.
    connect(lstHoldSpecification, &QComboBox::currentIndexChanged, this, [this] { EnableDUTCheckControls(); });
    MakeButtons();

    auto* layout = new QGridLayout(this);
    layout->addWidget(grid_->fraCyclePoints, 0, 0, 1, 2);
    layout->addWidget(fraSoakTimes, 1, 0);
    layout->addWidget(fraHoldSpecifications, 1, 1);
    layout->addLayout(RightAlignedButtons({cmdOK, cmdCancel}), 2, 0, 1, 2);

    for (int i = 0; i < PointGrid::kCells; ++i) {
        QLineEdit* cell = grid_->txtCyclePoint[static_cast<size_t>(i)];
        // A cell that holds no valid point keeps the focus, without a message.
        AddCustomControl(
            cell,
            [cell] {
                // A blank cell is accepted, since that is how a point is removed: NormaliseCell
                // then sets its slot to Null.
                const std::string t = Trim(ui::S(cell->text()));
                return t.empty() || IsValidPoint(Variant(t));
            },
            [this, i] { NormaliseCell(i); });
    }
    AddCustomControl(
        txtSetPointTimeOut,
        [this] {
            // Text that is not a number is replaced by -1, the column's default, before the
            // numeric check below looks at the box.
            if (!IsNumericText(ui::S(txtSetPointTimeOut->text()))) txtSetPointTimeOut->setText("-1");
            return !CalvaneCommon::RejectNonNumericText(txtSetPointTimeOut);
        },
        nullptr);
    for (QLineEdit* b : {txtReferenceTimeOut, txtMinimumHoldTime, txtMaximumHoldTime, txtDwellTime,
                         txtMaximumDUTReadingsDrift, txtDUTReadingsInterval})
        AddNumericBox(b, false);
}

// Defaults for a profile: one point of 25 without times of its own, so the profile's times apply.
// Hold specification 0 is the first list entry, "Entire hold time(s)".
void frmTemperatureProfile::WriteDefaults() {
    SetDefault("Points", Variant("25"));
    SetDefault("SetPointTimeOut", Variant(int16_t{-1}));
    SetDefault("ReferenceTimeOut", Variant(int16_t{0}));
    SetDefault("MinimumHoldTime", Variant(int16_t{1800}));
    SetDefault("MaximumHoldTime", Variant(int16_t{3600}));
    SetDefault("HoldSpecification", Variant(int16_t{0}));
    SetDefault("CheckDUTSpecification", Variant("All valid"));
    SetDefault("MaximumDUTReadingsDrift", Variant(0.1));
    SetDefault("DUTReadingsInterval", Variant(int16_t{300}));
    SetDefault("DwellTime", Variant(int16_t{60}));
}

void frmTemperatureProfile::EnableControls() {
    if (!Loaded()) return;
    const bool e = RowPresent();
    grid_->fraCyclePoints->setEnabled(e);
    grid_->EnablePointCells();
    // The dwell label and box are not listed, but they lie inside fraSoakTimes and Qt disables
    // children together with their frame.
    for (QWidget* w : std::initializer_list<QWidget*>{
             fraSoakTimes, lblSetPointTimeOut, txtSetPointTimeOut, lblReferenceTimeOut, txtReferenceTimeOut,
             lblMinimumHoldTime, txtMinimumHoldTime, lblMaximumHoldTime, txtMaximumHoldTime, fraHoldSpecifications,
             lblHoldSpecification, lstHoldSpecification})
        w->setEnabled(e);
    // Must follow the loop, because it reads whether fraHoldSpecifications is enabled.
    EnableDUTCheckControls();
    cmdOK->setEnabled(e);
}

void frmTemperatureProfile::EnableDUTCheckControls() {
    if (!Loaded()) return;
    // The readings check only matters while holding until the DUTs settle.
    const bool e = fraHoldSpecifications->isEnabled() && lstHoldSpecification->currentIndex() != 0;
    for (QWidget* w : std::initializer_list<QWidget*>{lblCheckDUTSpecification, cboCheckDUTSpecification,
                                                      lblMaximumDUTReadingsDrift, txtMaximumDUTReadingsDrift,
                                                      lblDUTReadingsInterval, txtDUTReadingsInterval})
        w->setEnabled(e);
}

void frmTemperatureProfile::LoadUnitsMenu() {
    if (Loaded()) grid_->LoadUnitsMenu(rs_.get());
}

void frmTemperatureProfile::ShowRecordUnits() {
    if (Loaded()) grid_->ShowRecordUnits(rs_.get());
}

void frmTemperatureProfile::BindControls() {
    if (!Loaded() || !RowPresent()) return;
    Bind(txtSetPointTimeOut, "SetPointTimeOut");
    Bind(txtReferenceTimeOut, "ReferenceTimeOut");
    Bind(txtMinimumHoldTime, "MinimumHoldTime");
    Bind(txtMaximumHoldTime, "MaximumHoldTime");
    Bind(txtDwellTime, "DwellTime");
    // Binds the text and not the list index, so the column can hold an entry that is not in the
    // list.
    Bind(cboCheckDUTSpecification->lineEdit(), "CheckDUTSpecification");
    Bind(txtMaximumDUTReadingsDrift, "MaximumDUTReadingsDrift");
    Bind(txtDUTReadingsInterval, "DUTReadingsInterval");
}

// The hold specification and the points have no bound control, so they are brought in from the
// record here.
void frmTemperatureProfile::AfterSetUp() {
    ShowHoldSpecification();
    LoadPoints();
}

void frmTemperatureProfile::ShowHoldSpecification() {
    if (!Loaded() || !RowPresent()) return;
    Variant v = rs_->Value("HoldSpecification");
    int16_t index = 0;
    if (IsNumeric(v)) {
        const double d = v.ToDouble();
        // The range is checked against the list before conversion. With two entries 0 and 1 are
        // used as they are, while 5, a negative number or a value that is not numeric shows entry
        // 0.
        if (d >= 0 && d <= lstHoldSpecification->count() - 1) index = rt::CInt(d);
    }
    lstHoldSpecification->setCurrentIndex(index);
    // Called directly because no change signal comes when the index was already right, and the
    // check controls would then keep their old state.
    EnableDUTCheckControls();
}

void frmTemperatureProfile::LoadPoints() {
    if (!Loaded() || !RowPresent()) return;
    // Items that fail the point test are not put in the grid; what the grid returns is passed on
    // to be reported to the user.
    auto dropped = grid_->LoadPoints(SplitPoints(rs_->Value("Points")), [](const std::string& item) {
        return IsValidPoint(Variant(item));
    });
    ReportPointsNotKept(dropped, "Temperature Profile");
}

// Rewrites a cell in standard form and stores the same text in PointValues, so screen and stored
// value match. With 3600 in the maximum hold box, "25:abc:90.4" becomes "25:3600:90".
void frmTemperatureProfile::NormaliseCell(int cell) {
    // Cell and slot are different indexes: the cell is the box on screen, the slot its place in
    // PointValues. Using the cell number for PointValues could overwrite another point.
    const size_t slot = static_cast<size_t>(grid_->SlotOf(cell));
    QLineEdit* box = grid_->txtCyclePoint[static_cast<size_t>(cell)];
    const std::string s = Trim(ui::S(box->text()));
    auto fields = Fields(s);
    // Without a leading temperature there is no point, so slot and box are both emptied, whatever
    // times followed.
    if (s.empty() || !IsNumericText(fields[0])) {
        grid_->PointValues[slot] = Variant::Null();
        box->setText(QString());
        return;
    }
    fields[0] = NumberText(automation::NumberFromText(fields[0]));
    // A time that does not convert takes the profile's time of that kind.
    QLineEdit* fallbacks[] = {txtMaximumHoldTime, txtMinimumHoldTime, txtDwellTime};
    for (size_t i = 1; i < fields.size() && i < 4; ++i) {
        auto t = WholeTime(fields[i]);
        // The order of fallbacks must match the order of the time fields. The substitute is the
        // text now in the profile's box, which may differ from what the record holds.
        fields[i] = t ? rt::PlainText(*t) : ui::S(fallbacks[i - 1]->text());
    }
    const std::string point = Join(fields);
    grid_->PointValues[slot] = Variant(point);
    box->setText(ui::Q(point));
}

// Builds the Points column from PointValues and not from the boxes on screen, so a cell edit
// counts only after NormaliseCell has stored it.
void frmTemperatureProfile::SavePoints() {
    if (!RowPresent()) return;
    static const char* const fallbackColumns[] = {"MaximumHoldTime", "MinimumHoldTime", "DwellTime"};
    std::vector<std::string> items;
    for (const auto& v : grid_->PointValues) {
        // Empty slots are skipped, which closes gaps: 25, Null, 40 is saved as the two points 25
        // and 40.
        if (!Present(v)) continue;
        if (IsNumeric(v)) {
            items.push_back(NumberText(v.ToDouble()));
            continue;
        }
        auto fields = Fields(v.ToString());
        std::string point = NumberText(automation::NumberFromText(fields[0]));
        // At most three times are written, each as a whole number. A point with fewer stays short:
        // "25:3600" gets no minimum hold or dwell time added.
        for (size_t i = 1; i < fields.size() && i < 4; ++i) {
            auto t = WholeTime(fields[i]);
            // Here the fallback comes from the record's columns, not from the boxes as in
            // NormaliseCell, so the record should already hold the profile's times.
            const int32_t time = t ? *t : rs_->Value(fallbackColumns[i - 1]).ToLong();
            point += ":" + rt::PlainText(time);
        }
        items.push_back(point);
    }
    rs_->SetValue("Points", JoinPoints(items));
}

// Copies the units and hold choice out of the controls, so WriteUnboundValues does not depend on
// what they show later. It has to run first; the points go into the record at once.
void frmTemperatureProfile::TakeUnboundValues() {
    unitsTaken_ = grid_->Tag();
    holdTaken_ = lstHoldSpecification->currentIndex();
    SavePoints();
}

void frmTemperatureProfile::WriteUnboundValues() {
    // A tag that is not numeric means no usable units key, and the column keeps its value.
    if (IsNumericText(unitsTaken_)) rs_->SetValue("TemperatureUnitsID", Variant(unitsTaken_));
    rs_->SetValue("HoldSpecification", Variant(static_cast<int16_t>(holdTaken_)));
}

namespace {
// Registers the form by name during static initialisation, before anything asks for it.
[[maybe_unused]] const bool registeredTemperatureProfile = [] {
    RegisterEditorForm("frmTemperatureProfile", [] { return std::make_unique<frmTemperatureProfile>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
