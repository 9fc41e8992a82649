#pragma once
// The sensitive-range calibration window: the boxes and buttons every
// calibration window has (CalibrationWindow), nothing else. It leaves the
// logging as it finds it.
#include "trelwin/calibration/CalibrationWindow.h"

namespace trelwin {

class SensitiveCalibration : public CalibrationWindow {
    Q_OBJECT
public:
    explicit SensitiveCalibration(QWidget* parent = nullptr);
    void AcceptAndStore_Click() override;
};

}  // namespace trelwin
