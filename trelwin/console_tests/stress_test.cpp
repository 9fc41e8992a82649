// The repeated command checks, the stress tests and the packet logs against
// the simulated unit: its scan sets, streams and faults are unit settings,
// the repeating runs shortened through their settings.
#include "sim/unit/faults.h"
#include "sim/unit/simulator.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/span_procedures.h"
#include "trelwin/console_tests/speed_procedures.h"
#include "trelwin/console_tests/stress_procedures.h"
#include "trelwin/link/setup_file.h"
#include "platform/runtime/cnumbers.h"

#include <gtest/gtest.h>
#include <fstream>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <functional>

namespace trelwin::fwtesting {
namespace {

// The unit of these checks: scanners of 32 and 64 ports at positions 1 and 2,
// as the stress tests' own set-up defines them.
sim::UnitConfig StressUnit() {
    sim::UnitConfig c;
    c.scanners = {0, 32, 64};
    return c;
}

// The reply time-outs a run is tried with: the program's default (none) and
// a short one.
constexpr uint32_t kTimeouts[] = {0, 300};

class StressTest : public FirmwareBench {
protected:
    void SetUp() override {
        FirmwareBench::SetUp();
        Routing.CmdDestList += "SC2CA3PC1PC2PC4SP0SHOCA1CV0cv0LA3";
        for (std::size_t i = 1; i <= Routing.CmdDestList.size() / 3; ++i) Routing.CmdDestRoute[i] = kRouteTcp;
        Stress.reset();
        RawSpan.reset();
        SpeedCheck.reset();
        Defaults.PerfFrequency = clock_.perfFrequency();
        ConsoleClear();
    }
    void TearDown() override {
        ClearWaitRequests();
        Stress.reset();
        SpeedCheck.reset();
        Defaults.reset();
        TextLogs.reset();
        FirmwareBench::TearDown();
        sim.stop();
    }
    void StartUnit(sim::UnitConfig c = StressUnit()) {
        sim.addUnit(std::move(c));
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    // Commands the unit received that start with text.
    std::size_t Sent(const std::string& text) const {
        const auto log = sim.commandLog(0);
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(text, 0) == 0; }));
    }
    static std::string ConsoleText() { return Console().Text(); }
};

// Runs where the test waits on the unit, with each reply time-out.
class StressWait : public StressTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        StressTest::SetUp();
        Link.ReplyTimeoutMs = GetParam();
    }
};

TEST_F(StressTest, CmdTestStopsAtTheFirstMismatchAndLeavesLoggingAsItWas) {
    sim::UnitConfig c = StressUnit();
    c.refusesNth = {{"SC2", 3}};
    StartUnit(c);
    CreateStartupLogs(folder_);
    Run("CMD-TEST 182 4 SC2 102 0");
    EXPECT_EQ(ConsoleText(), " 3\r\n TEST STOPPED at  3 trips with with RC =  182 and RT =  128\r\n");
    EXPECT_EQ(Sent("SC2 102 0"), 3u);
    EXPECT_EQ(host.StatusText(), "SC2 102 0");
    EXPECT_FALSE(TextLogs.LogEnabled);

    // Logging that was on stays on.
    SetLogging("ON");
    Run("CMD-TEST 182 4 SC2 102 0");
    EXPECT_TRUE(TextLogs.LogEnabled);
    EXPECT_NE(ConsoleText().find(" TEST STOPPED at  100 trips with with RC =  182 and RT =  4\r\n"),
              std::string::npos);
    EXPECT_EQ(Sent("SC2 102 0"), 103u);
    SetLogging("OFF");
}

TEST_F(StressTest, CmdTestWithoutACommandEndsAtTheCommandThatWasNotSent) {
    StartUnit();
    // The empty command goes nowhere: no reply can come, and no earlier one is
    // judged in its place.
    EXPECT_THROW(Run("CMD-TEST"), CommandNotSent);
    EXPECT_NE(ConsoleText().find(" Not sent, no route for this command:  ;"), std::string::npos) << ConsoleText();
    EXPECT_EQ(ConsoleText().find(" TEST STOPPED at "), std::string::npos);
}

// A code or type word that is not a number expects 0. The unit acknowledges
// CA3 with code 0 and type 4, so a run that expects code 0 goes its 100 trips;
// a run that expects type 0 goes on through replies of type 0 (a faulty
// unit's, scripted) and ends at the unit's own SC2 acknowledgement (182, 4),
// or at once when the first reply is that acknowledgement.
struct WordsCase {
    const char* line;
    const char* command;  // what the status box shows
    int faulty;  // replies of type 0 and code 128 before the unit's own
    const char* end;
    std::size_t sent;
};

