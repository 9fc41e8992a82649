/*
 * Edits a pressure profile whose points live in a PointGrid while the window is open and in the
 * single Points column when stored. After set-up the column is split into the grid's slots; each
 * edited cell updates its slot, and TakeUnboundValues joins the slots into the column again. The
 * three times are bound straight to the record instead. The units take a third path: their tag is
 * copied into unitsTaken_ first and written to the record from there.
 */
#include "calvane/editors/frmPressureProfile.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "calvane/editors/TestCatalogTables.h"

namespace calvane {

using CalvaneCommon::IsNumeric;
using CalvaneCommon::IsNumericText;

namespace {
// Empty text counts as blank too, because the search then finds no other character.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }
}  // namespace

frmPressureProfile::frmPressureProfile(QWidget* parent)
    : RecordEditor("frmPressureProfile", "Pressure Profile", "PressureProfileID", parent) {
    key_ = Variant::Null();
    grid_ = std::make_unique<PointGrid>(this, "Pressure Points (psi)", "Pressure Points", "No pressure units are known",
                                        "mnuPressureUnits", "mnuPressureUnitsItem", "[Pressure Units]",
                                        "PressureUnitsID");
    // This is the same test SavePoints uses to decide which values are kept.
    grid_->shows = [](const Variant& v) { return IsNumeric(v); };

    fraHoldTimes = new QGroupBox("Hold Times", this);
    fraHoldTimes->setObjectName("fraHoldTimes");
    auto* times = new QGridLayout(fraHoldTimes);
    // The label and box come in as references to pointers, so the helper fills the class members
    // themselves.
    auto pair = [&](QLabel*& label, QLineEdit*& box, const char* labelName, const char* text, const char* boxName,
                    int row) {
        label = new QLabel(text, fraHoldTimes);
        label->setObjectName(labelName);
        box = new QLineEdit(fraHoldTimes);
        box->setObjectName(boxName);
        times->addWidget(label, row, 0);
        times->addWidget(box, row, 1);
    };
    pair(lblSetPointTimeOut, txtSetPointTimeOut, "lblSetPointTimeOut", "Set Time Out (s):", "txtSetPointTimeOut", 0);
    pair(lblReferenceTimeOut, txtReferenceTimeOut, "lblReferenceTimeOut", "Ref Time Out (s):", "txtReferenceTimeOut",
         1);
    pair(lblHoldTime, txtHoldTime, "lblHoldTime", "Point Hold Time (s):", "txtHoldTime", 2);
    MakeButtons();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_->fraCyclePoints);
    layout->addWidget(fraHoldTimes);
    layout->addLayout(RightAlignedButtons({cmdOK, cmdCancel}));
    // Each call links one pair, so the chain must be built from front to back. With 20 cells, i
    // runs from 0 to 18 and the last pair is cells 18 and 19; the scroll bar, the times and OK
    // follow.
    for (int i = 0; i + 1 < PointGrid::kCells; ++i)
        setTabOrder(grid_->txtCyclePoint[static_cast<size_t>(i)], grid_->txtCyclePoint[static_cast<size_t>(i + 1)]);
    setTabOrder(grid_->txtCyclePoint[PointGrid::kCells - 1], grid_->hsbPointsGroup);
    setTabOrder(grid_->hsbPointsGroup, txtSetPointTimeOut);
    setTabOrder(txtSetPointTimeOut, txtReferenceTimeOut);
    setTabOrder(txtReferenceTimeOut, txtHoldTime);
    setTabOrder(txtHoldTime, cmdOK);

    for (int i = 0; i < PointGrid::kCells; ++i) {
        QLineEdit* cell = grid_->txtCyclePoint[static_cast<size_t>(i)];
        // A blank cell is accepted before the numeric check is reached, so a point can be removed
        // by emptying its cell. The lambdas copy cell and i because they outlive this loop.
        AddCustomControl(
            cell,
            [cell] { return Blank(ui::S(cell->text())) || !CalvaneCommon::RejectNonNumericText(cell); },
            [this, i] { UpdateCell(i); });
    }
    // The set-point time-out cannot be left without a number: -1 (no limit).
    AddCustomControl(
        txtSetPointTimeOut,
        [this] {
            // The text is replaced before the check on the next line, so "abc" or an emptied box
            // becomes -1 instead of being refused. WriteDefaults starts a new row with the same
            // value.
            if (!IsNumericText(ui::S(txtSetPointTimeOut->text()))) txtSetPointTimeOut->setText("-1");
            return !CalvaneCommon::RejectNonNumericText(txtSetPointTimeOut);
        },
        nullptr);
    AddNumericBox(txtReferenceTimeOut, false);
    AddNumericBox(txtHoldTime, false);
}

