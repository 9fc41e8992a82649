/*
 * Builds the form for one leak test row and ties seven controls to seven columns of the record.
 * The base class RecordEditor holds that record in rs_, and the overridden methods below supply
 * the parts special to this window: starting values, enabling, binding and the test for OK. The
 * pressure units are handled apart from the bound boxes: units_ reads them from the record for the
 * menu and the label, and WriteUnboundValues puts the choice back.
 */
#include "calvane/editors/frmLeakTestEditor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace calvane {

using CalvaneCommon::IsNumeric;

// The widgets have the window as parent, so Qt deletes them with it; the plain member pointers own
// nothing.
frmLeakTestEditor::frmLeakTestEditor(QWidget* parent)
    : RecordEditor("frmLeakTestEditor", "Leak Test", "LeakTestID", parent) {
    key_ = Variant::Null();
    auto label = [this](const char* name, const char* text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        return l;
    };
    auto box = [this](const char* name) {
        auto* b = new QLineEdit(this);
        b->setObjectName(name);
        return b;
    };
    lblLeakSetPressure = label("lblLeakSetPressure", "Target Pressure:");
    txtLeakSetPressure = box("txtLeakSetPressure");
    lblPressureUnits = new ClickLabel("%Span", this);
    lblPressureUnits->setObjectName("lblPressureUnits");
    lblLeakSetTimeout = label("lblLeakSetTimeout", "Set Pressure Time Out (s):");
    txtLeakSetTimeout = box("txtLeakSetTimeout");
    lblLeakDwell = label("lblLeakDwell", "Pressure Hold Time (s):");
    txtLeakDwell = box("txtLeakDwell");
    lblLeakFirstReadingDriftTolerance = label("lblLeakFirstReadingDriftTolerance", "1st Reading Tolerance (%/s):");
    txtLeakFirstReadingDriftTolerance = box("txtLeakFirstReadingDriftTolerance");
    lblLeakTestTime = label("lblLeakTestTime", "Test Time (s):");
    txtLeakTestTime = box("txtLeakTestTime");
    lblLeakRateLimit = label("lblLeakRateLimit", "2nd Reading Tolerance (%/s):");
    txtLeakRateLimit = box("txtLeakRateLimit");
    chkLeakAbortOnFailure = new QCheckBox("Abort on failure:", this);
    chkLeakAbortOnFailure->setObjectName("chkLeakAbortOnFailure");
    MakeButtons();
    // The chooser takes lblPressureUnits as an argument, so the label must exist before this line.
    units_ = std::make_unique<UnitsChooser>(this, lblPressureUnits, "mnuPressureUnits", "Pressure Units",
                                            "mnuPressureUnitsItem", "[Pressure Units]", "PressureUnitsID");

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblLeakSetPressure, 0, 0);
    grid->addWidget(txtLeakSetPressure, 0, 1);
    grid->addWidget(lblPressureUnits, 0, 2);
    // Row 0 holds the pressure with its units. The five pairs then take rows 1 to 5, which leaves
    // row 6 for the check box and row 7 for the buttons. A pair added to the list moves both down
    // by itself.
    int row = 1;
    for (auto [l, b] : {std::pair<QLabel*, QLineEdit*>{lblLeakSetTimeout, txtLeakSetTimeout},
                        {lblLeakDwell, txtLeakDwell},
                        {lblLeakFirstReadingDriftTolerance, txtLeakFirstReadingDriftTolerance},
                        {lblLeakTestTime, txtLeakTestTime},
                        {lblLeakRateLimit, txtLeakRateLimit}}) {
        grid->addWidget(l, row, 0);
        grid->addWidget(b, row, 1);
        ++row;
    }
    grid->addWidget(chkLeakAbortOnFailure, row++, 0, 1, 2);
    grid->addLayout(RightAlignedButtons({cmdOK, cmdCancel}), row, 0, 1, 3);

    // True is passed for just the three boxes whose columns UpdateOKButton tests.
    AddNumericBox(txtLeakSetPressure, true);
    AddNumericBox(txtLeakSetTimeout, false);
    AddNumericBox(txtLeakDwell, false);
    AddNumericBox(txtLeakFirstReadingDriftTolerance, true);
    AddNumericBox(txtLeakTestTime, false);
    AddNumericBox(txtLeakRateLimit, true);
    AddCheckBox(chkLeakAbortOnFailure);
}

