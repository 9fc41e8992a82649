#pragma once
// The firmware validation of the default unit (console keyword FW-TEST): a
// selector word picks sub-tests that send unit commands and judge each reply's
// response code, type and value; results go to "FirmTest.txt" in the current
// folder, and the script-driven sub-test writes "FDCRT-out.txt" in the data
// folder.
#include <cstdint>
#include <string>

namespace trelwin {

struct FirmwareValidationSettings {
    // Most replies one READ-UNTIL line of a script reads before it gives up.
    uint32_t ReadUntilLimit = 1000000;

    void reset() { *this = FirmwareValidationSettings(); }
};

extern FirmwareValidationSettings FirmwareValidation;

// The FW-TEST line, keyword included (not changed). Runs the chosen sub-tests
// and returns when they have ended.
void Do_Firmware_validate(std::string& line);

}  // namespace trelwin