class CmdTestWords : public StressTest, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(CmdTestWords, WithoutNumbersExpectCodeAndTypeZero) {
    const WordsCase& c = GetParam();
    StartUnit();
    for (int i = 0; i < c.faulty; ++i) sim.scriptReply(0, {sim::Action::send(sim::faults::UnknownType(128))});
    Run(c.line);
    const std::string said = ConsoleText();
    EXPECT_EQ(said.substr(said.find("\r\n")), std::string("\r\n") + c.end + "\r\n");
    EXPECT_EQ(sim.commandLog(0).size(), c.sent);
    EXPECT_EQ(host.StatusText(), c.command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdTestWords,
    ::testing::Values(WordsCase{"CMD-TEST RC 4 CA3 1", "CA3 1", 0,
                                " TEST STOPPED at  100 trips with with RC =  0 and RT =  4", 100},
                      WordsCase{"CMD-TEST 128 RT SC2 102 0", "SC2 102 0", 3,
                                " TEST STOPPED at  4 trips with with RC =  182 and RT =  4", 4},
                      WordsCase{"CMD-TEST 182 RT SC2 102 0", "SC2 102 0", 0,
                                " TEST STOPPED at  1 trips with with RC =  182 and RT =  4", 1}));

// The SC2 cycle reads exactly one packet after "AD2 2 1" and three after
// "AD2 3 1" (set 3 is in format 3: the excitation, temperature and frame
// packets): a unit whose acquisitions of a given frame count end without an
// end reply, so that every packet is read where the test expects it.
sim::UnitConfig Sc2Unit(int refusedSc2) {
    sim::UnitConfig c = StressUnit();
    c.sendsEndReply = false;
    if (refusedSc2 > 0) c.refusesNth = {{"SC2", refusedSc2}};
    return c;
}

TEST_P(StressWait, OneInjectedSc2FaultGivesExactlyOneLine) {
    StartUnit(Sc2Unit(11));  // the fifth checked SC2 of the second cycle
    Stress.TortureCycles = 3;
    Run("SC2-TEST");
    const auto lines = SplitLines(Read("SC2-TT"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error spot 5: rc =  182 rt =  128 cycle count =  2   ", 0), 0u) << lines[0];
    EXPECT_EQ(ConsoleText(), lines[0] + "\r\n");
    EXPECT_EQ(Sent("SC2"), 18u);
    EXPECT_EQ(Sent("AD0"), 3u);
    EXPECT_EQ(Sent("SD"), 9u);
    EXPECT_EQ(host.StatusText(), " cycle count =  3");
}

// A unit that answers every SC2 with 182 and type 4 adds nothing to SC2-TT,
// whether its acquisitions end with their end reply or not: what the cycle
// does not read is taken before the next command.
class Sc2EndReplies : public StressTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Sc2EndReplies, AUnitThatAcknowledgesEverySc2LeavesAnEmptyResultFile) {
    sim::UnitConfig c = Sc2Unit(0);
    c.sendsEndReply = GetParam();
    StartUnit(c);
    Stress.TortureCycles = 2;
    ConsoleReplace("before\r\n");
    Run("SC2-TEST");
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/SC2-TT"));
    EXPECT_EQ(Read("SC2-TT"), "");
    // The console keeps what it showed; end replies left unread are drained
    // before the next command, which the link notes there.
    if (!GetParam()) {
        EXPECT_EQ(ConsoleText(), "before\r\n");
    }
    EXPECT_EQ(ConsoleText().find("Error spot"), std::string::npos) << ConsoleText();
    EXPECT_EQ(Sent("SC2"), 12u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithout, Sc2EndReplies, ::testing::Bool());

TEST_F(StressTest, Ca3TestRecordsEveryCycleAndMarksAWrongType) {
    sim::UnitConfig c = StressUnit();
    c.refusesNth = {{"CA3", 2}};
    StartUnit(c);
    Stress.TortureCycles = 2;
    Write("CA3-TT", "old\r\n");
    Run("CA3-TEST");
    const auto lines = SplitLines(Read("CA3-TT"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "old");
    EXPECT_EQ(lines[1].rfind(" 1  ", 0), 0u);
    EXPECT_EQ(lines[2].rfind(" 2  ", 0), 0u);
    // The second cycle's console: its date and time, the refused CA3 marked once.
    const std::string said = ConsoleText();
    EXPECT_NE(said.find("CA3 1\r\n **** Error **** \r\n"), std::string::npos) << said;
    EXPECT_EQ(said.find(" **** Error **** "), said.rfind(" **** Error **** ")) << said;
    EXPECT_EQ(Sent("CA3 1"), 2u);
    EXPECT_EQ(Sent("PC2 213"), 1u);
}

// The set-up of CA3-TEST is accepted by the unit: no step is marked.
TEST_F(StressTest, Ca3TestSetUpIsAcceptedStepByStep) {
    StartUnit();
    Stress.TortureCycles = 1;
    Run("CA3-TEST");
    EXPECT_EQ(ConsoleText().find(" **** Error **** "), std::string::npos) << ConsoleText();
    EXPECT_EQ(SplitLines(Read("CA3-TT")).size(), 1u);
    EXPECT_EQ(sim.state(0).defined[1], 32);
    EXPECT_EQ(sim.state(0).defined[2], 64);
}

// Scan set 1 of the unit: twelve frames of eight ports, raw 16-bit values
// behind the excitation and temperature packets.
sim::UnitConfig PsuUnit() {
    sim::UnitConfig c = StressUnit();
    c.startDefinitions = {"SD2 111 1 1 0 12 0 FREE PAM 1 ;", "SD3 111 1 101-108 ;"};
    return c;
}

TEST_P(StressWait, PsuTestLogsEveryPacketIntoAFolderItCreates) {
    StartUnit(PsuUnit());
    Stress.PsuLogFolder = folder_ + "/psu/logs/";
    Run("PSU-TEST");
    const auto lines = SplitLines(Read("psu/logs/PSU_test.txt"));
    // The start line, the excitation and temperature packets, 12 frames, the end reply.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_NE(lines[0].find(" start of PSU test"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("rt = 17 rc =  251 crs =  111 len =", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("rt = 16 rc =  251 crs =  111 len =", 0), 0u) << lines[2];
    // A frame: the 24-byte head and eight 16-bit values.
    for (int n = 3; n <= 14; ++n)
        EXPECT_EQ(lines[static_cast<std::size_t>(n)],
                  "rt = 16 rc =  250 crs =  111 len = 40 total-cnt = " + std::to_string(n));
    EXPECT_EQ(lines[15], "rt = 4 rc =  102 crs =  0 len = 8 total-cnt = 15");
    EXPECT_EQ(ConsoleText(), "PSU Test ended\r\n");
}

// The folder the setting names with a drive lies under the program folder,
// found whatever its letter case; one that cannot be made is a failure on the console.
TEST_F(StressTest, PsuTestFolderLiesUnderTheProgramFolder) {
    StartUnit(PsuUnit());
    std::filesystem::create_directories(folder_ + "/data-test");
    const char* home = std::getenv("TRELWIN_HOME");
    const std::string kept = home ? home : "";
    setenv("TRELWIN_HOME", folder_.c_str(), 1);
    Run("PSU-TEST");
    EXPECT_EQ(SplitLines(Read("data-test/PSU_test.txt")).size(), 16u);
    // A file where the folder should be.
    Stress.PsuLogFolder = "C:\\Blocked\\";
    std::ofstream(folder_ + "/Blocked") << "x";
    ConsoleClear();
    Run("PSU-TEST");
    EXPECT_NE(ConsoleText().find(" PSU Test FAILED: the log "), std::string::npos) << ConsoleText();
    if (home) setenv("TRELWIN_HOME", kept.c_str(), 1);
    else unsetenv("TRELWIN_HOME");
}

TEST_F(StressTest, PsuTestCountsPast32767Packets) {
    // One port in engineering units: only frames, then the end reply.
    sim::UnitConfig c = StressUnit();
    c.startDefinitions = {"SD2 111 1 1 0 32800 0 FREE PAM 2 ;", "SD3 111 1 101 ;"};
    StartUnit(c);
    Stress.PsuLogFolder = folder_;
    Run("PSU-TEST");
    const auto lines = SplitLines(Read("PSU_test.txt"));
    ASSERT_EQ(lines.size(), 32802u);
    EXPECT_NE(lines[32768].find(" total-cnt = 32768"), std::string::npos) << lines[32768];
    EXPECT_EQ(lines.back(), "rt = 4 rc =  102 crs =  0 len = 8 total-cnt = 32801");
}

TEST_F(StressTest, XjTestWritesFilesUpTo499ThenStopsAndDrains) {
    // Scan set 2: one port, raw, more frames than 499 files of 11 take.
    sim::UnitConfig c = StressUnit();
    c.startDefinitions = {"SD2 111 2 1 0 6000 0 FREE PAM 1 ;", "SD3 111 2 101 ;"};
    StartUnit(c);
    Write("XJ_TEST_003.csv", "old line\r\n");
    Run("XJ-TEST 10");
    // The fields after the arrival time: byte 0, byte 1, byte 11, byte 10 (the
    // last digit of the address), the line in the file, the frame number.
    auto fields = [](const std::string& l) { return l.substr(l.find(" , ")); };
    const auto first = SplitLines(Read("XJ_TEST_001.csv"));
    ASSERT_EQ(first.size(), 11u);
    EXPECT_EQ(fields(first[0]), " ,  251 ,  17 ,  13 ,  1 ,  1 ,  0");  // the excitation packet, the reply to AD2
    EXPECT_EQ(fields(first[1]), " ,  251 ,  16 ,  11 ,  1 ,  2 ,  1");  // the temperatures
    EXPECT_EQ(fields(first[2]), " ,  250 ,  16 ,  10 ,  1 ,  3 ,  1");  // frame 1
    char name[32];
    for (int n : {3, 250, 499}) {
        std::snprintf(name, sizeof name, "XJ_TEST_%03d.csv", n);
        const auto lines = SplitLines(Read(name));
        ASSERT_EQ(lines.size(), 11u) << name;
        // Packet 11 n of the stream is frame 11 n - 2.
        EXPECT_EQ(fields(lines[10]), " ,  250 ,  16 ,  10 ,  1 ,  11 ,  " + std::to_string(11 * n - 2)) << name;
        EXPECT_EQ(fields(lines[0]), " ,  250 ,  16 ,  10 ,  1 ,  1 ,  " + std::to_string(11 * n - 12)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/XJ_TEST_500.csv"));
    EXPECT_EQ(Read("XJ_TEST_500.csv"), "");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/XJ_TEST_501.csv"));
    EXPECT_EQ(ConsoleText(), " Orvan Test, cycle =  500\r\n");
    EXPECT_EQ(Sent("AD0"), 1u);
    EXPECT_FALSE(sim.state(0).scanning);
    EXPECT_FALSE(BX_data_waiting(1));
}

TEST_F(StressTest, EndlessLoopRunsItsCountAndStopsOnStop) {
    StartUnit();
    Stress.EndlessCycles = 3;
    Run("ENDLESS-OD0-AD1-OD1 5");
    EXPECT_EQ(ConsoleText(), " test point  3");
    // 5 is no set: the loop takes set 2.
    EXPECT_EQ(Sent("AD1  2;"), 3u);
    EXPECT_EQ(Sent("OD1;"), 3u);

    Stress.EndlessCycles = 0;
    RequestStop();
    EXPECT_THROW(Run("ENDLESS-OD0-AD1-OD1"), FunctionAborted);
}

TEST_P(StressWait, ShowAd2BugListsPacketsUpToTheCompletion) {
    sim::UnitConfig c = StressUnit();
    c.endReplyFirst = true;
    StartUnit(c);
    // The line goes to the unit before the listing begins; this unit leaves
    // it unanswered, so that the listing starts with the acquisition.
    sim.scriptReply(0, {});
    Run("SHOW_AD2_BUG");
    const auto lines = SplitLines(ConsoleText());
    ASSERT_EQ(lines.size(), 1u) << ConsoleText();
    EXPECT_EQ(lines[0], "Packet  1   GBR =  8 pkt code =  102");
}

TEST_F(StressTest, Sp0TestShowsStartAndEndTimes) {
    StartUnit();
    Stress.Sp0Repetitions = 50;
    Run("SP0-TEST");
    const auto lines = SplitLines(ConsoleText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(" 60-K SP0 start time = ", 0), 0u);
    EXPECT_EQ(lines[1].rfind(" 60-K SP0 end time = ", 0), 0u);
    EXPECT_EQ(Sent("SP0 ;"), 50u);
}

// Scan set 2 of eight ports, port 10c reading 1000 + c - 1 raw counts and a
// noise of the given counts (so a channel's span is twice that).
sim::UnitConfig SpanUnit(double noise) {
    sim::UnitConfig c = StressUnit();
    c.startDefinitions = {"SD3 111 2 101-108 ;"};
    for (int p = 1; p <= 8; ++p) {
        c.rawCounts[100 + p] = 1000 + p - 1;
        c.noise[100 + p] = noise;
    }
    return c;
}

class RawSpanTest : public StressTest {
protected:
    // RAWSPANTEST against one unit, 111 on slot 1; floatOutput: the unit
    // sends its values as floats (OD9 19).
    void RunSpanOn(sim::UnitConfig c, bool floatOutput = false) {
        StartUnit(std::move(c));
        auto& r = SystemSetup.DeviceTable[1];
        r[kDevType] = kDeviceOstrel;
        r[kDevCrs] = 111;
        r[kDevSlot] = 1;
        SystemSetup.DeviceCount = 1;
        if (floatOutput) {
            Run("OD9 19");
            ConsoleClear();
        }
        Run("RAWSPANTEST");
    }
};

// Packet Count: after the excitation packet (the reply to "AD2 2;") the
// temperature packet, 1025 frames and the end reply.
TEST_F(RawSpanTest, ASpanEqualToTheToleranceIsGood) {
    RawSpan.RawSpanTolerance = 8;
    RunSpanOn(SpanUnit(4));
    EXPECT_EQ(ConsoleText(),
              "DEV  1  RawSpanTest PASSED - worst span =  8 & max and min =  1004 996   Packet Count =  1027\r\n"
              "            ( master passed =  1   failed  0  )\r\n");
    const auto lines = SplitLines(Read("RawSpan.Txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(10, 4), "    ");
    EXPECT_EQ(lines[0].substr(28), "DEV  1  RawSpanTest PASSED - worst span =  8 & max and min =  1004 996   Packet Count =  1027");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/RawSpanFailed.Txt"));
    EXPECT_EQ(Sent("SD2  111  2  ( 1  0 )  (  1025  0 ) FREE PAM 1;"), 1u);
}

TEST_F(RawSpanTest, OneCountAboveTheToleranceFailsAndListsTheRawValues) {
    RawSpan.RawSpanTolerance = 7;
    RunSpanOn(SpanUnit(4));
    EXPECT_EQ(ConsoleText(),
              "DEV  1  RawSpanTest FAILED - worst span =  8 N-Good  0 N-Bad =  8 & max and min =  1004 996   "
              "Packet Count =  1027\r\n            ( master passed =  0   failed  1  )\r\n");
    const auto record = SplitLines(Read("RawSpan.Txt"));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].substr(84), "   N-Good =  0 N-Bad =  8 & max and min =  1004 996   Packet Count =  1027");
    const auto raw = SplitLines(Read("RawSpanFailed.Txt"));
    ASSERT_EQ(raw.size(), 1003u);
    // The first stored scan is the sixth frame, an even one: below by the noise.
    EXPECT_EQ(raw[0].substr(22, 16), "    996     997 ");
    EXPECT_EQ(raw[1].substr(22, 16), "   1004    1005 ");
    EXPECT_EQ(raw[999].size(), 22u + 8 * 8);
    EXPECT_EQ(raw[1000], "");
}

class RawSpanWait : public RawSpanTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        RawSpanTest::SetUp();
        Link.ReplyTimeoutMs = GetParam();
    }
};

// A unit that sends no frame at all.
TEST_P(RawSpanWait, ASilentUnitFails) {
    RawSpan.RawSpanTolerance = 50;
    sim::UnitConfig c = SpanUnit(0);
    c.framesBeforeEnd = 0;
    RunSpanOn(c);
    EXPECT_NE(ConsoleText().find("DEV  1  RawSpanTest FAILED - worst span =  0 N-Good  0 N-Bad =  1"),
              std::string::npos)
        << ConsoleText();
    EXPECT_EQ(RawSpan.RawSpanFailCount, 1);
    EXPECT_EQ(RawSpan.RawSpanPassCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, RawSpanWait, ::testing::ValuesIn(kTimeouts));

// Values that are not numbers are no span of 0: the unit fails, and the ADC
// code count leaves them out of its file and its histogram.
// Each channel counts once, as good or bad: the four channels that sent
// values that are not numbers are the bad ones.
TEST_P(RawSpanWait, AValueThatIsNotANumberFailsItsChannelOnce) {
    sim::UnitConfig c = SpanUnit(0);
    for (int p = 2; p <= 8; p += 2) c.pressureOffsets[100 + p] = std::nan("");
    RawSpan.RawSpanTolerance = 50;
    RunSpanOn(c, true);
    EXPECT_NE(ConsoleText().find("DEV  1  RawSpanTest FAILED - worst span =  0 N-Good  4 N-Bad =  4 & max and min = "),
              std::string::npos)
        << ConsoleText();
    EXPECT_EQ(RawSpan.RawSpanFailCount, 1);
    EXPECT_EQ(RawSpan.RawSpanPassCount, 0);
    const auto record = SplitLines(Read("RawSpan.Txt"));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_NE(record[0].find("RawSpanTest FAILED - worst span =  0"), std::string::npos) << record[0];
    EXPECT_NE(record[0].find("   N-Good =  4 N-Bad =  4 & max and min = "), std::string::npos) << record[0];
}

// The widest values a channel can hold give the widest span, not a negative one.
TEST_F(RawSpanTest, TheWidestValuesFailTheUnit) {
    sim::UnitConfig c = SpanUnit(0);
    for (int p = 1; p <= 8; ++p) c.waves[100 + p] = {3e9, 4};  // 0, +3e9, 0, -3e9 frame after frame
    RawSpan.RawSpanTolerance = 50;
    RunSpanOn(c, true);
    EXPECT_NE(ConsoleText().find("RawSpanTest FAILED - worst span =  2147483647"), std::string::npos) << ConsoleText();
}

// The 64 ports of scanner 1 (ADC-CODES scans 101-164) reading offsets[i % n]
// in engineering units, or raw counts when raw is set.
sim::UnitConfig CodesUnit(const std::vector<double>& values, bool raw) {
    sim::UnitConfig c = StressUnit();
    c.scanners = {0, 64};
    for (int i = 0; i < 64; ++i) {
        const double v = values[static_cast<std::size_t>(i) % values.size()];
        if (raw) c.rawCounts[101 + i] = v;
        else c.pressureOffsets[101 + i] = v;
    }
    return c;
}

TEST_F(StressTest, AdcCodesLeavesOutValuesThatAreNotNumbers) {
    StartUnit(CodesUnit({32760, std::nan("")}, false));
    Run("OD9 19");
    // Three frames: the excitation and temperature packets and two frames are
    // passed over, the third is kept.
    Run("ADC-CODES 213 0 0 1 3");
    std::string line;
    for (int i = 0; i < 32; ++i) line += " 32760 ,,";
    EXPECT_EQ(SplitLines(Read("rawadc.csv")), std::vector<std::string>{line});
    // Only code 32760 was counted: no value became code 0.
    const auto counts = SplitLines(Read("codescount.csv"));
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0], " 32760 , 32 ");
    EXPECT_NE(ConsoleText().find(" values that are not numbers left out:  32"), std::string::npos) << ConsoleText();
}

TEST_F(StressTest, RawSpanToleranceAndClearing) {
    StartUnit();
    for (const auto& [line, tolerance] : std::vector<std::pair<std::string, int>>{
             {"RAWSPANTOLERANCE", 50}, {"RAWSPANTOLERANCE 75", 75}, {"RAWSPANTOLERANCE X", 0},
             {"RAWSPANTOLERANCE 40.5", 40}}) {
        Run(line);
        EXPECT_EQ(RawSpan.RawSpanTolerance, tolerance) << line;
    }
    EXPECT_NE(ConsoleText().find("  MASTER RAW TOLERANCE SET AT  40"), std::string::npos);
    RawSpan.RawSpanPassCount = 3;
    RawSpan.RawSpanFailCount = 2;
    Run("RAWSPANCLEAR");
    EXPECT_EQ(RawSpan.RawSpanPassCount, 0);
    EXPECT_EQ(RawSpan.RawSpanFailCount, 0);
    for (const char* name : {"RawSpan.Txt", "RawSpanFailed.Txt"}) {
        const auto lines = SplitLines(Read(name));
        ASSERT_EQ(lines.size(), 25u) << name;
        EXPECT_EQ(lines[22].rfind("  MASTER RAW SPAN COUNTERS CLEARED - on   ", 0), 0u) << name;
    }
}

TEST_F(StressTest, AdcCodesCountsEveryCodeOverThePressureSweep) {
    StartUnit(CodesUnit({32760, 32770}, true));
    // Five frames at each of the pressures 0, 5 and 10: three kept each time,
    // 32 ports of each code in every frame.
    Run("ADC-CODES 213 0 10 5 5");
    ExpectGolden(Read("codescount.csv"), "codescount_32760_32770.csv");
    const auto raw = SplitLines(Read("rawadc.csv"));
    ASSERT_EQ(raw.size(), 9u);
    std::string line;
    for (int i = 0; i < 32; ++i) line += " 32760 , 32770 ,";
    EXPECT_EQ(raw[0], line);
    EXPECT_EQ(ConsoleText(), " ADC-Codes -- all done.");
    EXPECT_EQ(Sent("CA1  213 "), 4u);  // three pressures and back to 0
    EXPECT_EQ(Sent("SD2 111 2    1   0   5  4  free pam 1 ;"), 1u);
}

TEST_F(StressTest, AdcCodesOutsideTheHistogramAreCountedApart) {
    StartUnit(CodesUnit({-5, 70000, 0}, false));
    Run("OD9 19");
    Run("ADC-CODES 213 0 0 1 3");
    const auto counts = SplitLines(Read("codescount.csv"));
    ASSERT_EQ(counts.size(), 65001u);
    EXPECT_EQ(counts[0], "  , 21 ");  // ports 103, 106 ... 163 read 0
    EXPECT_EQ(counts[1], " 1 , 0 ");
    std::string line;
    for (int i = 0; i < 21; ++i) line += "- 5 , 70000 ,  ,";
    EXPECT_EQ(SplitLines(Read("rawadc.csv")), std::vector<std::string>{line + "- 5 ,"});
}

TEST_F(StressTest, AdcCodesRefusesAStepOfZero) {
    StartUnit();
    Run("ADC-CODES 213 0 10 0");
    EXPECT_EQ(Read("rawadc.csv"), "");
    EXPECT_EQ(SplitLines(Read("codescount.csv")).size(), 65001u);
    EXPECT_EQ(Sent("AD2"), 0u);
}

// Two calibration units read side by side: the setting unit 111 a thousandth
// above the pressure, the reading unit 113 three, each reading alternately
// below and above by 0.00002, the first below.
sim::UnitConfig CompareUnit() {
    sim::UnitConfig c = StressUnit();
    sim::PressureModelConfig p;
    p.calUnits = {111, 113};
    p.readingOffsets = {{111, 0.001}, {113, 0.003}};
    p.readingNoise = 0.00002;
    c.pressure = p;
    return c;
}

TEST_F(StressTest, Pcucomp6SweepsTheStepsAndWritesTwentyRecordsEach) {
    StartUnit(CompareUnit());
    Run("PCUCOMP6 111 113 0 10 5");
    const auto lines = SplitLines(Read("PCUcomp6.dat"));
    ASSERT_EQ(lines.size(), 60u);
    EXPECT_EQ(lines[0].substr(22), " .00098   .00302  ");
    EXPECT_EQ(lines[20].substr(22), " 5.00098   5.00302  ");
    EXPECT_EQ(lines[59].substr(22), " 10.00098   10.00302  ");
    EXPECT_EQ(Sent("LA3 "), 120u);
    EXPECT_EQ(Sent("CA1 "), 3u);
    EXPECT_EQ(ConsoleText(), " PCUCOMP6 -- all done.");
}

TEST_F(StressTest, Pcucomp6RefusesAStepOfZero) {
    StartUnit(CompareUnit());
    Run("PCUCOMP6 111 113 0 10 0");
    EXPECT_EQ(Read("PCUcomp6.dat"), "");
    EXPECT_EQ(Sent("LA3"), 0u);
}

TEST_F(StressTest, MensorPcucomp7NumbersItsReadings) {
    StartUnit(CompareUnit());
    Run("MENSOR-PCUCOMP7 111 113 14.7 45");
    const auto lines = SplitLines(Read("PCUcomp7.dat"));
    ASSERT_EQ(lines.size(), 45u);
    EXPECT_EQ(lines[0].substr(22), " 1   14.70098   14.70302  ");
    EXPECT_EQ(lines[44].substr(22, 5), " 45  ");
    EXPECT_EQ(ConsoleText(), " Mensor_PCUCOMP7 -- all done.");
}

INSTANTIATE_TEST_SUITE_P(Timeouts, StressWait, ::testing::ValuesIn(kTimeouts));

// The speed checks against the simulated unit with eight scanners of 64
// ports, its streams paced on the test's clock: a unit reads 40,000 ports a
// second, and its hardware trigger gives 1000 frames a second. The clock
// moves on at every wait of the host, as time does while it waits for a
// stream.
class SpeedCheckTest : public StressTest {
protected:
    static constexpr double kPortsPerSecond = 40000.0;
    static constexpr double kTriggerHz = 1000.0;
    void StartThroughput(bool endReplyFirst = false) {
        sys::setClock(&paced_);
        Defaults.PerfFrequency = paced_.perfFrequency();
        sim::UnitConfig c;
        c.scanners = {0, 64, 64, 64, 64, 64, 64, 64, 64};
        c.hardwareTriggerHz = kTriggerHz;
        c.endReplyFirst = endReplyFirst;
        sim.addUnit(c);
        sim.setClock([this] { return paced_.now(); });
        ASSERT_TRUE(sim.start()) << sim.error();
        // Each wait of the host lasts until the unit has sent what fell due
        // by the time the clock shows, not a moment of real time a busy
        // machine may give the unit's thread none of: the rate is the
        // unit's, on the test's clock.
        paced_.setPeer(&sim, [this] { return sim.doneOnTestClock(); }, [this] { return sim.nextSendOnTestClock(); });
        Connect(1, 0);
        auto& r = SystemSetup.DeviceTable[1];
        r[kDevType] = kDeviceOstrel;
        r[kDevCrs] = 111;
        r[kDevSlot] = 1;
        SystemSetup.DeviceCount = 1;
    }
    static double Field(const std::string& row, int index) {
        std::size_t from = 0;
        for (int i = 0; i < index; ++i) from = row.find(", ", from) + 2;
        return rt::CAtof(row.c_str() + from);
    }
    // The rows without their date and time, and with the rate taken out and
    // checked against the unit's: a frame of the ports scanned, or a trigger
    // pulse when that is slower (trigger 2). The host counts from its send
    // and reads the end a wait late, so the rate lies a little below.
    std::string Rows(const std::string& name, int rateField, int triggerField, int portsField, int scanners) {
        std::string out;
        for (std::string l : SplitLines(Read(name))) {
            const auto at = l.find(" , ", l.size() > 24 ? l.size() - 24 : 0);
            if (at != std::string::npos && l.rfind(" ", 0) == 0) {
                l = l.substr(0, at);
                std::size_t from = 0;
                for (int i = 0; i < rateField; ++i) from = l.find(", ", from) + 2;
                const std::size_t to = l.find(" , ", from);
                const double rate = rt::CAtof(l.substr(from, to + 1 - from).c_str());
                const int ports = static_cast<int>(Field(l, portsField)) * (scanners ? scanners : static_cast<int>(Field(l, portsField + 1)));
                double expected = kPortsPerSecond / ports;
                if (Field(l, triggerField) == 2) expected = std::min(expected, kTriggerHz);
                EXPECT_LE(rate, expected * 1.001) << l;
                EXPECT_GE(rate, expected * 0.8) << l;
                l.replace(from, to + 1 - from, " RATE ");
            }
            out += l + "\n";
        }
        return out;
    }
    void TearDown() override {
        paced_.setPeer(&sim, {});
        StressTest::TearDown();
    }
    sys::PacedClock paced_{std::chrono::microseconds(500)};
};

TEST_F(SpeedCheckTest, SampledConfigurationsGiveTheirRowsAndMarks) {
    StartThroughput();
    SpeedCheck.Length2 = 200;
    SpeedCheck.EveryNth = 37;
    Run("SPEED-CHECK-2");
    ExpectGolden(Rows("SpeedCheck.csv", 6, 0, 4, 0), "speed_check_2_sampled.txt");
    EXPECT_EQ(host.consoleFrameShown, 1);
}

TEST_F(SpeedCheckTest, SpeedCheck3WritesAHeaderPerSet) {
    StartThroughput();
    SpeedCheck.Length3 = 300;
    SpeedCheck.EveryNth = 16;
    Run("SPEED-CHECK-3");
    ExpectGolden(Rows("SpeedCheck3.csv", 4, 1, 3, 8), "speed_check_3_sampled.txt");
}

TEST_F(SpeedCheckTest, AnEarlyCompletionIsCountedAndMarked) {
    StartThroughput(true);
    SpeedCheck.Length2 = 100;
    SpeedCheck.EveryNth = 1000;
    Run("SPEED-CHECK-2");
    const auto lines = SplitLines(Read("SpeedCheck.csv"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find(",  1,  1,  100,  2,  0,  CCCCCCC, "), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace trelwin::fwtesting
