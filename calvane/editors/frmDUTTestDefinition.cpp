/*
 * Edits a row partly through bound controls and partly through values the window holds itself. The
 * check box, sample count and maximum error are bound to fields, while the excitation link sits in
 * excitation_ and the averaging kind in the list. AfterSetUp loads those two from the row, and
 * TakeUnboundValues followed by WriteUnboundValues carries them back. Keys of tests that lose
 * their link gather in unlinked_, and AfterSave has them checked as orphans. What is enabled
 * depends in steps on the row, the check box and the averaging kind.
 */
#include "calvane/editors/frmDUTTestDefinition.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>

#include <cmath>

#include "platform/runtime/val.h"
#include "platform/ui/ui.h"

namespace calvane {

using CalvaneCommon::IsNumeric;
using CalvaneCommon::Present;

namespace {
const char* const kTable = "[Excitation Test]";
const char* const kKey = "ExcitationTestID";
}  // namespace

// Creates the controls, lays them out, then connects signals and registers the checks. The order
// matters for the averaging list, which is filled before its signal is connected.
frmDUTTestDefinition::frmDUTTestDefinition(QWidget* parent)
    : RecordEditor("frmDUTTestDefinition", "DUT Test Definition", "DUTTestDefinitionID", parent) {
    key_ = Variant();  // Empty until a row is given
    chkGroupTakeReadings = new QCheckBox("Perform Data Acquisition", this);
    chkGroupTakeReadings->setObjectName("chkGroupTakeReadings");
    lblExcitationTest = new QLabel("Excitation Test:", this);
    lblExcitationTest->setObjectName("lblExcitationTest");
    txtExcitationTest = new QLineEdit("(none)", this);
    txtExcitationTest->setObjectName("txtExcitationTest");
    txtExcitationTest->setReadOnly(true);
    tbrExcitationTest = MakeKeyedToolbar(this, "tbrExcitationTest", {"New", "Select", "Rename", "Open", "Delete"},
                                         [this](const std::string& key) { ClickExcitationButton(key); });
    lblReadingsAveragingType = new QLabel("Type of Averaging for each data point:", this);
    lblReadingsAveragingType->setObjectName("lblReadingsAveragingType");
    lstReadingsAveragingType = new QComboBox(this);
    lstReadingsAveragingType->setObjectName("lstReadingsAveragingType");
    lblReadingsSampleCount = new QLabel("Number of Samples:", this);
    lblReadingsSampleCount->setObjectName("lblReadingsSampleCount");
    txtReadingsSampleCount = new QLineEdit(this);
    txtReadingsSampleCount->setObjectName("txtReadingsSampleCount");
    lblMaxDeviation = new QLabel("Maximum Allowable Error:", this);
    lblMaxDeviation->setObjectName("lblMaxDeviation");
    txtMaxDeviation = new QLineEdit(this);
    txtMaxDeviation->setObjectName("txtMaxDeviation");
    MakeButtons();
    // Starts without a linked test; ShowExcitationTest fills in the key once a row is there.
    excitation_ = RecordLink{kTable, kKey, "frmExcitationTestEditor", Variant::Null(), txtExcitationTest};

    auto* grid = new QGridLayout(this);
    grid->addWidget(chkGroupTakeReadings, 0, 0, 1, 2);
    grid->addWidget(lblExcitationTest, 1, 0);
    grid->addWidget(txtExcitationTest, 1, 1);
    grid->addWidget(tbrExcitationTest, 2, 1);
    grid->addWidget(lblReadingsAveragingType, 3, 0);
    grid->addWidget(lstReadingsAveragingType, 3, 1);
    grid->addWidget(lblReadingsSampleCount, 4, 0);
    grid->addWidget(txtReadingsSampleCount, 4, 1);
    grid->addWidget(lblMaxDeviation, 5, 0);
    grid->addWidget(txtMaxDeviation, 5, 1);
    grid->addLayout(RightAlignedButtons({cmdOK, cmdCancel}), 6, 0, 1, 2);

    // FillAveragingTypes: the four kinds at indexes 0 to 3.
    lstReadingsAveragingType->addItems(
        {"None - single reading", "None - creep check", "Timed averaging", "Samples averaging"});
    // Filling an empty combo box selects its first entry, so this returns it to no choice. The
    // signal is connected afterwards, so neither change reaches AveragingTypeChanged.
    lstReadingsAveragingType->setCurrentIndex(-1);
    connect(lstReadingsAveragingType, &QComboBox::currentIndexChanged, this, [this] { AveragingTypeChanged(); });
    // clicked comes from the user and not from setChecked, so a value loaded into the box does not
    // run this; EnableAll covers that case.
    connect(chkGroupTakeReadings, &QCheckBox::clicked, this, [this] { EnableAcquisitionControls(); });

    AddCustomControl(
        lstReadingsAveragingType,
        [this] {
            // Index -1 means nothing is chosen and would not be a valid averaging kind in the row.
            if (lstReadingsAveragingType->currentIndex() >= 0) return true;
            ui::MsgBox("Please select a valid readings averaging type.", ui::Buttons::OK, ui::Icon::None,
                       kDefaultMessageTitle);
            return false;
        },
        nullptr);
    AddCustomControl(txtReadingsSampleCount, [this] { return ValidateSampleCount(); }, nullptr);
    AddCustomControl(txtMaxDeviation, [this] { return ValidateMaxDeviation(); }, nullptr);
    // The box is read-only and would ignore the Delete key, so the filter below gives that key its
    // meaning of dropping the link.
    txtExcitationTest->installEventFilter(this);
}

bool frmDUTTestDefinition::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtExcitationTest) {
        if (event->type() == QEvent::FocusIn) {
            CalvaneCommon::SelectAllText(txtExcitationTest);
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            CalvaneCommon::ClearLinkedRecord(excitation_.key, txtExcitationTest, unlinked_);
            // The key press is used up here and must not travel on to the box or the base class.
            return true;
        }
    }
    return RecordEditor::eventFilter(watched, event);
}

