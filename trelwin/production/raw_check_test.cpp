// The interface unit's raw data check: population statistics of the counts,
// the port line's fields and flags at their limits.
#include "trelwin/production/msdiT.h"
#include "trelwin/production/raw_check.h"

#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "testing/file_text.h"

#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Tests the raw data check at two depths. The first tests hand made-up samples and statistics
// straight to ComputeRawStatistics and RawPortLine; the fixture tests click the check's button in
// an msdiT window connected to a simulated unit, then judge by result colour, window text and
// record file. The fixture tests depend on an order: the unit's settings are edited first,
// StartUnit connects it, and Prepare fills the window before the click. Prepare's references match
// what RawUnit delivers, so a failed check comes from the setting a test changed. The link and
// scanner tables are globals shared with the program, so TearDown resets them.
TEST(RawCheckStatistics, PopulationDeviationSpanAndAverages) {
    // Channel 1 alternates 100 and 104, channel 2 stays at 7.
    std::vector<std::vector<int32_t>> samples;
    // Samples are frame by frame with channels from 0, while the statistics count channels from 1.
    // Channel 1 reads 100, 104, 100, 104: mean 102, each reading 2 away, so the deviation is
    // sqrt(16 / 4) = 2. A divisor of N - 1 would give about 2.31.
    for (int s = 0; s < 4; ++s) samples.push_back({s % 2 ? 104 : 100, 7});
    const RawStatistics st = ComputeRawStatistics(samples, 2);
    EXPECT_EQ(st.channel[1].maximum, 104);
    EXPECT_EQ(st.channel[1].minimum, 100);
    EXPECT_EQ(st.channel[1].span, 4);
    EXPECT_FLOAT_EQ(st.channel[1].average, 102.0f);
    EXPECT_FLOAT_EQ(st.channel[1].sd, 2.0f);  // divisor N
    EXPECT_FLOAT_EQ(st.channel[2].sd, 0.0f);
    EXPECT_EQ(st.channel[2].span, 0);
    // The average runs over the two measured channels, (2 + 0) / 2 = 1; counting the untouched
    // channels too would pull it lower.
    EXPECT_FLOAT_EQ(st.averageSd, 1.0f);
    EXPECT_FLOAT_EQ(st.worstSd, 2.0f);
    // Channels past the frames keep the start values.
    EXPECT_EQ(st.channel[3].minimum, 65535);
    // No frames and no channels must give 0, not the NaN of a division by zero.
    EXPECT_FLOAT_EQ(ComputeRawStatistics({}, 0).averageSd, 0.0f);
}

TEST(RawCheckStatistics, TheSpanOfTheWidestCountsIsExact) {
    // 2147483647 - (-2147483648) = 4294967295, which overflows 32 bits, so the span has to be
    // taken in 64 bits.
    const std::vector<std::vector<int32_t>> samples = {{INT32_MAX}, {INT32_MIN}};
    const RawStatistics st = ComputeRawStatistics(samples, 1);
    EXPECT_EQ(st.channel[1].span, int64_t{4294967295});
    bool flagged = false;
    const std::string line = RawPortLine(1, st.channel[1], 0, 0, 0, 0, 0, &flagged);
    EXPECT_NE(line.find(" 4294967295 "), std::string::npos) << line;
    EXPECT_TRUE(flagged);
}

TEST(RawCheckPortLine, ConstantPortFieldsAndZeroDeltas) {
    RawChannelStats s;
    s.maximum = 500;
    s.minimum = 500;
    s.span = 0;
    s.average = 500;
    s.sd = 0;
    // Starts true, so the test also proves that RawPortLine clears the flag for a clean port and
    // doesn't just set it for a bad one.
    bool flagged = true;
    const std::string line = RawPortLine(3, s, 500, 500, 0, 500, 0, &flagged);
    EXPECT_FALSE(flagged);
    // A span of zero is printed as seven blanks, while a deviation of zero keeps its bare decimal
    // point. The 30 blanks at the end are the flag columns.
    EXPECT_EQ(line, std::string("   3 ") + "   500 " + "   500 " + std::string(7, ' ') + "   500.   " + "      .   " +
                        "    " + std::string(14, ' ') + "      .   " + std::string(30, ' '))
        << "[" << line << "]";
}

