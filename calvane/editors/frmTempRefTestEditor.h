#pragma once
// The window that edits one row of [Temperature Reference Test]: the
// temperature units, the maximum tolerance and the out-of-spec warning.
#include <memory>

#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/UnitsChooser.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace calvane {

class frmTempRefTestEditor : public RecordEditor {
public:
    explicit frmTempRefTestEditor(QWidget* parent = nullptr);

    Variant TemperatureReferenceTestID() const { return Key(); }
    UnitsChooser& Units() { return *units_; }

    QLabel* lblTemperatureToleranceLimit;
    QLineEdit* txtTemperatureToleranceLimit;
    QCheckBox* chkTemperatureSpecWarning;
    ClickLabel* lblTemperatureUnits;

protected:
    void WriteDefaults() override;
    void EnableControls() override;
    void LoadUnitsMenu() override;
    void ShowRecordUnits() override;
    void BindControls() override;
    void WriteUnboundValues() override;

private:
    std::unique_ptr<UnitsChooser> units_;
};

}  // namespace calvane
