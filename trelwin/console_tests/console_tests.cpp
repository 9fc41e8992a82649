/*
 * Gathers the set-up of the console tests into one call: the firmware validation gets its handler
 * directly, while the other groups are each left to a registration function of their own, so a new
 * group needs its call added here.
 */
#include "trelwin/console_tests/console_tests.h"

#include "trelwin/console/process_cmd.h"
#include "trelwin/console_tests/firmware_validate.h"
#include "trelwin/console_tests/hard_trigger.h"
#include "trelwin/console_tests/packet_delay.h"
#include "trelwin/console_tests/pressure_procedures.h"
#include "trelwin/console_tests/span_procedures.h"
#include "trelwin/console_tests/speed_procedures.h"
#include "trelwin/console_tests/stress_procedures.h"
#include "trelwin/console_tests/timing_procedures.h"
#include "trelwin/console_tests/ts1_repeat.h"
#include "trelwin/console_tests/ez_times.h"
#include "trelwin/console_tests/msdi_data_test.h"
#include "trelwin/console_tests/pfiu_sync.h"

namespace trelwin {

void RegisterConsoleTests() {
    // The lambda hands on the caller's own string, not a copy made here, and ignores the handler's
    // second string.
    SetKeywordHandler("FW-TEST", [](std::string& line, std::string&) { Do_Firmware_validate(line); });
    RegisterTimingTests();
    RegisterStressTests();
    RegisterSpanTests();
    RegisterPressureTests();
    RegisterSpeedChecks();
    RegisterPacketDelayTest();
    RegisterTs1RepeatTest();
    RegisterHardTriggerTest();
    RegisterEzTimesDemo();
    RegisterMsdiDataTest();
    RegisterPfiuSyncCal();
}

}  // namespace trelwin
