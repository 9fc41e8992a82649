#include "trelwin/console/macro_test_support.h"
#include "platform/runtime/error.h"
#include "platform/runtime/strings.h"
#include "trelwin/link/cal_readouts.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/owed_replies.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/fast_log.h"
#include "platform/system/clock.h"
#include "sim/unit/simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace trelwin::macrotest {
namespace {

// ---- the keyword table ----

TEST(KeywordTableTest, OrderPrefixesAndLineTests) {
    const auto t = KeywordTable();
    ASSERT_EQ(t.size(), 106u);  // 104 keywords and the q-line and w-line tests
    int prefixes = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].prefix) ++prefixes;
        EXPECT_EQ(t[i].prefix, i < 10) << t[i].keyword;
    }
    EXPECT_EQ(prefixes, 10);
    EXPECT_EQ(t[0].keyword, "XJ-TEST");
    EXPECT_EQ(t[9].keyword, "PCUCOMP6");
    std::size_t q = 0;
    while (q < t.size() && t[q].keyword != "q-line") ++q;
    ASSERT_LT(q + 2, t.size());
    EXPECT_EQ(t[q - 1].keyword, "DEFAULT-INITS");
    EXPECT_EQ(t[q + 1].keyword, "w-line");
    EXPECT_EQ(t[q + 2].keyword, "X1TEST");
    EXPECT_EQ(t.back().keyword, "XLEAK");
}

TEST(KeywordTableTest, Matching) {
    struct Case {
        const char* word;
        const char* keyword;
    } cases[] = {
        {"PSU-TEST", "PSU-TEST"}, {"PSU-TESTING", "PSU-TEST"}, {"RECONNECTED", "RECONNECT"}, {"RESYNCS", ""},
        {"RESYNC", "RESYNC"}, {"RESYNC-X", "RESYNC-X"}, {"WAIT", "WAIT"}, {"WAITREAD", "WAITREAD"},
        {"WAITS", ""}, {"PSU-TES", ""}, {"SHOSCN", "SHOSCN"}, {"AD1", ""}, {"BEEP", "BEEP"},
        {"SHOW_AD2_BUG", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchKeyword(c.word), c.keyword) << c.word;
}

// ---- keywords on the driven clock ----

class KeywordTest : public MacroFixture {};

TEST_F(KeywordTest, WaitReadsItsNumber) {
    struct Case {
        const char* line;
        double seconds;
    } cases[] = {{"wait 5", 5}, {"WAIT 2.5", 2.5}, {"WAIT,3", 3}, {"WAIT", 0}, {"Wait x", 0}};
    for (const Case& c : cases) {
        const double before = clock_.now();
        std::string line = c.line;
        ProcessCmd(line);
        EXPECT_NEAR(clock_.now() - before, c.seconds, 0.11) << c.line;
    }
}

TEST_F(KeywordTest, PrefixKeywordsAndWiredModules) {
    std::vector<std::string> seen;
    ASSERT_TRUE(SetKeywordHandler("PSU-TEST", [&](std::string& line, std::string&) { seen.push_back(line); }));
    ASSERT_TRUE(SetKeywordHandler("AD1-AD2-TIMING", [&](std::string& line, std::string&) { seen.push_back(line); }));
    ASSERT_TRUE(SetKeywordHandler("AD2-TIMING", [&](std::string& line, std::string&) { seen.push_back(line); }));
    EXPECT_FALSE(SetKeywordHandler("NO-SUCH-WORD", nullptr));
    auto availability = [](const std::string& k) {
        for (const KeywordInfo& i : KeywordTable())
            if (i.keyword == k) return i.available;
        return false;
    };
    EXPECT_TRUE(availability("PSU-TEST"));  // wired by its module
    EXPECT_FALSE(availability("AAT"));
    for (const char* l : {"psu-test", "PSU-TESTING 3", "AD2-TIMING 5", "AD1-AD2-TIMING 5"}) {
        std::string line = l;
        ProcessCmd(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"psu-test", "PSU-TESTING 3", "AD2-TIMING 5          AD2-ONLY   ",
                                              "AD1-AD2-TIMING 5"}));
    std::string line = "aat user";
    ProcessCmd(line);
    // A keyword that nothing wired says so rather than doing nothing.
    EXPECT_EQ(console.Text(), " AAT : no routine is wired to this keyword in this program\r\n");
}