// Fills a new row so that it is consistent from the start: readings on, no excitation test, single
// reading. The count of 3 meets both minimums, two samples and one second, so switching to an
// averaging kind later raises no warning by itself.
void frmDUTTestDefinition::WriteDefaults() {
    SetDefault("TakeReadings", Variant(true));
    // An untouched link is turned from Empty into an explicit Null; a link already given stays.
    if (rs_->Value(kKey).IsEmpty()) rs_->SetValue(kKey, Variant::Null());
    SetDefault("ReadingsAveragingType", Variant(int16_t{0}));
    SetDefault("ReadingsSampleCount", Variant(int16_t{3}));
    SetDefault("MaxDeviation", Variant(0.1));
}

// Binds just the fields that a control can hold directly. The excitation link and the averaging
// kind go through the Show and WriteUnboundValues methods instead.
void frmDUTTestDefinition::BindControls() {
    if (!Loaded() || !RowPresent()) return;
    Bind(chkGroupTakeReadings, "TakeReadings");
    Bind(txtReadingsSampleCount, "ReadingsSampleCount");
    Bind(txtMaxDeviation, "MaxDeviation");
}

// EnableAll runs while the link and the averaging kind are not yet loaded, so each Show method
// refreshes the controls that depend on its value again.
void frmDUTTestDefinition::AfterSetUp() {
    EnableAll();
    ShowExcitationTest();
    ShowAveragingType();
}

void frmDUTTestDefinition::EnableAll() {
    if (!Loaded()) return;
    const bool positioned = RowPresent();
    chkGroupTakeReadings->setEnabled(positioned);
    EnableAcquisitionControls();
    cmdOK->setEnabled(positioned);
}