TEST(RawCheckPortLine, EachFlagAtItsStrictLimit) {
    RawChannelStats s;
    s.maximum = 1000;
    s.minimum = 100;
    s.span = 900;
    s.average = 500;
    s.sd = 1;
    // The references stand in the order RawPortLine takes them; sd is the measured deviation.
    // flags is the line's tail of six fields, five characters each.
    struct Case {
        int32_t refMax, refMin, refSpan;
        float refAvg, refSd, sd;
        const char* flags;
    };
    // Each row moves away from the measured 1000, 100, 900, 500 in one respect. Maximum, 1800 is
    // 800 off and passes, 1801 is flagged; minimum and average are flagged at 801 off; span passes
    // at 50 off and is flagged at 51. The two *STD* fields are separate tests: 4 against 1.5 marks
    // the first alone, 6.5 against 5 the second alone.
    const Case cases[] = {
        {1800, 100, 900, 500, 1, 1, "                              "},
        {1801, 100, 900, 500, 1, 1, "*MAX*                         "},
        {1000, 901, 900, 500, 1, 1, "     *MIN*                    "},
        {1000, 100, 951, 500, 1, 1, "          *SPAN               "},
        {1000, 100, 850, 500, 1, 1, "                              "},
        {1000, 100, 900, 1301, 1, 1, "               *AVG*          "},
        {1000, 100, 900, 500, 1.5f, 4, "                    *STD*     "},
        {1000, 100, 900, 500, 5, 6.5f, "                         *STD*"},
    };
    for (const Case& c : cases) {
        s.sd = c.sd;
        bool flagged = false;
        const std::string line = RawPortLine(1, s, c.refMax, c.refMin, c.refSpan, c.refAvg, c.refSd, &flagged);
        // Stops here on a short line, since size() - 30 is unsigned and would wrap.
        ASSERT_GE(line.size(), 30u);
        EXPECT_EQ(line.substr(line.size() - 30), c.flags) << c.refMax << " " << c.refMin << " " << c.refSpan;
        EXPECT_EQ(flagged, std::string(c.flags) != std::string(30, ' '));
    }
}

