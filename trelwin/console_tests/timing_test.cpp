// The timing benchmarks against a chain of simulated units on slot 1, on a
// driven clock whose performance counter can be scripted (each reading one
// fixed step after the last), so that every time a benchmark writes is exact.
#include "sim/unit/unit_chain.h"
#include "platform/runtime/cnumbers.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/error_log.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/timing_procedures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>

namespace trelwin::fwtesting {
namespace {

class ScriptedCounterClock : public ReplyFreeClock {
public:
    using ReplyFreeClock::ReplyFreeClock;
    // Every reading of the counter is step counts after the one before.
    void Script(int64_t origin, int64_t step) {
        next_ = origin;
        step_ = step;
    }
    int64_t perfCounter() override {
        if (step_ == 0) return DrivenClock::perfCounter();
        next_ += step_;
        return next_;
    }

private:
    int64_t next_ = 0, step_ = 0;
};

// 02:03:04.500 of January 1st: the unit stamps its first frames day 1,
// hour 2, minute 3, second 4 and 500 ms.
constexpr double kStartOfDay = 2 * 3600 + 3 * 60 + 4.5;

class TimingTest : public FirmwareBench {
protected:
    void SetUp() override {
        FirmwareBench::SetUp();
        sys::setClock(&counter_);
        counter_.Watch(sim);
        Defaults.PerfFrequency = counter_.perfFrequency();
        // Longer than the longest acquisition (the unit's driven time passes in the wait).
        Link.ReplyTimeoutMs = 3600000;
        // The first counter reading: 1000 s and 123.4 µs after the origin, then 2.5 ms per reading.
        counter_.Script(1000000123, 2500);
    }
    void TearDown() override {
        // The simulator stops first: its thread answers through the chain.
        FirmwareBench::TearDown();
        chain_.reset();
        Defaults.reset();
    }
    void StartChain(std::vector<int> addresses, int late = 0, int stray = 0, int behindStop = 0) {
        sim::ChainConfig c;
        c.addresses = std::move(addresses);
        c.firmware.time = &unitTime_;
        c.firmware.intervalUnitSeconds = 0.001;  // SD2's interval in milliseconds
        c.lateAfterStop = late;
        c.strayBeforeAd1 = stray;
        c.behindStop = behindStop;
        chain_ = std::make_unique<sim::UnitChain>(c);
        sim.addUnit();
        chain_->InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    // One unit command and its reply, outside any benchmark.
    void Command(const std::string& text) {
        std::string t = text;
        SendCmd(t);
        GetResponse();
    }
    long Sent(const std::string& cmd) const {
        const auto log = sim.commandLog(0);
        return std::count(log.begin(), log.end(), cmd);
    }
    long SentStartingWith(const std::string& prefix) const {
        const auto log = sim.commandLog(0);
        return std::count_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
    static std::vector<std::string> Fields(const std::string& row, const std::string& sep) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (;;) {
            const std::size_t e = row.find(sep, at);
            out.push_back(row.substr(at, e == std::string::npos ? std::string::npos : e - at));
            if (e == std::string::npos) return out;
            at = e + sep.size();
        }
    }
    static long Count(const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    }

    ScriptedCounterClock counter_{kStartOfDay, 2026, 1, 1};
    DrivenTimeSource unitTime_{counter_};
    std::unique_ptr<sim::UnitChain> chain_;
};

TEST_F(TimingTest, KeywordsAreWired) {
    for (const char* k : {"AD2-TIMING", "AD1-AD2-TIMING", "CLOCK-ACCY-DEMO", "SOFT-TRIG-TEST", "TIME-STAMP-TEST",
                          "LA4-TEST", "AD2-1-REPEAT", "AD0-TEST"}) {
        const auto table = KeywordTable();
        const auto e = std::find_if(table.begin(), table.end(), [&](const KeywordInfo& i) { return i.keyword == k; });
        ASSERT_NE(e, table.end()) << k;
        EXPECT_TRUE(e->available) << k;
    }
}

TEST_F(TimingTest, AcquisitionSweepFilesMatchTheirGoldenFiles) {
    StartChain({111});
    Run("AD1-AD2-TIMING 1");
    ExpectGolden(Read("AD1OD1-times.CSV"), "timing_ad1od1_times.csv");
    ExpectGolden(Read("AD2-times.CSV"), "timing_ad2_times.csv");
    ExpectGolden(Read("Scanner-sweep.CSV"), "timing_scanner_sweep.csv");
    // The unit is left at the last set-up.
    EXPECT_EQ(chain_->Unit(111)->Set(2).averages, 127);
    EXPECT_EQ(chain_->Unit(111)->Set(2).ports.size(), 8u * 16u);
    // The status box holds the SD1 and SD2 lines of the last setting.
    EXPECT_EQ(host.status, "SD1 111 1-8 32 1 ; --  11   4\r\nSD2 111 2 127  0 1 0 free pam 1; --  12   4\r\n");
    EXPECT_EQ(console.Text(), "AD2 test point  1");
}

TEST_F(TimingTest, Ad2OnlySweepLeavesTheAd1FileAloneAndReadsItsCount) {
    StartChain({111});
    struct Case {
        const char* line;
        long points;
    };
    for (const Case& c : {Case{"AD2-TIMING 2", 2}, Case{"AD1-AD2-TIMING 3 AD2-ONLY", 3}}) {
        std::filesystem::remove(folder_ + "/AD2-times.CSV");
        std::filesystem::remove(folder_ + "/Scanner-sweep.CSV");
        Run(c.line);
        const auto lines = SplitLines(Read("AD2-times.CSV"));
        EXPECT_EQ(static_cast<long>(lines.size()), 80 * (c.points + 1)) << c.line;
        EXPECT_EQ(Count(lines, " AD2-time , EZ-time , Tx-time , Px-time , AD2-cmpl-time "), 80) << c.line;
        const auto sweep = SplitLines(Read("Scanner-sweep.CSV"));
        // Heading, 8 rows, four tables of 7 rows, their empty lines.
        EXPECT_EQ(sweep.size(), 3u + 8u + (1 + 2 + 7) + 3 * (3 + 2 + 7) + 3u) << c.line;
        EXPECT_EQ(sweep[1], "Total Time: AD2 ") << c.line;
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/AD1OD1-times.CSV"));
}

TEST_F(TimingTest, AnUnwritableDataFolderIsLoggedAndEndsTheRun) {
    StartChain({111});
    SystemSetup.BasePath = folder_ + "/missing/";
    // The error log lies in the program folder: this test's own.
    const char* home = std::getenv("TRELWIN_HOME");
    const std::string oldHome = home ? home : "";
    ::setenv("TRELWIN_HOME", folder_.c_str(), 1);
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"AD2-TIMING 1", "Error occurred in Do_AD1_AD2_timing."},
        {"CLOCK-ACCY-DEMO", "Error occurred in do_clock_accy_demo."},
        {"SOFT-TRIG-TEST 0 64 64", "Error occurred in do_Software_trigger_test."},
        {"TIME-STAMP-TEST 111 200 200", "Error occurred in do_time_stamp_test."},
        {"LA4-TEST LA4_111", "Error occurred in Do_LA4_test."},
        {"AD2-1-REPEAT 5", "Error occurred in do_AD2_1_Repeat."},
        {"AD0-TEST 0 1", "Error occurred in do_AD0_test."},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(folder_ + "/VokError.txt");
        ErrorLog::State.reset();
        sim.clearLog();
        Run(c.line);
        EXPECT_NE(Read("VokError.txt").find(c.message), std::string::npos) << c.line;
    }
    // The sweep ended at its first file, after the first set-up.
    std::filesystem::remove(folder_ + "/VokError.txt");
    sim.clearLog();
    Run("AD2-TIMING 1");
    EXPECT_EQ(SentStartingWith("SD1"), 1);
    EXPECT_EQ(Sent("AD2 2 ;"), 0);
    // Nothing of a run is sent after its file failed.
    sim.clearLog();
    Run("LA4-TEST LA4_111");
    EXPECT_TRUE(sim.commandLog(0).empty());
    if (home) ::setenv("TRELWIN_HOME", oldHome.c_str(), 1);
    else ::unsetenv("TRELWIN_HOME");
    ErrorLog::State.reset();
}

TEST_F(TimingTest, ClockDemoWritesTheUnitsStampInSeconds) {
    StartChain({111});
    Run("CLOCK-ACCY-DEMO");
    const auto lines = SplitLines(Read("clockdemo1.csv"));
    ASSERT_EQ(lines.size(), 1u + 100u + 4u);
    EXPECT_EQ(lines[0], " AD2-time , EZ-time , Tx-time , Px-time , Px-time-stamp ");
    // Day 1, 02:03:04 and 500 ms; counter readings 2.5 ms apart.
    EXPECT_EQ(lines[1], " 1000.00262  , 1000.00512  , 1000.00762  , 1000.01012  , 93784.5  ,");
    EXPECT_EQ(console.Text(), " 100");
    EXPECT_EQ(Sent("AD2  2;"), 100);
    // The argument: 1 to 4 as given, anything else 2.
    struct Case {
        const char* word;
        const char* command;
    };
    for (const Case& c : {Case{"4", "AD2  4;"}, Case{"0", "AD2  2;"}, Case{"5", "AD2  2;"}, Case{"-1", "AD2  2;"},
                          Case{"2.5", "AD2  2;"}, Case{"3", "AD2  3;"}}) {
        sim.clearLog();
        Run(std::string("CLOCK-ACCY-DEMO ") + c.word);
        EXPECT_EQ(Sent(c.command), 100) << c.word;
    }
}

// A number through the row's patterns, then " ,".
std::string P(int64_t v) { return " " + std::to_string(v) + ".0  ,"; }

// The time text of a stamp in milliseconds of day 1.
std::string TimeOf(int64_t ms) {
    const int64_t s = ms / 1000 - 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return text;
}

TEST_F(TimingTest, SoftTriggerRowsFollowTheUnitsStamps) {
    StartChain({111, 112});
    Run("SOFT-TRIG-TEST 2 4 6");
    const auto lines = SplitLines(Read("SoftTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), 3u + 3u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].substr(0, 20), " Date,   Time,   MS-");
    // Each step starts where the last one's acquisition ended: (N + 10) frames of d ms.
    int64_t t0 = ((1LL * 24 + 2) * 60 + 3) * 60 * 1000 + 4 * 1000 + 500;
    const int32_t ns[] = {25000, 20000, 16667};
    for (int step = 0; step < 3; ++step) {
        const int d = 4 + step;
        const int64_t n = ns[step];
        // One counter step of 2.5 ms: 2 whole milliseconds.
        std::string row = "01-01-2026 , " + TimeOf(t0) + " , " + P(d) + P(n) + P(2);
        // In-window frames 5 to N + 4; each unit gives its zero and
        // temperature packets and pressure frames 1 to N + 8.
        const int64_t start = t0 + 4 * d, end = t0 + (n + 7) * d;
        for (int u = 0; u < 2; ++u)
            row += P(start) + P(end) + P(end - start) + " 2147516417.0  , 2147516417.0  ," + P(d) + P(d);
        EXPECT_EQ(lines[static_cast<std::size_t>(3 + step)], row) << step;
        t0 += (n + 10) * d;
    }
    EXPECT_EQ(SentStartingWith("OD1 1;"), 2 * (25010 + 20010 + 16677));
    EXPECT_EQ(Sent("SD2  112  2   1  0  25010   4 FREE PAM 1 ;"), 1);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/baderror.txt"));
}

TEST_F(TimingTest, SoftTriggerLogsPacketsThatAreNotTheAcquisitionReply) {
    StartChain({111}, 0, 2);
    Run("SOFT-TRIG-TEST 0 64 65");
    const auto bad = SplitLines(Read("baderror.txt"));
    ASSERT_EQ(bad.size(), 4u);
    EXPECT_EQ(bad[0], "BAD RC =  250  at 01-01-2026   02:03:04 -- moving on -- in software trigger test -- ");
    const auto lines = SplitLines(Read("SoftTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), 5u);
    // Without units: the date, time, delay, n-points and PC time only.
    EXPECT_EQ(lines[3], "01-01-2026 , 02:03:04 , " + P(64) + P(1562) + P(2));
    EXPECT_EQ(SentStartingWith("OD1"), 0);
    EXPECT_EQ(SentStartingWith("SD"), 0);
}

TEST_F(TimingTest, SoftTriggerShowsAndLeavesOutFramesOfUnitsItsTablesLack) {
    StartChain({111, 115});
    Command("SD1 115 1 64 1;");
    Command("SD2 115 2 1 0 300 200 FREE PAM 1;");
    Command("SD3 115 2 101-108;");
    boxes.answer(ui::Answer::Ignore);
    Run("SOFT-TRIG-TEST 1 200 200");
    // N = 500; every other frame pulled comes from unit 115: one box says so.
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].prompt, " bad crs index =  5");
    EXPECT_EQ(boxes.shown()[0].buttons, ui::Buttons::AbortRetryIgnore);
    const auto lines = SplitLines(Read("SoftTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), 4u);
    const int64_t t0 = ((1LL * 24 + 2) * 60 + 3) * 60 * 1000 + 4 * 1000 + 500;
    // Unit 111's zero and temperature packets and frames 1 to 253.
    EXPECT_EQ(lines[3], "01-01-2026 , 02:03:04 , " + P(200) + P(500) + P(2) + P(t0 + 800) + P(t0 + 252 * 200) +
                            P(248 * 200) + " 2147516417.0  , 2147516417.0  ," + P(200) + P(200));
}

TEST_F(TimingTest, ASoftTriggerStepOutlastsAShortReplyTimeOutByItsOwnAcquisition) {
    StartChain({111});
    // Each step acquires 510 frames 200 ms apart (102 s) before the unit answers.
    Link.ReplyTimeoutMs = 5000;
    Run("SOFT-TRIG-TEST 1 200 200");
    const auto lines = SplitLines(Read("SoftTriggerSweep.csv"));
    ASSERT_EQ(lines.size(), 4u) << Console().Text();
    EXPECT_EQ(lines[3].rfind("01-01-2026 , 02:03:04 , " + P(200) + P(500), 0), 0u) << lines[3];
}

TEST_F(TimingTest, SoftTriggerEndsOnAbortInTheBoxOfAUnitItsTablesLack) {
    StartChain({111, 115});
    Command("SD1 115 1 64 1;");
    Command("SD2 115 2 1 0 300 200 FREE PAM 1;");
    Command("SD3 115 2 101-108;");
    boxes.answer(ui::Answer::Abort);
    EXPECT_THROW(Run("SOFT-TRIG-TEST 1 200 200"), FunctionAborted);
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/SoftTriggerSweep.csv"));
}

TEST_F(TimingTest, Ad2RepeatLeavesOutPacketsOfUnitsItsTablesLack) {
    StartChain({111, 115});
    Command("SD1 115 1 64 1;");
    Command("SD2 115 1 1 0 1 0 FREE PAM 1;");
    Command("SD3 115 1 101-108;");
    Run("AD2-1-REPEAT 2");
    // Unit 115's zero, temperature and pressure packets of both repetitions.
    EXPECT_NE(console.Text().find(" packets from a unit index above 4 left out:  6\r\n"), std::string::npos)
        << console.Text();
    const auto lines = SplitLines(Read("AD2_1_REPEAT.csv"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(" 1  ,", 0) == 0; }),
              2);
}

TEST_F(TimingTest, TimeStampSweepComparesThePcTimeWithTheStamps) {
    StartChain({111});
    Run("TIME-STAMP-TEST 111 32 32");
    Run("TIME-STAMP-TEST 111 96 96");
    const auto lines = SplitLines(Read("TimeSweep.csv"));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1],
              " MS-DELAY,  n-points, PC-Elapsed-Time,  Time-stamp-elapsed-time,  ET-Difference,   Max-ms,  Min-ms,  avg-ms ");
    // N frames of d ms between the twelfth packet and the last one counted.
    EXPECT_EQ(lines[3], " 32.0  , 938.0  , .0025  , 30.016  , -30.0135  , 32.0  , 32.0  , 32.0  ,");
    EXPECT_EQ(lines[7], " 96.0  , 312.0  , .0025  , 29.952  , -29.9495  , 96.0  , 96.0  , 96.0  ,");
    EXPECT_EQ(console.Text(), " MS Delay =  96 n-points =  312\r\n"
                              " 96.0  , 312.0  , .0025  , 29.952  , -29.9495  , 96.0  , 96.0  , 96.0  ,\r\n");
    EXPECT_EQ(Sent("SD2  111  2   1  0  337   96 FREE PAM 1 ;"), 1);
}

TEST_F(TimingTest, TimeStampSweepRefusesAZeroFirstDelayAndSetsUpOnlyItsUnits) {
    StartChain({111});
    Command("SD1 111 1 64 1;");
    Command("SD2 111 2 1 0 200 0 FREE PAM 1;");
    Command("SD3 111 2 101-108;");
    sim.clearLog();
    Run("TIME-STAMP-TEST 111");
    EXPECT_EQ(SentStartingWith("OD0"), 0);
    EXPECT_NE(console.Text().find("first delay"), std::string::npos);
    Run("TIME-STAMP-TEST 115 200 200");
    EXPECT_EQ(SentStartingWith("SD"), 0);
    EXPECT_EQ(SplitLines(Read("TimeSweep.csv")).size(), 4u);
}

TEST_F(TimingTest, La4TestTimesItsSelectedCommand) {
    StartChain({111});
    Run("LA4-TEST LA4_111");
    const auto rows = SplitLines(Read("LA4-TEST.CSV"));
    ASSERT_EQ(rows.size(), 10000u);
    EXPECT_EQ(Sent("LA4 111;"), 10000);
    // Counter readings 2.5 ms apart: the send time and the reply time.
    EXPECT_EQ(rows[0], " 1 , 01-01-2026 , 02:03:04 ,  1000.005  ,  1000.008  ,  154 ,  8");
    EXPECT_EQ(Fields(rows[9999], " , ").size(), 7u);
    EXPECT_EQ(host.status, " 10000");
    const auto console_lines = SplitLines(console.Text());
    ASSERT_EQ(console_lines.size(), 3u);
    EXPECT_EQ(console_lines[0], " Start of LA4 111 --  10000 times 01-01-2026   02:03:04");
    EXPECT_EQ(console_lines[1], " 10000 LA4 111 =  50.0025 start =  100000.2623 end =  105000.5123");
    EXPECT_EQ(console_lines[2], " END of LA4 111 01-01-2026   02:03:04");

    // Case counts: a lower-case selector selects nothing.
    sim.clearLog();
    console.SetText("kept");
    Run("LA4-TEST la4_111");
    EXPECT_TRUE(sim.commandLog(0).empty());
    EXPECT_EQ(console.Text(), "kept");
    EXPECT_EQ(SplitLines(Read("LA4-TEST.CSV")).size(), 10000u);
}

TEST_F(TimingTest, Ad2RepeatWritesItsSetUpAndOneRowPerUnitAndRepetition) {
    StartChain({111, 112, 113});
    Run("AD2-1-REPEAT 10 3");
    const auto lines = SplitLines(Read("AD2_1_REPEAT.csv"));
    const std::string header = " PFIU #, cmd-down-time, ez-back-time, tx-back-time, Px-back-time, cmpl-back-time";
    const std::vector<std::string> head = {
        "", header, "",
        "SD1  111 1-8 64 1;", "SD2  111  1   1   0 1 0 free  pam  3  ;", "SD3  111  1   101-864;",
        "SD1  112 1-4 64 1;", "SD2  112  1   1   0 1 0 free  pam  3  ;", "SD3  112   1  101-464;",
        "SD1  113 5-7 48 1  8 48 2;", "SD2  113  1   1   0 1 0 free  pam  1  ;",
        "SD3  113   1  501-548 601-648 701-748 801-848;", "SD5  113 -2 0 ;",
        "", header, ""};
    ASSERT_EQ(lines.size(), head.size() + 30u + 5u);
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
    for (int u = 1; u <= 3; ++u) {
        for (int r = 1; r <= 10; ++r) {
            const std::string& row = lines[head.size() + static_cast<std::size_t>((u - 1) * 10 + r - 1)];
            const auto f = Fields(row, " ,");
            ASSERT_EQ(f.size(), 7u) << row;
            EXPECT_EQ(f[0], " " + std::to_string(u) + " ") << row;
            // Command down, then the unit's EZ, tx and Px packets and the close, in that order.
            double last = 0;
            for (std::size_t k = 1; k <= 5; ++k) {
                const double v = rt::CAtof(f[k].c_str());
                EXPECT_GT(v, last) << row;
                last = v;
            }
        }
    }
    EXPECT_EQ(Sent("AD2 1;"), 10);
    EXPECT_EQ(console.Text().find("error"), std::string::npos) << console.Text();
}

TEST_F(TimingTest, Ad2RepeatGivesAFourthUnitItsOwnSetUp) {
    StartChain({111, 112, 113, 114});
    Run("AD2-1-REPEAT 1 4 200 0");
    const auto lines = SplitLines(Read("AD2_1_REPEAT.csv"));
    EXPECT_EQ(Count(lines, "SD1  114 1-4 64 1;"), 1);
    EXPECT_EQ(Count(lines, "SD2  114  1   1   0 1 0 free  seq  3  ;"), 1);
    EXPECT_EQ(Count(lines, "SD3  114   1  101-464;"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(" 4  ,", 0) == 0; }),
              1);
    EXPECT_EQ(console.Text().find("error"), std::string::npos) << console.Text();
}

TEST_F(TimingTest, Ad2RepeatPausesBetweenRepetitionsOnTheCounter) {
    StartChain({111});
    Run("AD2-1-REPEAT 2 1 1 1 X 0.5");
    const auto lines = SplitLines(Read("AD2_1_REPEAT.csv"));
    std::vector<double> down;
    for (const std::string& l : lines)
        if (l.rfind(" 1  ,", 0) == 0) down.push_back(rt::CAtof(Fields(l, " ,")[1].c_str()));
    ASSERT_EQ(down.size(), 2u);
    // Half a second of counter readings 2.5 ms apart, and the reads of one repetition.
    EXPECT_GE(down[1] - down[0], 0.5);
    EXPECT_LT(down[1] - down[0], 0.52);
}

TEST_F(TimingTest, Ad0TestCountsThePacketsAfterTheStop) {
    // Per stop: one packet right behind its reply, two more after LA4 went out.
    StartChain({111}, 2, 0, 1);
    Command("SD1 111 1 64 1;");
    Command("SD2 111 2 1 0 8 0 FREE PAM 1;");
    Command("SD3 111 2 101-108;");
    Run("AD0-TEST 5 3");
    EXPECT_EQ(console.Text(), " AD-Test FINISHED, Number of reps =  3 and with error count of  9\r\n");
    const auto log = SplitLines(Read("AD0-logfile.txt"));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.size() > 8 && l.substr(l.size() - 8) == " ****** "; }),
              9);
    EXPECT_EQ(Count(log, "la4 100 sent"), 3);
    EXPECT_EQ(log.back(), " AD0-Test ended, with ERROR-COUNT of  9");
    // The lines of the last stop: its reply, the one behind it, the two late ones, the LA4 reply.
    const auto stop = std::find(log.rbegin(), log.rend(), "la4 100 sent");
    ASSERT_NE(stop, log.rend());
    EXPECT_EQ(*(stop + 1), "01-01-2026 02:03:04  100  4");
    EXPECT_EQ(stop - log.rbegin(), 5);
    // Before the stop reply: the rest of the acquisition (11 packets, 5 read
    // unlogged), whether it came before or after AD0 went out.
    const auto sent = std::find(log.rbegin(), log.rend(), " AD0 sent");
    EXPECT_EQ(sent - stop, 8);
    EXPECT_EQ(*(sent - 1), "01-01-2026 02:03:04  250  16");
    EXPECT_EQ(console.Text().find("drained"), std::string::npos);
    // Every marked line stands between "la4 100 sent" and the LA4 reply.
    EXPECT_EQ(log[log.size() - 2], "01-01-2026 02:03:04  154  8");
    EXPECT_EQ(log[log.size() - 3], "01-01-2026 02:03:04  250  16 ****** ");

    Run("AD0-TEST");
    EXPECT_EQ(SplitLines(Read("AD0-logfile.txt")).back(), " AD0-Test ended, with ERROR-COUNT of  0");
    EXPECT_EQ(console.Text(), " AD-Test FINISHED, Number of reps =  0 and with error count of  0\r\n");
}

}  // namespace
}  // namespace trelwin::fwtesting
