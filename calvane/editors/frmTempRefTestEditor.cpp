/*
 * Builds the controls for a temperature tolerance, its units and a warning flag, and supplies the
 * steps in which RecordEditor lets each form differ. Tolerance and warning are bound to columns of
 * the record, while the units go through UnitsChooser and are written separately. The overrides
 * that touch the controls do nothing until the form is loaded.
 */
#include "calvane/editors/frmTempRefTestEditor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace calvane {

frmTempRefTestEditor::frmTempRefTestEditor(QWidget* parent)
    : RecordEditor("frmTempRefTestEditor", "Temperature Reference Test", "TemperatureReferenceTestID", parent) {
    key_ = Variant::Null();
    lblTemperatureToleranceLimit = new QLabel("Max Tolerance:", this);
    lblTemperatureToleranceLimit->setObjectName("lblTemperatureToleranceLimit");
    txtTemperatureToleranceLimit = new QLineEdit(this);
    txtTemperatureToleranceLimit->setObjectName("txtTemperatureToleranceLimit");
    chkTemperatureSpecWarning = new QCheckBox("Warn if out of spec:", this);
    chkTemperatureSpecWarning->setObjectName("chkTemperatureSpecWarning");
    lblTemperatureUnits = new ClickLabel("Unknown", this);
    lblTemperatureUnits->setObjectName("lblTemperatureUnits");
    MakeButtons();
    // The label must already exist, since the chooser is constructed with it.
    units_ = std::make_unique<UnitsChooser>(this, lblTemperatureUnits, "mnuTemperatureUnits", "Temperature Units",
                                            "mnuTemperatureUnitsItem", "[Temperature Units]", "TemperatureUnitsID");

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblTemperatureToleranceLimit, 0, 0);
    grid->addWidget(txtTemperatureToleranceLimit, 0, 1);
    grid->addWidget(lblTemperatureUnits, 0, 2);
    grid->addWidget(chkTemperatureSpecWarning, 1, 0, 1, 2);
    grid->addLayout(RightAlignedButtons({cmdOK, cmdCancel}), 2, 0, 1, 3);

    // Besides being bound in BindControls, the box and the check box are registered with the base
    // class here.
    AddNumericBox(txtTemperatureToleranceLimit, false);
    AddCheckBox(chkTemperatureSpecWarning);
}

void frmTempRefTestEditor::WriteDefaults() {
    SetDefault("TemperatureTolerance", Variant(int16_t{1}));
    SetDefault("ShowSpecWarning", Variant(true));
}

// Without a row the tolerance, the warning and OK are disabled. Cancel is left alone, so the
// window can still be closed.
void frmTempRefTestEditor::EnableControls() {
    if (!Loaded()) return;
    const bool e = RowPresent();
    for (QWidget* w : std::initializer_list<QWidget*>{lblTemperatureToleranceLimit, txtTemperatureToleranceLimit,
                                                      chkTemperatureSpecWarning, cmdOK})
        w->setEnabled(e);
}

void frmTempRefTestEditor::LoadUnitsMenu() {
    if (Loaded()) units_->LoadMenu(rs_.get());
}

void frmTempRefTestEditor::ShowRecordUnits() {
    if (Loaded()) units_->ShowUnits(rs_.get());
}

void frmTempRefTestEditor::BindControls() {
    if (!Loaded() || !RowPresent()) return;
    Bind(txtTemperatureToleranceLimit, "TemperatureTolerance");
    Bind(chkTemperatureSpecWarning, "ShowSpecWarning");
}

// The units have no bound control, so the chooser puts its choice into the record here.
void frmTempRefTestEditor::WriteUnboundValues() { units_->WriteChosen(*rs_); }

namespace {
// Runs during static initialisation, so the form can be created by name without other code
// referring to this class. The constant only carries that side effect.
[[maybe_unused]] const bool registeredTempRefTestEditor = [] {
    RegisterEditorForm("frmTempRefTestEditor", [] { return std::make_unique<frmTempRefTestEditor>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
