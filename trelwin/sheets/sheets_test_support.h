/*
 * Base fixture of the sheet display tests: it starts simulated units, connects them to slots and
 * reads back the commands each one received. Wait requests and launchers are cleared both before
 * and after a test, because they are global and would otherwise carry over into the next one.
 */
#pragma once
// Simulated units on loopback with connected slots, the templates
// registered and the message boxes scripted, for the sheet display tests.
#include "platform/sheets/templates.h"
#include "platform/ui/ui.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/wait.h"

#include <string>
#include <vector>

namespace trelwin::testing_support {

inline constexpr const char* kSheetRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\nPC4 1\r\n";

class SheetsFixture : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ClearWaitRequests();
        Launchers.reset();
        UserInfo.UnitIndex = 1;
        sheets::RegisterTrelwinTemplates();
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        ClearWaitRequests();
        Launchers.reset();
        sheets::RegisterTrelwinTemplates();
    }
    // Units, each connected to slot index + 1.
    void StartUnits(const std::vector<sim::UnitConfig>& configs) {
        Start(configs, kSheetRoutes);
        for (std::size_t i = 0; i < configs.size(); ++i) Connect(static_cast<int16_t>(i + 1), static_cast<int>(i));
    }
    // Keeps the commands that begin with word, in log order. Units count from 0 here while slots
    // count from 1, so Commands(1, "SD2") reads the unit on slot 2.
    std::vector<std::string> Commands(int unit, const std::string& word) const {
        std::vector<std::string> out;
        for (const auto& c : sim.commandLog(unit))
            if (c.rfind(word, 0) == 0) out.push_back(c);
        return out;
    }

    ui::ScriptedBackend dialogs;
    // Declared after dialogs so that it is destroyed first, while the backend it refers to still
    // exists.
    ui::ScopedBackend useDialogs{dialogs};
};

}  // namespace trelwin::testing_support
