/*
 * Binds console keywords to the timing test procedures. Each handler passes its command line on by
 * reference and ignores the second string. The sweep procedures drop the first word and read their
 * numbers from those after it, so the line must arrive with the keyword still in front.
 */
#include "trelwin/console/process_cmd.h"
#include "trelwin/console_tests/timing_procedures.h"

namespace trelwin {

void RegisterTimingTests() {
    // AD2-TIMING reaches the sweep with "AD2-ONLY" appended by the dispatcher.
    SetKeywordHandler("AD2-TIMING", [](std::string& line, std::string&) { Do_AD1_AD2_timing(line); });
    // Shares its procedure with AD2-TIMING.
    SetKeywordHandler("AD1-AD2-TIMING", [](std::string& line, std::string&) { Do_AD1_AD2_timing(line); });
    SetKeywordHandler("CLOCK-ACCY-DEMO", [](std::string& line, std::string&) { do_clock_accy_demo(line); });
    SetKeywordHandler("SOFT-TRIG-TEST", [](std::string& line, std::string&) { do_Software_trigger_test(line); });
    SetKeywordHandler("TIME-STAMP-TEST", [](std::string& line, std::string&) { do_time_stamp_test(line); });
    SetKeywordHandler("LA4-TEST", [](std::string& line, std::string&) { Do_LA4_test(line); });
    SetKeywordHandler("AD2-1-REPEAT", [](std::string& line, std::string&) { do_AD2_1_Repeat(line); });
    SetKeywordHandler("AD0-TEST", [](std::string& line, std::string&) { do_AD0_test(line); });
}

}  // namespace trelwin