void frmPressureProfile::WriteDefaults() {
    SetDefault("SetPointTimeOut", Variant(int16_t{-1}));
    SetDefault("ReferenceTimeOut", Variant(int16_t{0}));
    SetDefault("HoldTime", Variant(int16_t{5}));
}

// OK depends only on a row being present here; the points and times play no part in it.
void frmPressureProfile::EnableControls() {
    if (!Loaded()) return;
    const bool e = RowPresent();
    grid_->fraCyclePoints->setEnabled(e);
    grid_->EnablePointCells();
    for (QWidget* w : std::initializer_list<QWidget*>{fraHoldTimes, lblSetPointTimeOut, txtSetPointTimeOut,
                                                      lblReferenceTimeOut, txtReferenceTimeOut, lblHoldTime,
                                                      txtHoldTime, cmdOK})
        w->setEnabled(e);
}

void frmPressureProfile::LoadUnitsMenu() {
    if (Loaded()) grid_->LoadUnitsMenu(rs_.get());
}

void frmPressureProfile::ShowRecordUnits() {
    if (Loaded()) grid_->ShowRecordUnits(rs_.get());
}

// The points and the units are not bound: LoadPoints, SavePoints and WriteUnboundValues carry
// them.
void frmPressureProfile::BindControls() {
    if (!Loaded() || !RowPresent()) return;
    Bind(txtSetPointTimeOut, "SetPointTimeOut");
    Bind(txtReferenceTimeOut, "ReferenceTimeOut");
    Bind(txtHoldTime, "HoldTime");
}

void frmPressureProfile::AfterSetUp() { LoadPoints(); }

void frmPressureProfile::LoadPoints() {
    if (!Loaded() || !RowPresent()) return;
    // Of the items 10, abc and 20, the middle one fails this test. The user is told about dropped
    // items because SavePoints writes only what the grid holds, so saving removes them from the
    // record.
    auto dropped = grid_->LoadPoints(SplitPoints(rs_->Value("Points")), [](const std::string& item) {
        return IsNumericText(item);
    });
    ReportPointsNotKept(dropped, "Pressure Profile");
}

// The window has fewer cells than points, so SlotOf turns the cell number into the slot that the
// cell stands for at present. The box is then rewritten from the stored value, which keeps the
// screen and PointValues in step.
void frmPressureProfile::UpdateCell(int cell) {
    const size_t slot = static_cast<size_t>(grid_->SlotOf(cell));
    QLineEdit* box = grid_->txtCyclePoint[static_cast<size_t>(cell)];
    const std::string text = ui::S(box->text());
    if (IsNumericText(text)) {
        // The number's standard text, always with a "." (what the engine reads).
        grid_->PointValues[slot] = Variant(automation::NumberFromText(text));
        box->setText(ui::Q(grid_->PointValues[slot].ToString()));
    } else {
        // Null marks an unused slot, which SavePoints passes over.
        grid_->PointValues[slot] = Variant::Null();
        box->setText(QString());
    }
}

// Gaps are not stored: slots holding 10, Null and 20 are saved as the two items 10 and 20, in slot
// order. If no slot has a number, the column is written from an empty list.
void frmPressureProfile::SavePoints() {
    if (!RowPresent()) return;
    std::vector<std::string> items;
    for (const auto& v : grid_->PointValues)
        if (IsNumeric(v)) items.push_back(v.ToString());
    rs_->SetValue("Points", JoinPoints(items));
}

// This must run before WriteUnboundValues, which uses the copied tag and does not ask the grid
// again.
void frmPressureProfile::TakeUnboundValues() {
    unitsTaken_ = grid_->Tag();
    SavePoints();
}

void frmPressureProfile::WriteUnboundValues() {
    // A tag that is not a number leaves the record's units as they were.
    if (IsNumericText(unitsTaken_)) rs_->SetValue("PressureUnitsID", Variant(unitsTaken_));
}

namespace {
[[maybe_unused]] const bool registeredPressureProfile = [] {
    RegisterEditorForm("frmPressureProfile", [] { return std::make_unique<frmPressureProfile>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