// Applies the check box to everything below it. The two nested calls narrow the result further, by
// linked test and by averaging kind, so call this and not the nested ones when the check box
// changes.
void frmDUTTestDefinition::EnableAcquisitionControls() {
    if (!Loaded()) return;
    const bool acquiring = RowPresent() && chkGroupTakeReadings->checkState() == Qt::Checked;
    lblExcitationTest->setEnabled(acquiring);
    txtExcitationTest->setEnabled(acquiring);
    EnableExcitationButtons();
    lblReadingsAveragingType->setEnabled(acquiring);
    lstReadingsAveragingType->setEnabled(acquiring);
    EnableAveragingControls();
}

void frmDUTTestDefinition::EnableAveragingControls() {
    if (!Loaded()) return;
    // A single reading has no sample count and no error to allow for.
    const bool averaging = RowPresent() && chkGroupTakeReadings->checkState() == Qt::Checked &&
                           lstReadingsAveragingType->currentIndex() >= 1;
    for (QWidget* w : std::initializer_list<QWidget*>{lblReadingsSampleCount, txtReadingsSampleCount,
                                                      lblMaxDeviation, txtMaxDeviation})
        w->setEnabled(averaging);
}

// New and Select need only an acquiring row, while Rename, Open and Delete also need a linked test
// to work on.
void frmDUTTestDefinition::EnableExcitationButtons() {
    if (!Loaded()) return;
    const bool acquiring = RowPresent() && chkGroupTakeReadings->checkState() == Qt::Checked;
    // This loop must come first: it sets every button alike, and the next one then takes back the
    // three that need a link.
    for (QAction* a : tbrExcitationTest->actions()) a->setEnabled(acquiring);
    for (const char* key : {"Rename", "Open", "Delete"})
        ToolbarButton(tbrExcitationTest, key)->setEnabled(acquiring && Present(excitation_.key));
}

void frmDUTTestDefinition::ShowExcitationTest() {
    if (!Loaded() || !RowPresent()) return;
    excitation_.key = CalvaneCommon::ShowLinkedLabel(*rs_, kTable, kKey, txtExcitationTest);
    EnableExcitationButtons();
}

// Selects the averaging kind stored in the row. A Null, a text or a number outside 0 to 3 shows as
// kind 0, so a stored 7 appears as a single reading.
void frmDUTTestDefinition::ShowAveragingType() {
    if (!Loaded() || !RowPresent()) return;
    Variant v = rs_->Value("ReadingsAveragingType");
    int index = 0;
    if (IsNumeric(v) && v.ToDouble() >= 0 && v.ToDouble() <= 3) index = v.ToInteger();
    // Set while loading: the change runs as for a user's choice, but a count
    // below the kind's minimum is left to the check when the count is left.
    settingUp_ = true;
    // A combo box emits no change signal when its index stays the same, so the handler is called
    // by hand to set the caption and the enabled state.
    if (lstReadingsAveragingType->currentIndex() == index)
        AveragingTypeChanged();
    else
        lstReadingsAveragingType->setCurrentIndex(index);
    settingUp_ = false;
}

// Adapts the caption of the count box to the averaging kind and warns about a count that is too
// small. The same number can pass for one kind and not for another: a count of 1 is enough as one
// second, but switching from timed to samples averaging warns, since 1 is below 2. The kind stays
// selected either way.
void frmDUTTestDefinition::AveragingTypeChanged() {
    if (!Loaded()) return;
    EnableAveragingControls();
    const int index = lstReadingsAveragingType->currentIndex();
    const double count = rt::Val(ui::S(txtReadingsSampleCount->text()));
    auto warn = [this](const char* prompt, const char* title) {
        // Also skips setFocus, so loading a row does not move the focus.
        if (settingUp_) return;
        ui::MsgBox(prompt, ui::Buttons::OK, ui::Icon::Exclamation, title);
        txtReadingsSampleCount->setFocus();
    };
    if (index == 1 || index == 3) {
        lblReadingsSampleCount->setText("Number of Samples:");
        if (count < 2) warn("Please specify at least two samples for averaging.", "Incorrect Samples Averaging");
    } else if (index == 2) {
        lblReadingsSampleCount->setText("Averaging Time (s):");
        if (count < 1) warn("Please specify at least one second for timed averaging.", "Incorrect Timed Averaging");
    }
}

