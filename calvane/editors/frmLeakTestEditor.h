#pragma once
// The window that edits one row of [Leak Test]: the target pressure and its
// units, the set-point time-out, the hold time, the two drift tolerances, the
// test time and the abort-on-failure switch.
#include <memory>

#include "calvane/editors/RecordEditor.h"
#include "calvane/editors/UnitsChooser.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace calvane {

class frmLeakTestEditor : public RecordEditor {
public:
    explicit frmLeakTestEditor(QWidget* parent = nullptr);

    Variant LeakTestID() const { return Key(); }
    UnitsChooser& Units() { return *units_; }

    QLabel* lblLeakSetPressure;
    QLineEdit* txtLeakSetPressure;
    ClickLabel* lblPressureUnits;
    QLabel* lblLeakSetTimeout;
    QLineEdit* txtLeakSetTimeout;
    QLabel* lblLeakDwell;
    QLineEdit* txtLeakDwell;
    QLabel* lblLeakFirstReadingDriftTolerance;
    QLineEdit* txtLeakFirstReadingDriftTolerance;
    QLabel* lblLeakTestTime;
    QLineEdit* txtLeakTestTime;
    QLabel* lblLeakRateLimit;
    QLineEdit* txtLeakRateLimit;
    QCheckBox* chkLeakAbortOnFailure;

protected:
    void WriteDefaults() override;
    void EnableControls() override;
    void LoadUnitsMenu() override;
    void ShowRecordUnits() override;
    void BindControls() override;
    void UpdateOKButton() override;
    void WriteUnboundValues() override;
    bool ClearsCancelFirst() const override { return true; }

private:
    std::unique_ptr<UnitsChooser> units_;
};

}  // namespace calvane
