#pragma once
// Test support: the operator of MULTI-POINT-CAL up to the point where the run
// asks for its parameters (or, from the command line, takes its points):
// device 1, a scanner (box 0 is scanner 1), the unit of measure, the backup.
#include "testing/operator_steps.h"
#include "trelwin/calibration/MultiPointCalibration.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>

#include <string>
#include <vector>

namespace trelwin::calsupport {

// The multi-point window on the screen, if any.
inline MultiPointCalibration* MultiPointWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<MultiPointCalibration*>(w); c && c->isVisible()) return c;
    return nullptr;
}

inline std::vector<testsupport::OperatorSteps::Step> MultiPointChoices(int unitCode, int scannerBox = 0) {
    auto w = &MultiPointWindow;
    auto has = [](const std::string& text, const char* part) { return text.find(part) != std::string::npos; };
    return {
        {[w, has] { return w() && has(w()->Text2(), "select a DEVICE"); },
         [w] {
             w()->DeviceList()->setCurrentRow(1);
             w()->Reset_selected_device_Click();
         }},
        {[w, has] { return w() && has(w()->Text2(), "and the unit of measure.") && w()->UnitList()->isEnabled(); },
         [w, unitCode, scannerBox] {
             w()->ScannerBox(scannerBox)->setChecked(true);
             w()->UnitOfMeasure_Click(unitCode);
         },
         true},
        {[w] { return w() && w()->BackupEnabled(); }, [w] { w()->Backup_selected_scanners_Click(); }},
    };
}

}  // namespace trelwin::calsupport