TEST_F(KeywordTest, ConsoleKeywords) {
    for (const char* l : {"BEEP", "CRT", "shoacc", "PLAYBACK"}) {
        std::string line = l;
        ProcessCmd(line);
    }
    EXPECT_EQ(console.Text(), "");
    std::string line = "SHOWSCAN TS-LOG";
    ProcessCmd(line);
    EXPECT_TRUE(Dispatcher.ShowScanTsLog);
    line = "SHOSCN";
    ProcessCmd(line);
    EXPECT_FALSE(Dispatcher.ShowScanTsLog);
    console.SetText("x");
    line = "CLS";
    ProcessCmd(line);
    EXPECT_EQ(console.Text(), "");
    line = "DATE";
    ProcessCmd(line);
    line = "time";
    ProcessCmd(line);
    EXPECT_EQ(console.Text(), "03-07-2026\r\n12:34:56\r\n");
    console.SetText("");
    line = "LET A= Seven;";
    ProcessCmd(line);
    line = "print Value";
    ProcessCmd(line);
    EXPECT_EQ(Runner.MacroVarA, "SEVEN");
    EXPECT_EQ(console.Text(), "Value\r\n");
}

// A LOG ON whose log cannot be opened is reported once (by the line that
// asked for it) and leaves logging off: the lines after it run as before.
TEST_F(KeywordTest, ALogThatCannotBeOpenedIsReportedOnceAndLoggingStaysOff) {
    // A folder where the log file should be: no file can be opened there.
    SystemSetup.BasePath = Path("");
    std::filesystem::create_directories(Path("RUN9.LOG"));
    std::string line = "LOG ON RUN9";
    try {
        ProcessCmd(line);
        ADD_FAILURE() << "the log was opened";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.number(), 75);
    }
    EXPECT_FALSE(TextLogs.LogEnabled);
    EXPECT_FALSE(TextLogs.DataLog->FileIsOpen());
    console.SetText("");
    for (const char* l : {"print after", "DATE"}) {
        line = l;
        EXPECT_NO_THROW(ProcessCmd(line)) << l;
    }
    EXPECT_EQ(console.Text(), "after\r\n03-07-2026\r\n");
    TextLogs.reset();
}

// ---- unit commands against simulated units ----

TEST_F(UnitCommandTest, EachKindReachesTheRightUnits) {
    Run("AD1 2 ;");
    EXPECT_EQ(Dispatcher.AcqSetNumber, 2);
    // Row 4 shares row 1's unit: the command reaches it once, on its owner's slot.
    EXPECT_EQ(Log(0), (std::vector<std::string>{"AD1 2 ;;"}));
    EXPECT_EQ(Log(1), (std::vector<std::string>{"AD1 2 ;;"}));
    EXPECT_EQ(Packets.ResponseText, "done AD1 2 ;;");  // the last unit's reply, decoded
    sim.clearLog();

    Run("SD1 112 1 32 1 ;");
    Run("la4 112");
    EXPECT_TRUE(Log(0).empty());
    EXPECT_EQ(Log(1), (std::vector<std::string>{"SD1 112 1 32 1 ;;", "LA4 112;"}));
    EXPECT_EQ(Packets.Header[1], 154.0f);  // LA4 is decoded
    sim.clearLog();

    Run("xyz 5");
    Run("PC4 111 3");
    EXPECT_EQ(UserInfo.UnitIndex, 3);
    EXPECT_EQ(Log(0), (std::vector<std::string>{"XYZ 5;", "PC4 111 3;"}));
    EXPECT_EQ(Log(1), (std::vector<std::string>{"PC4 111 3;"}));
    EXPECT_EQ(console.Text(), "AD1 2 ;\r\nSD1 112 1 32 1 ;\r\nla4 112\r\nxyz 5\r\nPC4 111 3\r\n");
    EXPECT_TRUE(messages.empty());
}

