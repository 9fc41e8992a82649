/*
 * Makes the test programs known to the console in one call: the firmware validation gets its
 * keyword handler right here, and the other test modules are asked to register themselves.
 */
#include "trelwin/tests/console_tests.h"

#include "trelwin/console/process_cmd.h"
#include "trelwin/tests/firmware_validate.h"
#include "trelwin/tests/hard_trigger.h"
#include "trelwin/tests/packet_delay.h"
#include "trelwin/tests/pressure_procedures.h"
#include "trelwin/tests/span_procedures.h"
#include "trelwin/tests/speed_procedures.h"
#include "trelwin/tests/stress_procedures.h"
#include "trelwin/tests/timing_procedures.h"
#include "trelwin/tests/ts1_repeat.h"
#include "trelwin/tests/ez_times.h"
#include "trelwin/tests/msdi_data_test.h"
#include "trelwin/tests/pfiu_sync.h"

namespace trelwin {

void RegisterConsoleTests() {
    // The validation receives only the first string, the command line; the second one that the
    // console hands over is not used.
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
