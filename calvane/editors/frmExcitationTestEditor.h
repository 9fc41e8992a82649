#pragma once
// The window that edits one row of [Excitation Test]: the expected excitation,
// its tolerance in percent, the excitation units and the two options.
#include <memory>

#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/UnitsChooser.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace calvane {

class frmExcitationTestEditor : public RecordEditor {
public:
    explicit frmExcitationTestEditor(QWidget* parent = nullptr);

    Variant ExcitationTestID() const { return Key(); }
    UnitsChooser& Units() { return *units_; }

    QLabel* lblExcitationOutput;
    QLineEdit* txtExcitationOutput;
    ClickLabel* lblExcitationUnits;
    QLabel* lblExcitationToleranceLimit;
    QLineEdit* txtExcitationToleranceLimit;
    QCheckBox* chkExcitationSpecWarning;
    QCheckBox* chkExcitationNormalizeToSpec;

protected:
    void WriteDefaults() override;
    void EnableControls() override;
    void LoadUnitsMenu() override;
    void ShowRecordUnits() override;
    void BindControls() override;
    void UpdateOKButton() override;
    void WriteUnboundValues() override;

private:
    std::unique_ptr<UnitsChooser> units_;
};

}  // namespace calvane