TEST_F(UnitCommandTest, ALineWhoseArgumentsFailStillReadsItsReply) {
    EXPECT_THROW(Run("OP1 111 1 99999-5"), rt::RuntimeError);
    // The reply of the line was read: nothing of it waits for the next command.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(BX_data_waiting(1));
    Run("la4 111");
    EXPECT_EQ(Packets.Header[1], 154.0f);
}

// A command for all units whose first wait ends at the reply time-out: the
// other units' replies are no longer awaited, and each is dropped and said
// when it comes, never taken for the next command's reply.
TEST_F(UnitCommandTest, AllUnitsCommandWhoseFirstWaitEndsLeavesTheOthersLate) {
    sim.changeConfig(0, [](sim::UnitConfig& u) { u.neverAnswers = {"CV1"}; });
    sim.changeConfig(1, [](sim::UnitConfig& u) { u.replyDelayMs = {{"CV1", 800}}; });
    Link.ReplyTimeoutMs = 300;
    EXPECT_THROW(Run("CV1 1"), WaitTimedOut);
    Link.ReplyTimeoutMs = 0;
    const WaitDeadline hung(30000, " hung", "hung test");
    Run("LA4 112");
    EXPECT_EQ(Replies.PacketBuffer[0], 154) << console.Text();
    EXPECT_NE(console.Text().find(" After its wait had ended, the late reply of \"CV1 1\" (status 0) was dropped :"
                                  " socket = 2 (unit 112)"),
              std::string::npos)
        << console.Text();
    EXPECT_EQ(OwedReplyCount(2), 0);
}

// An address no configured unit has: the console says so in one line and
// the function ends, with no box to answer in the middle of it.
TEST_F(UnitCommandTest, UnknownAddressIsSaidOnTheConsoleAndEndsTheFunction) {
    EXPECT_THROW(Run("LA4 999 ;"), FunctionAborted);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(console.Text(), "LA4 999 ;\r\n No configured unit has address 999: \"LA4 999 ;\" was not sent \r\n");
    EXPECT_TRUE(Log(0).empty());
    EXPECT_TRUE(Log(1).empty());
}

// Address 100 is the system's own, which the unit answers on its
// connection: with no unit configured at 100, a typed command to it (or to
// no address, which counts as 100) reaches the default unit, said once, and
// its reply is read and decoded as any LA4's.
TEST_F(UnitCommandTest, TheSystemAddressGoesToTheDefaultUnitAndIsSaid) {
    for (const char* typed : {"LA4 100 ;", "LA4"}) {
        console.SetText("");
        Packets.Header[1] = 0;
        Run(typed);
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(Packets.Header[1], 154.0f) << typed;
        EXPECT_EQ(console.Text(), std::string(typed) + "\r\n No configured unit has address 100: \"" +
                                      rt::UCase(typed) + "\" goes to the default unit (unit 111), which answers for its system \r\n");
    }
    EXPECT_EQ(Log(0), (std::vector<std::string>{"LA4 100 ;;", "LA4;"}));
    EXPECT_TRUE(Log(1).empty());
}

TEST_F(UnitCommandTest, UnroutedCommandDecodesNothing) {
    Run("XYZ 1");  // a reply to judge later lines by
    Packets.ResponseText = "untouched";
    Packets.Header[1] = 77;
    Run("CA2 1");   // all units, but no route
    Run("Q01");     // upper-case Q: a unit command, not routed
    EXPECT_EQ(Packets.ResponseText, "untouched");
    EXPECT_EQ(Packets.Header[1], 77.0f);
    EXPECT_EQ(Log(0), (std::vector<std::string>{"XYZ 1;"}));
    EXPECT_NE(console.Text().find(" Not sent, no route for this command: CA2 1;"), std::string::npos);
}

