// The repeated command checks, the stress tests and the packet logs against
// a simulated unit whose streams and failures the test sets, with the
// repeating runs shortened through their settings.
#include "sim/unit/stress_unit.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/span_procedures.h"
#include "trelwin/console_tests/speed_procedures.h"
#include "trelwin/console_tests/stress_procedures.h"
#include "trelwin/link/setup_file.h"

#include <gtest/gtest.h>
#include <fstream>
#include <cstdlib>
#include <algorithm>
#include <cmath>

namespace trelwin::fwtesting {
namespace {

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
        unit_.reset();
    }
    void StartUnit(sim::StressUnitConfig c = {}) {
        unit_ = std::make_unique<sim::StressUnit>(c);
        sim.addUnit();
        unit_->InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    static std::string ConsoleText() { return Console().Text(); }
    std::unique_ptr<sim::StressUnit> unit_;
};

TEST_F(StressTest, CmdTestStopsAtTheFirstMismatchAndLeavesLoggingAsItWas) {
    sim::StressUnitConfig c;
    c.failSc2At = 3;
    StartUnit(c);
    CreateStartupLogs(folder_);
    Run("CMD-TEST 182 4 SC2 102 0");
    EXPECT_EQ(ConsoleText(), " 3\r\n TEST STOPPED at  3 trips with with RC =  182 and RT =  128\r\n");
    EXPECT_EQ(unit_->Sc2Count(), 3);
    EXPECT_EQ(host.StatusText(), "SC2 102 0");
    EXPECT_FALSE(TextLogs.LogEnabled);

    // Logging that was on stays on.
    SetLogging("ON");
    Run("CMD-TEST 182 4 SC2 102 0");
    EXPECT_TRUE(TextLogs.LogEnabled);
    EXPECT_NE(ConsoleText().find(" TEST STOPPED at  100 trips with with RC =  182 and RT =  4\r\n"),
              std::string::npos);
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

// A code or type word that is not a number expects 0: three replies that
// carry 0 there (and the other number asked for) go on, the fourth (the
// unit's own SC2 reply, 182 and 4) ends the test.
TEST_F(StressTest, CmdTestWithoutNumbersExpectsCodeAndTypeZero) {
    struct Case {
        const char* line;
        sim::Bytes reply;
    };
    // A packet of an unknown type (0 here) decodes as code 128.
    const Case cases[] = {{"CMD-TEST RC 4 SC2 102 0", sim::MakeTextReply(4, 0, "", 0)},
                          {"CMD-TEST 128 RT SC2 102 0", sim::MakeTextReply(0, 0, "", 128)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        StartUnit();
        for (int i = 0; i < 3; ++i) sim.scriptReply(0, {sim::Action::send(c.reply)});
        Run(c.line);
        EXPECT_EQ(ConsoleText(), " 4\r\n TEST STOPPED at  4 trips with with RC =  182 and RT =  4\r\n");
        EXPECT_EQ(unit_->Sc2Count(), 1);
        EXPECT_EQ(host.StatusText(), "SC2 102 0");
    }
}

TEST_F(StressTest, OneInjectedSc2FaultGivesExactlyOneLine) {
    sim::StressUnitConfig c;
    c.failSc2At = 11;  // the fifth checked SC2 of the second cycle
    // "AD2 2 1" and "AD2 3 1" are read for exactly 1 and 3 replies.
    c.packets[2] = 0;
    c.packets[3] = 2;
    StartUnit(c);
    Stress.TortureCycles = 3;
    Run("SC2-TEST");
    const auto lines = SplitLines(Read("SC2-TT"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error spot 5: rc =  182 rt =  128 cycle count =  2   ", 0), 0u) << lines[0];
    EXPECT_EQ(ConsoleText(), lines[0] + "\r\n");
    EXPECT_EQ(unit_->Sc2Count(), 18);
    EXPECT_EQ(unit_->Ad0Count(), 3);
    EXPECT_EQ(host.StatusText(), " cycle count =  3");
}

TEST_F(StressTest, Ca3TestRecordsEveryCycleAndMarksAWrongType) {
    sim::StressUnitConfig c;
    c.failCa3At = 2;
    StartUnit(c);
    Stress.TortureCycles = 2;
    Write("CA3-TT", "old\r\n");
    Run("CA3-TEST");
    const auto lines = SplitLines(Read("CA3-TT"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "old");
    EXPECT_EQ(lines[1].rfind(" 1  ", 0), 0u);
    EXPECT_EQ(lines[2].rfind(" 2  ", 0), 0u);
    EXPECT_NE(ConsoleText().find("CA3 1\r\n **** Error **** \r\n"), std::string::npos) << ConsoleText();
}

TEST_F(StressTest, PsuTestLogsEveryPacketIntoAFolderItCreates) {
    StartUnit();
    Stress.PsuLogFolder = folder_ + "/psu/logs/";
    Run("PSU-TEST");
    const auto lines = SplitLines(Read("psu/logs/PSU_test.txt"));
    ASSERT_EQ(lines.size(), 14u);  // the start line, 12 data packets, the completion packet
    EXPECT_NE(lines[0].find(" start of PSU test"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("rt = 16 rc =  250 crs =  111 len =", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" total-cnt = 1"), std::string::npos);
    EXPECT_EQ(lines[13], "rt = 4 rc =  102 crs =  0 len = 8 total-cnt = 13");
    EXPECT_EQ(ConsoleText(), "PSU Test ended\r\n");
}

// The folder the setting names with a drive lies under the program folder,
// found whatever its letter case; one that cannot be made is a failure on the console.
TEST_F(StressTest, PsuTestFolderLiesUnderTheProgramFolder) {
    StartUnit();
    std::filesystem::create_directories(folder_ + "/data-test");
    const char* home = std::getenv("TRELWIN_HOME");
    const std::string kept = home ? home : "";
    setenv("TRELWIN_HOME", folder_.c_str(), 1);
    Run("PSU-TEST");
    EXPECT_EQ(SplitLines(Read("data-test/PSU_test.txt")).size(), 14u);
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
    sim::StressUnitConfig c;
    c.packets[1] = 32800;
    c.valuesPerPacket = 1;
    StartUnit(c);
    Stress.PsuLogFolder = folder_;
    Run("PSU-TEST");
    const auto lines = SplitLines(Read("PSU_test.txt"));
    ASSERT_EQ(lines.size(), 32802u);
    EXPECT_NE(lines[32768].find(" total-cnt = 32768"), std::string::npos) << lines[32768];
    EXPECT_EQ(lines.back(), "rt = 4 rc =  102 crs =  0 len = 8 total-cnt = 32801");
}

TEST_F(StressTest, XjTestWritesFilesUpTo499ThenStopsAndDrains) {
    sim::StressUnitConfig c;
    c.packets[2] = 499 * 11 + 40;
    StartUnit(c);
    Write("XJ_TEST_003.csv", "old line\r\n");
    Run("XJ-TEST 10");
    char name[32];
    for (int n : {1, 3, 250, 499}) {
        std::snprintf(name, sizeof name, "XJ_TEST_%03d.csv", n);
        const auto lines = SplitLines(Read(name));
        ASSERT_EQ(lines.size(), 11u) << name;
        EXPECT_NE(lines[10].find(",  11 , "), std::string::npos) << lines[10];
        EXPECT_NE(lines[0].find(" ,  250 ,  16 , "), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/XJ_TEST_500.csv"));
    EXPECT_EQ(Read("XJ_TEST_500.csv"), "");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/XJ_TEST_501.csv"));
    EXPECT_EQ(ConsoleText(), " Orvan Test, cycle =  500\r\n");
    EXPECT_EQ(unit_->Ad0Count(), 1);
    EXPECT_FALSE(BX_data_waiting(1));
}

TEST_F(StressTest, EndlessLoopRunsItsCountAndStopsOnStop) {
    StartUnit();
    Stress.EndlessCycles = 3;
    Run("ENDLESS-OD0-AD1-OD1 5");
    EXPECT_EQ(ConsoleText(), " test point  3");

    Stress.EndlessCycles = 0;
    RequestStop();
    EXPECT_THROW(Run("ENDLESS-OD0-AD1-OD1"), FunctionAborted);
}

TEST_F(StressTest, ShowAd2BugListsPacketsUpToTheCompletion) {
    sim::StressUnitConfig c;
    c.earlyDone = true;
    StartUnit(c);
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
}

class RawSpanTest : public StressTest {
protected:
    void RunSpan(int span, int packets) {
        sim::StressUnitConfig c;
        c.packets[2] = packets;
        c.valueSpan = span;
        RunSpanOn(c);
    }
    // RAWSPANTEST against one unit, 111 on slot 1, streaming as c says.
    void RunSpanOn(const sim::StressUnitConfig& c) {
        StartUnit(c);
        auto& r = SystemSetup.DeviceTable[1];
        r[kDevType] = kDeviceOstrel;
        r[kDevCrs] = 111;
        r[kDevSlot] = 1;
        SystemSetup.DeviceCount = 1;
        Run("RAWSPANTEST");
    }
};

TEST_F(RawSpanTest, ASpanEqualToTheToleranceIsGood) {
    RawSpan.RawSpanTolerance = 7;
    RunSpan(7, 1025);
    EXPECT_EQ(ConsoleText(),
              "DEV  1  RawSpanTest PASSED - worst span =  7 & max and min =  1007 1000   Packet Count =  1025\r\n"
              "            ( master passed =  1   failed  0  )\r\n");
    const auto lines = SplitLines(Read("RawSpan.Txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(10, 4), "    ");
    EXPECT_EQ(lines[0].substr(28), "DEV  1  RawSpanTest PASSED - worst span =  7 & max and min =  1007 1000   Packet Count =  1025");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/RawSpanFailed.Txt"));
}

TEST_F(RawSpanTest, OneCountAboveTheToleranceFailsAndListsTheRawValues) {
    RawSpan.RawSpanTolerance = 6;
    RunSpan(7, 1025);
    EXPECT_EQ(ConsoleText(),
              "DEV  1  RawSpanTest FAILED - worst span =  7 N-Good  0 N-Bad =  8 & max and min =  1007 1000   "
              "Packet Count =  1025\r\n            ( master passed =  0   failed  1  )\r\n");
    const auto record = SplitLines(Read("RawSpan.Txt"));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].substr(84), "   N-Good =  0 N-Bad =  8 & max and min =  1007 1000   Packet Count =  1025");
    const auto raw = SplitLines(Read("RawSpanFailed.Txt"));
    ASSERT_EQ(raw.size(), 1003u);
    EXPECT_EQ(raw[0].substr(22, 16), "   1000    1001 ");
    EXPECT_EQ(raw[999].size(), 22u + 8 * 8);
    EXPECT_EQ(raw[1000], "");
}

TEST_F(RawSpanTest, ASilentUnitFails) {
    RawSpan.RawSpanTolerance = 50;
    RunSpan(0, 0);
    EXPECT_NE(ConsoleText().find("DEV  1  RawSpanTest FAILED - worst span =  0 N-Good  0 N-Bad =  1"), std::string::npos)
        << ConsoleText();
    EXPECT_EQ(RawSpan.RawSpanFailCount, 1);
}

// Values that are not numbers are no span of 0: the unit fails, and the ADC
// code count leaves them out of its file and its histogram.
TEST_F(RawSpanTest, AValueThatIsNotANumberFailsTheUnit) {
    sim::StressUnitConfig c;
    c.packets[2] = 1025;
    c.codes = {1000, std::nan("")};
    c.dataType = sim::kTypeDataFloat;
    RawSpan.RawSpanTolerance = 50;
    RunSpanOn(c);
    EXPECT_NE(ConsoleText().find("RawSpanTest FAILED"), std::string::npos) << ConsoleText();
    EXPECT_EQ(RawSpan.RawSpanFailCount, 1);
    EXPECT_EQ(RawSpan.RawSpanPassCount, 0);
    const auto record = SplitLines(Read("RawSpan.Txt"));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_NE(record[0].find("RawSpanTest FAILED"), std::string::npos) << record[0];
}

// The widest values a channel can hold give the widest span, not a negative one.
TEST_F(RawSpanTest, TheWidestValuesFailTheUnit) {
    sim::StressUnitConfig c;
    c.packets[2] = 1025;
    c.codes = {3e9, -3e9, 0};  // eight values a packet: every channel sees all three
    c.dataType = sim::kTypeDataFloat;
    RawSpan.RawSpanTolerance = 50;
    RunSpanOn(c);
    EXPECT_NE(ConsoleText().find("RawSpanTest FAILED - worst span =  2147483647"), std::string::npos) << ConsoleText();
}

TEST_F(StressTest, AdcCodesLeavesOutValuesThatAreNotNumbers) {
    sim::StressUnitConfig c;
    c.codes = {32760, std::nan("")};
    c.dataType = sim::kTypeDataFloat;
    c.packets[2] = 4 + 1;
    c.valuesPerPacket = 2;
    StartUnit(c);
    Run("ADC-CODES 213 0 0 1");
    EXPECT_EQ(SplitLines(Read("rawadc.csv")), std::vector<std::string>{" 32760 ,,"});
    // Only code 32760 was counted: no value became code 0.
    const auto counts = SplitLines(Read("codescount.csv"));
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].find(" 32760 ,"), 0u) << counts[0];
    EXPECT_NE(ConsoleText().find(" values that are not numbers left out:  1"), std::string::npos) << ConsoleText();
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
    sim::StressUnitConfig c;
    c.codes = {32760, 32770};
    c.packets[2] = 4 + 3;  // four discarded, three kept per pressure
    c.valuesPerPacket = 4;
    StartUnit(c);
    Run("ADC-CODES 213 0 10 5 100");
    ExpectGolden(Read("codescount.csv"), "codescount_32760_32770.csv");
    const auto raw = SplitLines(Read("rawadc.csv"));
    ASSERT_EQ(raw.size(), 9u);
    EXPECT_EQ(raw[0], " 32760 , 32770 , 32760 , 32770 ,");
    EXPECT_EQ(ConsoleText(), " ADC-Codes -- all done.");
}

TEST_F(StressTest, AdcCodesOutsideTheHistogramAreCountedApart) {
    sim::StressUnitConfig c;
    c.codes = {-5, 70000, 0};
    c.dataType = sim::kTypeData32;
    c.packets[2] = 4 + 1;
    c.valuesPerPacket = 3;
    StartUnit(c);
    Run("ADC-CODES 213 0 0 1");
    const auto counts = SplitLines(Read("codescount.csv"));
    ASSERT_EQ(counts.size(), 65001u);
    EXPECT_EQ(counts[0], "  , 1 ");
    EXPECT_EQ(counts[1], " 1 , 0 ");
    EXPECT_EQ(SplitLines(Read("rawadc.csv")), std::vector<std::string>{"- 5 , 70000 ,  ,"});
}

TEST_F(StressTest, AdcCodesRefusesAStepOfZero) {
    StartUnit();
    Run("ADC-CODES 213 0 10 0");
    EXPECT_EQ(Read("rawadc.csv"), "");
    EXPECT_EQ(SplitLines(Read("codescount.csv")).size(), 65001u);
}

TEST_F(StressTest, Pcucomp6SweepsTheStepsAndWritesTwentyRecordsEach) {
    StartUnit();
    Run("PCUCOMP6 111 113 0 10 5");
    const auto lines = SplitLines(Read("PCUcomp6.dat"));
    ASSERT_EQ(lines.size(), 60u);
    // Pressure 0: the setting unit reads 0.001 - noise, the reading unit 0.003 + noise.
    EXPECT_EQ(lines[0].substr(22), " .00098   .00302  ");
    EXPECT_EQ(lines[59].substr(22), " 10.00098   10.00302  ");
    EXPECT_EQ(unit_->La3Count(), 120);
    EXPECT_EQ(ConsoleText(), " PCUCOMP6 -- all done.");
}

TEST_F(StressTest, Pcucomp6RefusesAStepOfZero) {
    StartUnit();
    Run("PCUCOMP6 111 113 0 10 0");
    EXPECT_EQ(Read("PCUcomp6.dat"), "");
    EXPECT_EQ(unit_->La3Count(), 0);
}

TEST_F(StressTest, MensorPcucomp7NumbersItsReadings) {
    StartUnit();
    Run("MENSOR-PCUCOMP7 111 113 14.7 45");
    const auto lines = SplitLines(Read("PCUcomp7.dat"));
    ASSERT_EQ(lines.size(), 45u);
    EXPECT_EQ(lines[0].substr(22, 4), " 1  ");
    EXPECT_EQ(lines[44].substr(22, 5), " 45  ");
    EXPECT_EQ(ConsoleText(), " Mensor_PCUCOMP7 -- all done.");
}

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
        return std::atof(row.c_str() + from);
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
                const double rate = std::atof(l.substr(from, to + 1 - from).c_str());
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