// The target pressure and the two drift tolerances get no default here. They are the values
// UpdateOKButton asks for, so a new row has to be given them before it can be saved.
void frmLeakTestEditor::WriteDefaults() {
    // The set-point time-out starts at 0 (do not wait), as this window always
    // gave a new row; the engine's own default of 60 applies only to an
    // object that was never loaded.
    SetDefault("SetTargetTimeout", Variant(int32_t{0}));
    SetDefault("DwellTime", Variant(int32_t{5}));
    SetDefault("TestTime", Variant(int32_t{5}));
    SetDefault("AbortOnFailure", Variant(true));
    // Not shown here, but the engine's loader refuses a row without them: a
    // new row gets the engine's defaults.
    SetDefault("IsolationStabilityTime", Variant(int32_t{5}));
    SetDefault("VentTargetPressure", Variant(true));
    SetDefault("VentTargetTimeout", Variant(int32_t{60}));
}

void frmLeakTestEditor::EnableControls() {
    if (!Loaded()) return;
    const bool e = RowPresent();
    // The element type is spelled out because the list mixes labels, boxes and a check box.
    // Turning them into QWidget pointers needs their full class definitions, hence the Qt includes
    // above.
    for (QWidget* w : std::initializer_list<QWidget*>{
             lblLeakSetPressure, txtLeakSetPressure, lblPressureUnits, lblLeakSetTimeout, txtLeakSetTimeout,
             lblLeakDwell, txtLeakDwell, lblLeakFirstReadingDriftTolerance, txtLeakFirstReadingDriftTolerance,
             lblLeakTestTime, txtLeakTestTime, lblLeakRateLimit, txtLeakRateLimit, chkLeakAbortOnFailure})
        w->setEnabled(e);
    // OK is left out of the list because it needs more than a row: it also depends on the values.
    UpdateOKButton();
}

void frmLeakTestEditor::UpdateOKButton() {
    if (!Loaded()) return;
    // The test reads the record, not the text in the boxes, so an entry counts once it has reached
    // rs_. RowPresent comes first so that no value is read without a row. With a target of 80 and
    // a first tolerance of 0.5 but no second one, OK stays disabled.
    cmdOK->setEnabled(RowPresent() && IsNumeric(rs_->Value("TargetPressure")) &&
                      IsNumeric(rs_->Value("FirstReadingDriftTolerance")) &&
                      IsNumeric(rs_->Value("SecondReadingDriftTolerance")));
}

void frmLeakTestEditor::LoadUnitsMenu() {
    if (Loaded()) units_->LoadMenu(rs_.get());
}

void frmLeakTestEditor::ShowRecordUnits() {
    if (Loaded()) units_->ShowUnits(rs_.get());
}

void frmLeakTestEditor::BindControls() {
    if (!Loaded() || !RowPresent()) return;
    Bind(txtLeakSetPressure, "TargetPressure");
    Bind(txtLeakSetTimeout, "SetTargetTimeout");
    Bind(txtLeakDwell, "DwellTime");
    Bind(txtLeakFirstReadingDriftTolerance, "FirstReadingDriftTolerance");
    Bind(txtLeakTestTime, "TestTime");
    // Despite its name, this box holds the second reading's drift tolerance, as its label says.
    Bind(txtLeakRateLimit, "SecondReadingDriftTolerance");
    Bind(chkLeakAbortOnFailure, "AbortOnFailure");
}

void frmLeakTestEditor::WriteUnboundValues() { units_->WriteChosen(*rs_); }

namespace {
// The initialiser runs when the program loads its static objects, which makes the form available
// by name without a call from elsewhere. The object file must be linked in for that to happen.
[[maybe_unused]] const bool registeredLeakTestEditor = [] {
    RegisterEditorForm("frmLeakTestEditor", [] { return std::make_unique<frmLeakTestEditor>(); });
    return true;
}();
}  // namespace

}  // namespace calvane