TEST_F(UnitCommandTest, QAndWLines) {
    Run("q01");
    EXPECT_EQ(Log(0), (std::vector<std::string>{"q01"}));
    EXPECT_TRUE(Log(1).empty());
    EXPECT_EQ(console.Text(), "q01\r\nA123\r\n");
    console.SetText("");
    Run("wbb00 56");
    EXPECT_TRUE(sim.waitForCommands(1, 1, 30000));
    EXPECT_EQ(Log(0).back(), "wbb00 56");
    EXPECT_EQ(Log(1), (std::vector<std::string>{"wbb00 56"}));
}

TEST_F(UnitCommandTest, OutputSendsTheVariables) {
    Runner.MacroVarA = "sd5";
    Runner.MacroVarB = "111";
    Runner.MacroVarC = "-1";
    Runner.MacroVarD = "5000";
    Runner.MacroVarE = "";
    Run("OUTPUT");
    EXPECT_EQ(Log(0), (std::vector<std::string>{"SD5 111 -1 5000 ;"}));
    EXPECT_EQ(console.Text(), "SD5 111 -1 5000\r\n");
    EXPECT_EQ(Replies.ResponseString.substr(8, 22), "done SD5 111 -1 5000 ;");
}

}  // namespace
}  // namespace trelwin::macrotest

