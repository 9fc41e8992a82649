#pragma once
// The window that edits one row of [Pressure Profile]: up to 100 pressure
// points on five pages of 20 cells, their units, and the set-point time-out,
// reference time-out and point hold time.
#include <memory>

#include "calvane/editors/ProfileAndLinkSupport.h"
#include "calvane/editors/RecordEditor.h"

class QGroupBox;
class QLabel;
class QLineEdit;

namespace calvane {

class frmPressureProfile : public RecordEditor {
public:
    explicit frmPressureProfile(QWidget* parent = nullptr);

    Variant PressureProfileID() const { return Key(); }
    PointGrid& Grid() { return *grid_; }

    QGroupBox* fraHoldTimes;
    QLabel* lblSetPointTimeOut;
    QLineEdit* txtSetPointTimeOut;
    QLabel* lblReferenceTimeOut;
    QLineEdit* txtReferenceTimeOut;
    QLabel* lblHoldTime;
    QLineEdit* txtHoldTime;

protected:
    void WriteDefaults() override;
    void EnableControls() override;
    void LoadUnitsMenu() override;
    void ShowRecordUnits() override;
    void BindControls() override;
    void AfterSetUp() override;
    void TakeUnboundValues() override;
    void WriteUnboundValues() override;

private:
    void LoadPoints();
    void UpdateCell(int cell);
    void SavePoints();

    std::unique_ptr<PointGrid> grid_;
    std::string unitsTaken_;
};

}  // namespace calvane