// Refuses text that is not a number, then applies the minimum of the chosen kind. With timed
// averaging 1 passes as one second; as a number of samples it is refused.
bool frmDUTTestDefinition::ValidateSampleCount() {
    if (CalvaneCommon::RejectNonNumericText(txtReadingsSampleCount)) return false;
    const double count = automation::NumberFromText(ui::S(txtReadingsSampleCount->text()));
    const char* prompt = nullptr;
    if (lstReadingsAveragingType->currentIndex() == 2) {
        if (count < 1) prompt = "You must specify at least one second for averaging.";
    } else if (count <= 1) {
        prompt = "You must specify at least two samples for averaging.";
    }
    if (!prompt) return true;
    ui::MsgBox(prompt, ui::Buttons::OK, ui::Icon::Exclamation, "Incorrect Sample Count");
    return false;
}

bool frmDUTTestDefinition::ValidateMaxDeviation() {
    if (CalvaneCommon::RejectNonNumericText(txtMaxDeviation)) return false;
    // The error allowed is a magnitude.
    const double v = std::fabs(automation::NumberFromText(ui::S(txtMaxDeviation->text())));
    // Rewrites the box with the magnitude, so an entry of -0.5 becomes 0.5.
    txtMaxDeviation->setText(ui::Q(Variant(v).ToString()));
    return true;
}

void frmDUTTestDefinition::ClickExcitationButton(const std::string& key) {
    Guarded([&] {
        if (!RowPresent()) return;
        // Held as a copy, because RunLinkButton works on excitation_ itself and may put another
        // key there.
        const Variant before = excitation_.key;
        const bool adds = key == "New" || key == "Select";
        RunLinkButton(key, rs_.get(), excitation_, unlinked_);
        // Passes just when New or Select ended with a different test. With 5 linked before, a
        // result of 7 notes 5 as unlinked, while choosing 5 again notes nothing.
        if (adds && Present(excitation_.key) && !(Present(before) && before.ToString() == excitation_.key.ToString())) {
            // The test a new link replaced is asked about at OK like an unlinked one.
            if (Present(before)) unlinked_.Add(before);
        }
        EnableExcitationButtons();
    });
}

// Must run before WriteUnboundValues, which writes averagingTaken_ and does not look at the list
// again.
void frmDUTTestDefinition::TakeUnboundValues() { averagingTaken_ = lstReadingsAveragingType->currentIndex(); }

void frmDUTTestDefinition::WriteUnboundValues() {
    // A link that was dropped has to be written as Null, or the row would keep pointing at the old
    // test.
    rs_->SetValue(kKey, Present(excitation_.key) ? excitation_.key : Variant::Null());
    rs_->SetValue("ReadingsAveragingType", Variant(static_cast<int16_t>(averagingTaken_)));
    Variant deviation = rs_->Value("MaxDeviation");
    // Applies the rule of ValidateMaxDeviation to the stored value as well: -0.2 is written back
    // as 0.2.
    if (IsNumeric(deviation) && deviation.ToDouble() < 0) rs_->SetValue("MaxDeviation", Variant(-deviation.ToDouble()));
}

// Checks the dropped tests after the save, when the row no longer links them; before it, the
// stored row could still count as a user of the test.
void frmDUTTestDefinition::AfterSave() {
    auto connection = rs_ ? rs_->ActiveConnection() : nullptr;
    for (const auto& id : unlinked_.Keys()) tspSpecifications->DeleteOrphanedExcitationTest(connection, id);
}

namespace {
// Initializing this constant registers the window. Its name is the one the group window's DUT link
// carries as its form, so the two must change together.
[[maybe_unused]] const bool registeredDUTTestDefinition = [] {
    RegisterEditorForm("frmDUTTestDefinition", [] { return std::make_unique<frmDUTTestDefinition>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
