/*
 * Registers the workbook templates, then gives the launcher table two window factories and the
 * launcher for the RTFFT command.
 */
#include "trelwin/sheets/sheet_displays.h"

#include "platform/sheets/templates.h"
#include "trelwin/console/launchers.h"
#include "trelwin/sheets/Data_Comparison.h"
#include "trelwin/sheets/RTWave.h"
#include "trelwin/sheets/nrtFFT.h"

#include <memory>

namespace trelwin {

void WireSheetDisplays() {
    sheets::RegisterTrelwinTemplates();
    // Form_Load runs inside the factory, so the launcher table receives a window that has already
    // been through its load step.
    SetToolWindow("RTWave", [] {
        auto w = std::make_unique<RTWave>();
        w->Form_Load();
        return std::unique_ptr<QWidget>(std::move(w));
    });
    SetToolWindow("Data_Comparison", [] {
        auto w = std::make_unique<Data_Comparison>();
        w->Form_Load();
        return std::unique_ptr<QWidget>(std::move(w));
    });
    SetLauncher("GoRTFFT", {"RTFFT"}, [](std::string&) { GoRTFFT(); });
}

}  // namespace trelwin