namespace trelwin::macrotest {
namespace {

// A function that names an address no unit has ends there and returns to
// the console.
TEST_F(UnitCommandTest, UnknownAddressInAFunctionReturnsToTheConsole) {
    clock_.setStepPerRead(0.01);
    sys::setClock(&clock_);  // the closing one-second wait on the driven clock
    ASSERT_TRUE(Load({"FUNCTION Main", "PRINT first", "LA4 999", "XYZ 2"}));
    host.index = 0;
    lstMacroList_Click();
    EXPECT_TRUE(Log(0).empty());  // the line after the refused one never ran
    // Said on the console, with no box to answer in the middle of the function.
    EXPECT_EQ(console.Text().rfind("first\r\nLA4 999\r\n No configured unit has address 999: \"LA4 999\" was not sent \r\n"
                                   " Function ended early: no unit has address 999 -- READY ! \r\n",
                                   0),
              0u)
        << console.Text();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(host.enableCalls, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace trelwin::macrotest

// ---- the OP readouts, the valve reports and the chamber from the dispatcher ----

namespace trelwin::macrotest {
namespace {

// A reply that comes after its command's wait has ended (an SD2 answered
// late) is never the next command's reply: the link knows it owes it first,
// drops it and says so; the command after it gets its own, within the bound
// its wait began with, also a command whose reply's status byte is not known.
struct LateReplyCase {
    const char* name;
    const char* next;       // the command sent after the SD2's wait ended
    uint32_t timeoutMs;     // its reply time-out
    int nextDelayMs;        // how late the unit answers it
    bool timesOut;          // its own reply comes only after its bound
    int status;             // otherwise the status byte of the reply it takes
    bool dropped;           // the late reply is passed over, and said
};

void PrintTo(const LateReplyCase& c, std::ostream* os) { *os << c.name; }

class LateReplyTest : public UnitCommandTest, public ::testing::WithParamInterface<LateReplyCase> {
protected:
    void SetUp() override {
        UnitCommandTest::SetUp();
        sim.setResponder(nullptr);  // the units' own replies, with their status bytes
        Routing.CmdDestList += "SD2";
        Routing.CmdDestRoute[11] = kRouteTcp;
    }
};

// How long after the next command came the SD2's reply comes.
constexpr int kLateMs = 2000;

TEST_P(LateReplyTest, IsNotTakenAsTheNextCommandsReply) {
    const LateReplyCase c = GetParam();
    // The SD2 is held past its wait of 300 ms until the next command has
    // come; then its reply comes kLateMs after that, the next command's own
    // after it: however late a busy machine lets the link send the next
    // command, or the unit hear it.
    sim.changeConfig(0, [&c](sim::UnitConfig& u) { u.replyDelayMs = {{"SD2", kLateMs}, {"LA4", c.nextDelayMs}}; });
    sim.setFrozen(0, true);
    Link.ReplyTimeoutMs = 300;
    EXPECT_THROW(Run("SD2 111 4 1 0 540 1 FREE PAM 3"), WaitTimedOut);
    const std::size_t heard = sim.commandLog(0).size();
    std::thread thaw([this, heard] {
        sim.waitForCommands(0, heard + 1, 30000);
        sim.setFrozen(0, false);
    });
    struct Joined {
        std::thread& t;
        ~Joined() { t.join(); }
    } joined{thaw};
    Link.ReplyTimeoutMs = c.timeoutMs;
    if (c.timesOut) {
        EXPECT_THROW(Run(c.next), WaitTimedOut);
    } else {
        Run(c.next);
        EXPECT_EQ(static_cast<int>(Replies.PacketBuffer[0]), c.status);  // the status byte of the reply it took
    }
    const std::string said = console.Text();
    EXPECT_EQ(said.find(" After its wait had ended, the late reply of \"SD2 111 4 1 0 540 1 FREE PAM 3\" (status 12)"
                        " was dropped : socket = 1 (unit 111)\r\n") != std::string::npos,
              c.dropped)
        << said;
    // The late reply came: no command is given up as unanswered, and the
    // link owes nothing once the next command's reply is in.
    EXPECT_EQ(said.find("did not come"), std::string::npos) << said;
    if (!c.timesOut) {
        EXPECT_EQ(OwedReplyCount(1), 0) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(UnitCommands, LateReplyTest,
                         ::testing::Values(LateReplyCase{"NoReplyTimeout", "LA4 111", 0, 0, false, 154, true},
                                           LateReplyCase{"ShortReplyTimeout", "LA4 111", 4000, 0, false, 154, true},
                                           // Late SD2 reply 2 s after the LA4 came, the LA4's own 3.6 s after
                                           // that: past its 4 s, before a bound begun anew at the late reply
                                           // would end.
                                           LateReplyCase{"TheBoundOfTheFirstRead", "LA4 111", 4000, 3600, true, 0, true},
                                           LateReplyCase{"StatusNotKnown", "XYZ 1", 4000, 0, false, 0, true}),
                         [](const ::testing::TestParamInfo<LateReplyCase>& info) { return info.param.name; });

TEST_F(UnitCommandTest, ReadoutKeywordsRunTheRealRoutines) {
    sim.setResponder(sim::Responder{});  // the units' own OP tables and valves
    Routing.CmdDestList += "OP7LA1";
    Routing.CmdDestRoute[11] = Routing.CmdDestRoute[12] = kRouteTcp;
    SystemSetup.BasePath = Path("");
    Defaults.ConsoleEcho = true;

    Run("EXPECTED-OP1-OUTPUT ON 0.01 2.5 5 7.5 0 0");
    EXPECT_TRUE(CalReadouts.Op1ExpectedEnabled);
    console.SetText("");
    Run("OP1 111 1 1-2");
    EXPECT_EQ(Log(0), (std::vector<std::string>{"OP1 111 1 1-2;"}));
    // The unit's table is 2.5 c + r / 1000: port 1 lies within 0.01, and so
    // (boundary included) would a value 0.01 off; port 2 does too.
    EXPECT_EQ(console.Text(),
              "OP1 111 1 1-2\r\n"
              "volts:  111 1 1 2.501000      5.001000      7.501000      0.000000      0.000000     \r\n"
              "volts:  111 1 2 2.502000      5.002000      7.502000      0.000000      0.000000     \r\n");
    EXPECT_TRUE(std::filesystem::exists(Path("lastcal.dat")));

    Run("OP7 111");
    EXPECT_EQ(console.Text().substr(0, 49), " OP7 PCU S-100_table -- rows and cols =  4    1\r\n");

    console.SetText("");
    sim.setValve(1, 2, 1);
    Run("READ-VALVE-POS 112 2");
    EXPECT_EQ(console.Text(), "For : crs = 112, scanner = 2, Valve is in  RUNPOS \r\n");

    console.SetText("");
    Run("SET-OVEN warm");
    EXPECT_EQ(console.Text(), "WARM\r\n SET-OVEN : the set point is not a number : WARM\r\n");
    Defaults.ConsoleEcho = false;
    CalReadouts.reset();
}

}  // namespace
}  // namespace trelwin::macrotest
