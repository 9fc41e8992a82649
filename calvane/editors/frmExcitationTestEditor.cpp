/*
 * Edits an excitation check through four bound controls and a units chooser that works beside the
 * binding. The base class drives it through the overrides: they fill defaults, bind, enable
 * controls and load the units, and most of them do nothing until the window is loaded. The chosen
 * units reach the row in WriteUnboundValues. OK depends on the row's values and not on the text in
 * the boxes.
 */
#include "calvane/editors/frmExcitationTestEditor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace calvane {

using CalvaneCommon::IsNumeric;

// Creates the controls, then the units chooser, which is handed the label it works on and so has
// to come after it.
frmExcitationTestEditor::frmExcitationTestEditor(QWidget* parent)
    : RecordEditor("frmExcitationTestEditor", "Excitation Check", "ExcitationTestID", parent) {
    key_ = Variant();  // Empty until a row is given
    lblExcitationOutput = new QLabel("Expect Excitation:", this);
    lblExcitationOutput->setObjectName("lblExcitationOutput");
    txtExcitationOutput = new QLineEdit(this);
    txtExcitationOutput->setObjectName("txtExcitationOutput");
    lblExcitationUnits = new ClickLabel("Unknown", this);
    lblExcitationUnits->setObjectName("lblExcitationUnits");
    lblExcitationToleranceLimit = new QLabel("Max Tolerance (%):", this);
    lblExcitationToleranceLimit->setObjectName("lblExcitationToleranceLimit");
    txtExcitationToleranceLimit = new QLineEdit(this);
    txtExcitationToleranceLimit->setObjectName("txtExcitationToleranceLimit");
    chkExcitationSpecWarning = new QCheckBox("Warn if out of spec:", this);
    chkExcitationSpecWarning->setObjectName("chkExcitationSpecWarning");
    chkExcitationNormalizeToSpec = new QCheckBox("Normalize readings:", this);
    chkExcitationNormalizeToSpec->setObjectName("chkExcitationNormalizeToSpec");
    MakeButtons();
    // The chooser gets the units table and its key field, which is why this class holds no menu
    // code of its own.
    units_ = std::make_unique<UnitsChooser>(this, lblExcitationUnits, "mnuExcitationUnits", "&Units",
                                            "mnuExcitationUnitsItem", "[Excitation Units]", "ExcitationUnitsID");

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblExcitationOutput, 0, 0);
    grid->addWidget(txtExcitationOutput, 0, 1);
    grid->addWidget(lblExcitationUnits, 0, 2);
    grid->addWidget(lblExcitationToleranceLimit, 1, 0);
    grid->addWidget(txtExcitationToleranceLimit, 1, 1);
    grid->addWidget(chkExcitationSpecWarning, 2, 0, 1, 2);
    grid->addWidget(chkExcitationNormalizeToSpec, 3, 0, 1, 2);
    grid->addLayout(RightAlignedButtons({cmdOK, cmdCancel}), 4, 0, 1, 3);
    // Sets the tab order explicitly, down the window and ending at OK, independent of the order in
    // which the controls were created.
    setTabOrder(txtExcitationOutput, txtExcitationToleranceLimit);
    setTabOrder(txtExcitationToleranceLimit, chkExcitationSpecWarning);
    setTabOrder(chkExcitationSpecWarning, chkExcitationNormalizeToSpec);
    setTabOrder(chkExcitationNormalizeToSpec, cmdOK);

    // Both numbers and both options are registered with the base class here; their fields are
    // attached later, in BindControls.
    AddNumericBox(txtExcitationOutput, true);
    AddNumericBox(txtExcitationToleranceLimit, true);
    AddCheckBox(chkExcitationSpecWarning);
    AddCheckBox(chkExcitationNormalizeToSpec);
}

// Both options start switched on in a new row. The two numbers get no default, so OK stays
// disabled until they are filled in.
void frmExcitationTestEditor::WriteDefaults() {
    SetDefault("ShowSpecWarning", Variant(true));
    SetDefault("NormalizeToSpec", Variant(true));
}

void frmExcitationTestEditor::EnableControls() {
    if (!Loaded()) return;
    const bool e = RowPresent();
    for (QWidget* w : std::initializer_list<QWidget*>{lblExcitationOutput, txtExcitationOutput, lblExcitationUnits,
                                                      lblExcitationToleranceLimit, txtExcitationToleranceLimit,
                                                      chkExcitationSpecWarning, chkExcitationNormalizeToSpec})
        w->setEnabled(e);
    // Comes last because OK needs more than a row: it also needs both numbers.
    UpdateOKButton();
}

void frmExcitationTestEditor::UpdateOKButton() {
    if (!Loaded()) return;
    // Reads the row, so a typed number counts once it has arrived there. An expected output of 5
    // with the tolerance still Null leaves OK disabled.
    cmdOK->setEnabled(RowPresent() && IsNumeric(rs_->Value("ExpectedOutput")) &&
                      IsNumeric(rs_->Value("ToleranceLimit")));
}

void frmExcitationTestEditor::LoadUnitsMenu() {
    if (Loaded()) units_->LoadMenu(rs_.get());
}

// Needs no RowPresent test here, unlike BindControls; the chooser is handed the row pointer as it
// is.
void frmExcitationTestEditor::ShowRecordUnits() {
    if (Loaded()) units_->ShowUnits(rs_.get());
}

void frmExcitationTestEditor::BindControls() {
    if (!Loaded() || !RowPresent()) return;
    Bind(txtExcitationOutput, "ExpectedOutput");
    Bind(txtExcitationToleranceLimit, "ToleranceLimit");
    Bind(chkExcitationSpecWarning, "ShowSpecWarning");
    Bind(chkExcitationNormalizeToSpec, "NormalizeToSpec");
}

// The units have no bound control, so without this step a newly chosen unit would be lost at save.
void frmExcitationTestEditor::WriteUnboundValues() { units_->WriteChosen(*rs_); }

namespace {
// Initializing this constant registers the window. The excitation links of the DUT and group
// windows name the same form, so a rename has to reach them too.
[[maybe_unused]] const bool registeredExcitationTestEditor = [] {
    RegisterEditorForm("frmExcitationTestEditor", [] { return std::make_unique<frmExcitationTestEditor>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
