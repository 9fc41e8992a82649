#include "trelwin/calibration/SensitiveCalibration.h"

#include "trelwin/calibration/range_store.h"

#include <QLabel>

namespace trelwin {

SensitiveCalibration::SensitiveCalibration(QWidget* parent)
    : CalibrationWindow("SensitiveCalibration", "Sensitive Range Calibration", parent) {
    Label2_->setText(QString::fromLatin1("Logical Range"));
    FSPX_->setText(QString::fromLatin1("Full Scale Pressure"));
    Label1_->setText(QString::fromLatin1("Desired Calibration Pressures"));
}

void SensitiveCalibration::AcceptAndStore_Click() { AcceptAndStoreSensitive(*this); }

}  // namespace trelwin
