// The final test's shift test: ten CALPOS and ten RUNPOS commands, each
// followed by a position reading of every scanner; a scanner passes when its
// readings split exactly ten clear and ten set.
#include "trelwin/production/Ostrel_Final_Test.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/valve_test.h"
#include "trelwin/link/line_end.h"

#include <array>

namespace trelwin {

namespace {

constexpr int kCycles = 10;
constexpr uint32_t kSettleMs = 5000;  // after each reading round

}  // namespace

void Ostrel_Final_Test::Shift_Test_Click() {
    BeginCheck("Shift_Test_results", " Shift Test ");
    Disable_Test_Buttons();
    SetText1(std::string(kCrLf) + " SHIFT TEST NOW RUNNING " + kCrLf + kCrLf);
    Yield();
    bool passed = true;
    SetResultColour("Shift_Test_results", kRunningColour);
    std::array<bool, kUnitPositions + 1> present{};
    std::array<int16_t, kUnitPositions + 1> clear{}, set{};
    const int16_t crs = SystemSetup.MasterCrs;
    bool any = false;
    for (int s = 1; s <= kUnitPositions; ++s) {
        present[static_cast<size_t>(s)] = ScanMirror.ScannerTable[static_cast<size_t>(s)] > 0;
        any = any || present[static_cast<size_t>(s)];
    }
    const std::string cal = "CV1 CALPOS " + rt::NumText(kCycles) + " ;";
    const std::string run = "CV1 RUNPOS " + rt::NumText(kCycles) + " ;";
    // Ended early, the valves go back to where the test's own end leaves them.
    const OnEarlyEnd valvesBack([&run] { ClosingDefaultUnitCommand(run); });
    auto command = [](const std::string& text) {
        std::string cmd = text;
        SendCmd(cmd);
        GetResponse();
        DecodePacket();
    };
    auto readRound = [&] {
        for (int s = 1; s <= kUnitPositions; ++s) {
            const size_t k = static_cast<size_t>(s);
            if (!present[k]) continue;
            int16_t position = 0;
            // A reading that did not come proves neither position.
            if (!ReadLA1(crs, static_cast<int16_t>(s), position)) continue;
            if (position == 0) ++clear[k];
            else ++set[k];
        }
    };
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        command(cal);
        readRound();
        Pause(kSettleMs);
        command(run);
        readRound();
        Pause(kSettleMs);
    }
    auto line = [&](int s) {
        const size_t k = static_cast<size_t>(s);
        const bool ok = clear[k] == kCycles && set[k] == kCycles;
        return std::pair{"Scanner" + rt::NumText(s) + " shift counts = " + rt::NumText(clear[k]) + rt::NumText(set[k]) +
                             (ok ? " O.K. " : " ************ "),
                         ok};
    };
    for (int s = 1; s <= kUnitPositions; ++s) {
        if (present[static_cast<size_t>(s)]) {
            auto [text, ok] = line(s);
            if (!ok) passed = false;
            AppendText1(" " + text + kCrLf);
        }
        Yield();
    }
    // With no scanner to shift the test has shown nothing.
    if (!any) {
        passed = false;
        AppendText1(std::string(" No scanners present ") + kCrLf);
    }
    AppendText1(std::string("Shift Test Completed") + kCrLf + kCrLf);
    if (Recording()) {
        RecordVerdict(" Shift Test ", passed);
        for (int s = 1; s <= kUnitPositions; ++s) {
            if (!present[static_cast<size_t>(s)]) continue;
            Record("     " + line(s).first);
            Yield();
        }
        Record("");
        Record("");
    }
    SetResultColour("Shift_Test_results", passed ? kPassedColour : kFailedColour);
    Yield(2);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
}

}  // namespace trelwin