class RawCheck_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        SystemSetup.MSDITPath = scratch_ / "msdit/";
        // The serial number 37 that Prepare types in becomes the four-digit folder and file name
        // Record reads, so the folder has to be there before the check writes.
        fs::create_directories(scratch_ / "msdit/mSDI/Sn0037");
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        FinalTest.reset();
        // clock_ is a member of the fixture, so the global pointer to it must be cleared before
        // the fixture is destroyed.
        sys::setClock(nullptr);
    }
    // A unit with two scanners of two ports: port 101 counts 102 with a noise
    // of 2 (100 and 104 in turn), the others 500 without noise; the first six
    // frames of an acquisition read 30000 more while the converter settles.
    static sim::UnitConfig RawUnit() {
        sim::UnitConfig c = Unit(111, {0, 2, 2});
        c.rawCounts = {{101, 102}, {102, 500}, {201, 500}, {202, 500}};
        c.noise = {{101, 2}};
        c.settleFrames = 6;
        c.settleOffset = 30000;
        return c;
    }
    void StartUnit(const sim::UnitConfig& c) {
        Start({c}, "LA4 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nAD2 1\r\nAD0 1\r\n");
        // The simulator reads the same clock as the program, so the unit's frames and the
        // program's waits stay in step.
        sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
        SystemSetup.MasterCrs = 111;
    }
    void Prepare(msdiT& w) {
        w.msdi_sn()->setText("37");
        w.PFIU()->setText("111");
        ScanMirror.ScannerTable[9] = 2;
        ScanMirror.ScannerTable[10] = 2;
        FinalTest.ScannerSerialNo[1] = 12345;
        FinalTest.ScannerSerialNo[2] = 222;
        // k runs over the ports 101, 102, 201, 202. The references A to E are maximum, minimum,
        // span, average and deviation, equal to RawUnit's counts: port 101 swings 2 around 102,
        // hence 104, 100, 4, 102 and 2.
        for (size_t k = 1; k <= 4; ++k) {
            w.RawRefA[k] = k == 1 ? 104 : 500;
            w.RawRefB[k] = k == 1 ? 100 : 500;
            w.RawRefC[k] = k == 1 ? 4 : 0;
            w.RawRefD[k] = k == 1 ? 102 : 500;
            w.RawRefE[k] = k == 1 ? 2 : 0;
        }
    }
    std::string Record() const { return ::testing_support::ReadAll(scratch_ / "msdit/mSDI/Sn0037/mSDI-FT0037.txt"); }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(RawCheck_, DropsSixFramesAndUsesAThousand) {
    StartUnit(RawUnit());
    msdiT w;
    Prepare(w);
    w.Click("Raw_Data_Check");
    EXPECT_EQ(w.ResultColour("Raw_Data_Check_Results"), kPassedColour) << w.Text1();
    // The worst deviation can be 2 only if the six settling frames were left out; a single count
    // 30000 too high would swamp it.
    EXPECT_NE(w.Text1().find(" Worst Standard Deviation for mSDI s/n 37 is  2. \r\n"), std::string::npos) << w.Text1();
    const std::string r = Record();
    // Measured values equal the references, so the difference columns and all flag columns stay
    // blank.
    const std::string line = std::string("   1 ") + "   104 " + "   100 " + "     4 " + "   102.   " + "     2.   " +
                             "    " + std::string(14, ' ') + "      .   " + std::string(30, ' ') + "\r\n";
    EXPECT_NE(r.find(line), std::string::npos) << r;
    EXPECT_NE(r.find(" Limit on MAX value deviation =  800\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("     Scanner  2 s/n     222\r\n"), std::string::npos) << r;
    // The number of frames asked for shows in the SD2 command the unit logged, 1010, and the ports
    // of both scanners in SD3.
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD2  111 2 1 0 1010 0 FREE PAM 1;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD3  111 2 101-102  201-202    ;"), log.end());
}

// A unit whose first frames do not settle within six reads fails on the
// maximum of port 1.
TEST_F(RawCheck_, AFrameThatHadNotSettledFails) {
    sim::UnitConfig c = RawUnit();
    // One settling frame more than is dropped: the seventh still reads about 30100 on port 101
    // against a reference of 104, far beyond the limit of 800.
    c.settleFrames = 7;
    StartUnit(c);
    msdiT w;
    Prepare(w);
    w.Click("Raw_Data_Check");
    EXPECT_EQ(w.ResultColour("Raw_Data_Check_Results"), kFailedColour) << w.Text1();
    EXPECT_NE(Record().find("*MAX*"), std::string::npos) << Record();
}

// Nothing measured fails: a refused acquisition, a stream without frames, a
// stream that never ends, one that stops sending after 100 frames, one that
// ends after 100 of the 1010 frames asked for; with the program's reply
// time-out and a short one.
struct NothingMeasured {
    // name ends up in the test's name, so it has to be unique and without blanks. fault edits the
    // unit's settings before it starts, and line must appear in both the window and the record.
    const char* name;
    void (*fault)(sim::UnitConfig&);
    const char* line;
    uint32_t replyTimeoutMs;
};

class RawCheckNothing_ : public RawCheck_, public ::testing::WithParamInterface<NothingMeasured> {};

TEST_P(RawCheckNothing_, Fails) {
    const NothingMeasured& k = GetParam();
    sim::UnitConfig c = RawUnit();
    k.fault(c);
    StartUnit(c);
    // Set after StartUnit, so the connection is made with the usual time-out and the check alone
    // runs under the short one.
    Link.ReplyTimeoutMs = k.replyTimeoutMs;
    msdiT w;
    Prepare(w);
    w.Click("Raw_Data_Check");
    EXPECT_EQ(w.ResultColour("Raw_Data_Check_Results"), kFailedColour);
    EXPECT_NE(w.Text1().find(k.line), std::string::npos) << w.Text1();
    EXPECT_NE(Record().find(k.line), std::string::npos) << Record();
}

void Refused(sim::UnitConfig& c) { c.refuses = {"AD2"}; }
// The end reply is still sent here, so completion without data must fail too.
void NoFrames(sim::UnitConfig& c) { c.framesBeforeEnd = 0; }
// Frames do arrive here; without the completion reply they are not enough to pass.
void NoEnd(sim::UnitConfig& c) { c.sendsEndReply = false; }
void StopsSending(sim::UnitConfig& c) {
    c.framesBeforeEnd = 100;
    c.sendsEndReply = false;
}
// The stream closes properly, so the frame count is the one thing that gives the fault away.
void EndsShort(sim::UnitConfig& c) { c.framesBeforeEnd = 100; }

// Each fault runs with time-out 0, which leaves the program's own, and with 300 ms. The expected
// line is the same for both, so the reported cause must not depend on how long a reply is waited
// for.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawCheckNothing_,
    ::testing::Values(NothingMeasured{"Refused", Refused, " No data received \r\n", 0},
                      NothingMeasured{"RefusedShortWait", Refused, " No data received \r\n", 300},
                      NothingMeasured{"NoFrames", NoFrames, " No data received \r\n", 0},
                      NothingMeasured{"NoFramesShortWait", NoFrames, " No data received \r\n", 300},
                      NothingMeasured{"NoEnd", NoEnd, " No completion reply from the unit \r\n", 0},
                      NothingMeasured{"NoEndShortWait", NoEnd, " No completion reply from the unit \r\n", 300},
                      NothingMeasured{"StopsSending", StopsSending, " No completion reply from the unit \r\n", 0},
                      NothingMeasured{"StopsSendingShortWait", StopsSending, " No completion reply from the unit \r\n", 300},
                      NothingMeasured{"EndsShort", EndsShort, " Only 100 of 1010 frames received \r\n", 0},
                      NothingMeasured{"EndsShortShortWait", EndsShort, " Only 100 of 1010 frames received \r\n", 300}),
    [](const ::testing::TestParamInfo<NothingMeasured>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace trelwin
