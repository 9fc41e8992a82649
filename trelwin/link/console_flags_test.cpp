/*
 * Checks how keyword text becomes settings, and that stopping the scanners sends its command on
 * the right connections and reads the replies. The keyword tests call the handlers directly on the
 * global tables, so they seed the fields they check and reset the tables at the end; the stop test
 * runs against simulated units that log the commands they receive.
 */
#include "trelwin/link/console_flags.h"
#include "trelwin/link/unit_stop.h"

#include "platform/runtime/error.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/units_test_support.h"

namespace trelwin {
namespace {

using testing_support::UnitsFixture;

TEST(ConsoleFlagKeywords, EachKeywordAndItsWords) {
    struct Case {
        void (*handler)(std::string&);
        const char* rest;
        bool ConsoleFlagTables::*flag;
        bool expected;
    };
    // The word ONE separates the two ways of matching: AutoClose compares the whole word and stays
    // off, while ShowBuffer looks at the first two letters and goes on. Leading blanks are
    // skipped, but a blank inside, as in O N, breaks the match.
    const std::vector<Case> cases{
        {SetAutoClose, " ON", &ConsoleFlagTables::AutoClose, true},
        {SetAutoClose, " on", &ConsoleFlagTables::AutoClose, true},
        {SetAutoClose, " ONE", &ConsoleFlagTables::AutoClose, false},
        {SetAutoClose, "", &ConsoleFlagTables::AutoClose, false},
        {SetAutoClose, " OFF", &ConsoleFlagTables::AutoClose, false},
        {SetShowBuffer, " ONE", &ConsoleFlagTables::ShowBuffer, true},
        {SetShowBuffer, "    on", &ConsoleFlagTables::ShowBuffer, true},
        {SetShowBuffer, " OFF", &ConsoleFlagTables::ShowBuffer, false},
        {SetShowBuffer, "", &ConsoleFlagTables::ShowBuffer, false},
        {SetShowTemperature, " on please", &ConsoleFlagTables::ShowTemperature, true},
        {SetShowTemperature, " O N", &ConsoleFlagTables::ShowTemperature, false},
    };
    for (const Case& c : cases) {
        // The flag starts at the opposite of the expected value, so a handler that leaves it
        // untouched fails the case.
        ConsoleFlags.reset();
        (ConsoleFlags.*c.flag) = !c.expected;
        std::string rest = c.rest;
        c.handler(rest);
        EXPECT_EQ(ConsoleFlags.*c.flag, c.expected) << "'" << c.rest << "'";
    }
    ConsoleFlags.reset();
}

TEST(ConsoleFlagKeywords, AutoStopCount) {
    struct Case { const char* rest; bool on; int32_t count; };
    for (const Case& c : std::vector<Case>{{" 10", true, 10}, {" 2.5", true, 2}, {" 3.5", true, 4},
                                           {" 0.4", false, 0}, {" -3", false, 0}, {" X", false, 0},
                                           {" OFF", false, 0}, {"", false, 0}, {" 7 more", true, 7}}) {
        // Stale values from an earlier setting: the cases that expect false and 0 pass only if the
        // handler clears both fields.
        ConsoleFlags.AutoStop = true;
        ConsoleFlags.AutoStopCount = 99;
        std::string rest = c.rest;
        SetAutoStop(rest);
        EXPECT_EQ(ConsoleFlags.AutoStop, c.on) << c.rest;
        EXPECT_EQ(ConsoleFlags.AutoStopCount, c.count) << c.rest;
    }
    // 1E12 is above 2147483647, the largest 32-bit count, so the conversion throws instead of
    // wrapping.
    std::string huge = " 1E12";
    EXPECT_THROW(SetAutoStop(huge), rt::RuntimeError);
    ConsoleFlags.reset();
}

TEST(ConsoleFlagKeywords, DataFileBaseKeepsInnerBlanks) {
    std::string rest = "  my run ";
    SetDataFileBase(rest);
    EXPECT_EQ(Defaults.DataFileBase, "MY RUN");
    Defaults.reset();
}

class StopAll : public UnitsFixture {};

TEST_F(StopAll, AD0GoesToEveryScanningUnitInRowOrder) {
    Start({Unit(111), Unit(112), Unit(113)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDevice5206Rp, 112, 2);  // not a scanning unit
    Device(3, kDeviceGwn, 113, 3);
    Device(4, kDeviceUdp, 114, 3);     // shares the third row's connection
    Device(5, kDevice5206Sp, 115, 1);
    // Rows 3 and 4 share connection 3, as rows 1 and 5 share connection 1, so a connection gets
    // one command per scanning row, not one in total.
    for (int16_t s = 1; s <= 3; ++s) Connect(s, s - 1);
    StopAllScanners();
    // Socket s is connected to simulator s - 1, so log 0 holds the commands for rows 1 and 5, and
    // log 1 stays empty because row 2 is its only row.
    EXPECT_EQ(sim.commandLog(0), (std::vector<std::string>{"AD0  ;", "AD0  ;"}));
    EXPECT_TRUE(sim.commandLog(1).empty());
    EXPECT_EQ(sim.commandLog(2), (std::vector<std::string>{"AD0  ;", "AD0  ;"}));
    EXPECT_EQ(sim.state(0).stops, 2);
    EXPECT_EQ(sim.state(2).stops, 2);
    // Every reply was read: nothing is left on the sockets.
    for (int16_t s = 1; s <= 3; ++s) EXPECT_FALSE(BX_data_waiting(s)) << s;
    EXPECT_EQ(Packets.Header[1], 0);  // replies are read, not decoded
}

}  // namespace
}  // namespace trelwin
