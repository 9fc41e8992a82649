#pragma once
// The multi-point calibration window: the device to calibrate and its reset,
// the scanner boxes, the unit of measure, the backup button, and what every
// calibration window has (CalibrationWindow). Loading it turns logging on,
// unloading it turns logging off.
#include "trelwin/calibration/CalibrationWindow.h"

#include <array>

class QCheckBox;
class QListWidget;

namespace trelwin {

class MultiPointCalibration : public CalibrationWindow {
    Q_OBJECT
public:
    explicit MultiPointCalibration(QWidget* parent = nullptr);  // the load step runs here
    ~MultiPointCalibration() override;                           // the unload step

    void Device_select_Click(int index);
    void Reset_selected_device_Click();
    void UnitOfMeasure_Click(int index);
    void Backup_selected_scanners_Click();
    void AcceptAndStore_Click() override;

    // The entry selected in Device_select (0: "None Selected").
    int SelectedDeviceRow() const;
    QListWidget* DeviceList() const { return Device_select_; }
    QListWidget* UnitList() const { return UnitOfMeasure_; }
    QCheckBox* ScannerBox(int i) const { return Check1_[static_cast<std::size_t>(i)]; }
    // The run asks for the unit of measure (the list enabled) or is done with it.
    void SetUnitChoiceOpen(bool open);
    void SetBackupEnabled(bool on);
    bool BackupEnabled() const;
    std::string FullScaleLabel() const;
    std::string PressuresLabel() const;

protected:
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Form_Load();
    void Form_Activate();

    QListWidget* UnitOfMeasure_;
    QListWidget* Device_select_;
    QPushButton* Reset_selected_device_;
    std::array<QCheckBox*, 8> Check1_{};
    bool unitChoiceOpen_ = false;
    QPushButton* Backup_selected_scanners_;
};

}  // namespace trelwin
