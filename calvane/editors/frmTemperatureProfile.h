#pragma once
// The window that edits one row of [Temperature Profile]: up to 100 points
// "T[:max[:min[:dwell]]]" on five pages of 20 cells, their units, the soak
// times and time-outs, and which hold time ends the soak, with its DUT readings check.
#include <memory>
#include <string>

#include "calvane/editors/ProfileAndLinkSupport.h"
#include "calvane/editors/RecordEditor.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace calvane {

class frmTemperatureProfile : public RecordEditor {
public:
    explicit frmTemperatureProfile(QWidget* parent = nullptr);

    Variant TemperatureProfileID() const { return Key(); }
    PointGrid& Grid() { return *grid_; }

    // A stored or typed point the window accepts: a number, or a number
    // followed by one to three ":"-separated times that convert to 32-bit
    // whole numbers (fields after the fourth are not looked at).
    static bool IsValidPoint(const Variant& value);

    QGroupBox* fraSoakTimes;
    QLabel* lblSetPointTimeOut;
    QLineEdit* txtSetPointTimeOut;
    QLabel* lblReferenceTimeOut;
    QLineEdit* txtReferenceTimeOut;
    QLabel* lblMinimumHoldTime;
    QLineEdit* txtMinimumHoldTime;
    QLabel* lblMaximumHoldTime;
    QLineEdit* txtMaximumHoldTime;
    QLabel* lblDwellTime;
    QLineEdit* txtDwellTime;
    QGroupBox* fraHoldSpecifications;
    QLabel* lblHoldSpecification;
    QComboBox* lstHoldSpecification;
    QLabel* lblCheckDUTSpecification;
    QComboBox* cboCheckDUTSpecification;
    QLabel* lblMaximumDUTReadingsDrift;
    QLineEdit* txtMaximumDUTReadingsDrift;
    QLabel* lblDUTReadingsInterval;
    QLineEdit* txtDUTReadingsInterval;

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
    void EnableDUTCheckControls();
    void ShowHoldSpecification();
    void LoadPoints();
    void NormaliseCell(int cell);
    void SavePoints();

    std::unique_ptr<PointGrid> grid_;
    std::string unitsTaken_;
    int holdTaken_ = 0;
};

}  // namespace calvane
