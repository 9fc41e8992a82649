/*
 * Puts the sensitive-range captions on the boxes built by the base window, and answers the store
 * click by handing the window itself to AcceptAndStoreSensitive.
 */
#include "trelwin/calibration/SensitiveCalibration.h"

#include "trelwin/calibration/range_store.h"

#include <QLabel>

namespace trelwin {

SensitiveCalibration::SensitiveCalibration(QWidget* parent)
    : CalibrationWindow("SensitiveCalibration", "Sensitive Range Calibration", parent) {
    SetRangeCaptions(QString::fromLatin1("Logical Range"), QString::fromLatin1("Full Scale Pressure"));
    Label1_->setText(QString::fromLatin1("Desired Calibration Pressures"));
}

void SensitiveCalibration::AcceptAndStore_Click() { AcceptAndStoreSensitive(*this); }

}  // namespace trelwin
