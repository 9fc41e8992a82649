// The final test's excitation voltage and temperature checks against the
// simulated unit, whose excitation and temperature readings are set per
// scanner and port: the lines in Text1 and the record file, the inclusive
// limits and the spreads. Units that give nothing to judge (no data packet,
// a refused acquisition, no completion reply, a NaN, scanners other than
// those discovered) fail the checks.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/msdiT.h"
#include "trelwin/production/production_test_support.h"
#include "trelwin/production/value_texts.h"

#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "testing/file_text.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Each test describes a simulated unit, starts it, sets what the host believes about the scanners,
// clicks a check button in a window, and then reads the verdict from the result colour, Text1 and
// the record file. VeTemp_ holds the common set-up for Ostrel_Final_Test, and MsdiVe_ builds on it
// for the msdiT window. The simulated unit's scanners and the host's ScannerTable are separate, so
// a test can make them agree or differ. ScanMirror, FinalTest and Link are shared by the tests,
// and a unit's readings have to be in its configuration before it is started.
constexpr const char* kRoutes = "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";

using ::testing_support::ReadAll;

class VeTemp_ : public productiontest::FinalTestUnit_ {
protected:
    // FinalTest is cleared here as well as in TearDown, so serial numbers set by an earlier test
    // can't turn up in this test's record.
    void SetUp() override {
        SetUpUnits();
        FinalTest.reset();
        FindDefaultUnit();
        Discovery.QueryFamily[2] = "Ostrel";
        fs::create_directories(UnitDir());
    }
    // The unit with 16-port scanners at the given positions and the readings
    // it gives; ScannerTable and the serials as discovery leaves them.
    void StartUnit(std::vector<std::pair<int, int>> scannersAndSerials, std::map<int, double> excitation = {},
                   std::map<int, double> temperatures = {}) {
        // Each position goes to three places at once: the simulated unit, the host's table and the
        // serial numbers. Unit and host therefore agree, and a test that needs them to differ has
        // to use the other StartUnit with Scanners.
        sim::UnitConfig c = Unit(111);
        for (auto [pos, serial] : scannersAndSerials) {
            c.scanners[static_cast<size_t>(pos)] = 16;
            ScanMirror.ScannerTable[static_cast<size_t>(pos)] = 16;
            FinalTest.ScannerSerialNo[static_cast<size_t>(pos)] = serial;
        }
        c.excitation = std::move(excitation);
        c.temperatures = std::move(temperatures);
        // The member is read at this moment, so a test that wants another ZERO reading must change
        // zero_ before it calls StartUnit.
        c.zeroReading = zero_;
        StartUnit(c);
    }
    // Each scanner spans at most 1.5; together they span from 25 to top.
    auto OverallSpreadColour(double top) {
        // With top 30.0, ports 201 to 215 read 29.0 and port 216 reads 30.0, a span of 1.0, while
        // scanner 1 starts at 25.0. Overall that is 5.0. Both scanners stay within their own
        // limit, so only the overall spread can decide the colour.
        std::map<int, double> t = {{101, 25.0}, {102, 25.5}};
        // All 16 ports are set because a port without a value reads about 25, which would stretch
        // scanner 2's own spread to nearly 5 and fail the check for the wrong reason.
        for (int p = 1; p <= 16; ++p) t[200 + p] = top - (p == 16 ? 0.0 : 1.0);
        StartUnit({{1, 1}, {2, 2}}, {}, t);
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("QVS_Temp_Check");
        return w.ResultColour("Temp_Check_results");
    }
    // A unit of its own make; the host's scanner table is set apart (Scanners).
    void StartUnit(const sim::UnitConfig& c) { StartDefaultUnit({c}, kRoutes); }
    void TearDown() override {
        TearDownUnits();
        FinalTest.reset();
        sys::setClock(nullptr);
    }
    // Scanners at the given positions with their ScannerTable entries and serials.
    void Scanners(std::vector<std::tuple<int, int, int>> list) {
        // Only the host's side changes here; the simulated unit keeps the scanners it was started
        // with.
        for (auto [pos, count, serial] : list) {
            ScanMirror.ScannerTable[static_cast<size_t>(pos)] = static_cast<int16_t>(count);
            FinalTest.ScannerSerialNo[static_cast<size_t>(pos)] = serial;
        }
    }

    double zero_ = 0.0003;  // the unit's ZERO reading
};

TEST_F(VeTemp_, SerialTextIsPaddedToSevenCharacters) {
    EXPECT_EQ(SerialText(12345), "  12345");
    // Nine digits are already past the width: nothing is cut off, and one blank still stands in
    // front.
    EXPECT_EQ(SerialText(123456789), " 123456789");
}

TEST_F(VeTemp_, AnExcitationValueAboveTheLimitFailsAndEveryValueIsShownAndRecorded) {
    // Scanner 1 is within the limits and scanner 2 is just over the upper one of 4.8, so a single
    // bad value has to fail the whole check while both values are still listed.
    StartUnit({{1, 12345}, {2, 222}}, {{1, 4.60}, {2, 4.81}});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Ve_check");
    EXPECT_NE(w.Text1().find("\r\n Excitation Voltage Test now running \r\n\r\n 1  4.6000\r\n 2  4.8100\r\n ZERO  0.0003\r\n\r\n\r\n"),
              std::string::npos)
        << w.Text1();
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kFailedColour);
    const std::string r = Record();
    // The record drops trailing zeros where Text1 keeps four decimals: 4.6000 there is 4.6 here.
    EXPECT_NE(r.find(" Excitation Voltage Check  ************ FAILED *********** \r\n"
                     "     Scanner  1 s/n   12345  has Ve =  4.6 \r\n"
                     "     Scanner  2 s/n     222  has Ve =  4.81 \r\n\r\n"),
              std::string::npos)
        << r;
    EXPECT_TRUE(w.Button("Ve_check")->isEnabled());
}

TEST_F(VeTemp_, ExcitationLimitsAreInclusiveAndValuesGoToThePresentScanners) {
    // The two values are the lower and upper limits themselves. Position 2 is left empty, so the
    // second value of the packet has to go to scanner 3 and not to the next number.
    StartUnit({{1, 11}, {3, 33}}, {{1, 4.475}, {3, 4.8}});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Ve_check");
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kPassedColour) << w.Text1();
    EXPECT_NE(w.Text1().find(" 1  4.4750\r\n 3  4.8000\r\n ZERO  0.0003\r\n"), std::string::npos) << w.Text1();
    const std::string r = Record();
    EXPECT_NE(r.find(" Excitation Voltage Check  -- Passed \r\n     Scanner  1 s/n      11  has Ve =  4.475 \r\n"
                     "     Scanner  3 s/n      33  has Ve =  4.8 \r\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(r.find("Scanner  2"), std::string::npos);
}

// Units that leave a check with nothing to judge, or with a value that is
// not a number, and the line the check then shows; the host has discovered
// 16-port scanners at positions 1 and 2.
struct Unjudged {
    const char* name;
    // Changes a ready configuration before the unit starts, so each case states only its fault.
    void (*unit)(sim::UnitConfig&);
    const char* line;
    // Copied to Link.ReplyTimeoutMs. Cases that come with both 0 and 300 must show the same line
    // under either setting.
    uint32_t replyTimeoutMs;
};

// The unit's scan set 1 as it holds it: engineering units without the
// excitation and temperature packets (format 2).
void NoReadingPackets(sim::UnitConfig& c) { c.startDefinitions = {"SD2 111 1 1 0 1 0 FREE PAM 2 ;"}; }
void RefusesAcquisition(sim::UnitConfig& c) { c.refuses = {"AD2"}; }
// Only the reply that closes the acquisition is withheld, so the check has to fail for want of it,
// whatever data has arrived.
void NeverEnds(sim::UnitConfig& c) { c.sendsEndReply = false; }
// A NaN compares false with both limits, so a check that only asked whether a value is below the
// low or above the high limit would let it pass.
void ExcitationNotANumber(sim::UnitConfig& c) { c.excitation = {{2, std::numeric_limits<double>::quiet_NaN()}}; }
void AThirdScanner(sim::UnitConfig& c) { c.scanners[3] = 16; }
void OnlyTheFirstScanner(sim::UnitConfig& c) { c.scanners[2] = 0; }

// Holds the faulty start for both checks. Each check derives its own class from it, because a
// parameterized suite gets its cases by class and the expected lines differ.
class VeTempUnjudged_ : public VeTemp_, public ::testing::WithParamInterface<Unjudged> {
protected:
    void StartFaultyUnit() {
        sim::UnitConfig c = Unit(111, {0, 16, 16});
        GetParam().unit(c);
        StartUnit(c);
        // The host is told of two scanners whatever the fault did to the unit. This is what makes
        // the cases with one or three scanners a mismatch.
        Scanners({{1, 16, 11}, {2, 16, 22}});
        // Set once the unit is running, so the short wait applies to the check and not to the
        // start.
        Link.ReplyTimeoutMs = GetParam().replyTimeoutMs;
    }
};

std::string CaseName(const ::testing::TestParamInfo<Unjudged>& i) { return i.param.name; }
// GoogleTest finds this by the argument's type; without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const Unjudged& u, std::ostream* os) { *os << u.name; }

class ExcitationUnjudged_ : public VeTempUnjudged_ {};

TEST_P(ExcitationUnjudged_, Fails) {
    StartFaultyUnit();
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Ve_check");
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kFailedColour) << w.Text1();
    EXPECT_NE(w.Text1().find(GetParam().line), std::string::npos) << w.Text1();
    const std::string r = Record();
    EXPECT_NE(r.find(" Excitation Voltage Check  ************ FAILED *********** \r\n"), std::string::npos) << r;
    // A missing value must not reach the record as a bare decimal point with no digits around it.
    EXPECT_EQ(r.find("has Ve =  . "), std::string::npos) << r;
    EXPECT_TRUE(w.Button("Ve_check")->isEnabled());
}

// For NotANumber the expected line is the ZERO line, which shows that the listing ran on past the
// NaN; that the check failed is seen from the colour and the record.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExcitationUnjudged_,
    ::testing::Values(Unjudged{"NoExcitationPacket", NoReadingPackets, " No excitation data received \r\n", 0},
                      Unjudged{"NoExcitationPacketShortWait", NoReadingPackets, " No excitation data received \r\n", 300},
                      Unjudged{"Refused", RefusesAcquisition, " No excitation data received \r\n", 0},
                      Unjudged{"RefusedShortWait", RefusesAcquisition, " No excitation data received \r\n", 300},
                      Unjudged{"NoEnd", NeverEnds, " No completion reply from the unit \r\n", 0},
                      Unjudged{"NoEndShortWait", NeverEnds, " No completion reply from the unit \r\n", 300},
                      Unjudged{"NotANumber", ExcitationNotANumber, " ZERO  0.0003\r\n", 0},
                      // A value more than the scanners discovered belongs to
                      // none; one value for two leaves the second unmeasured.
                      Unjudged{"AThirdScanner", AThirdScanner, " Excitation packet does not match the scanners present ", 0},
                      Unjudged{"OneScannerOfTwo", OnlyTheFirstScanner,
                               " Excitation packet does not match the scanners present ", 0}),
    CaseName);

// Readings are keyed by scanner times 100 plus port, so 216 is port 16 of scanner 2. The overall
// spread is 26.50 - 24.00 = 2.50, well within five, which leaves scanner 2 as the only cause of
// the failure.
TEST_F(VeTemp_, TemperatureSpreadsAreJudgedPerScannerByPosition) {
    // Scanner 1 spans exactly 1.5 and passes; scanner 2 spans 1.51 and fails
    // (the other ports read 25 and a few hundredths).
    StartUnit({{1, 12345}, {2, 222}}, {}, {{101, 25.0}, {102, 26.5}, {201, 24.0}, {216, 25.51}});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("QVS_Temp_Check");
    const std::string& text = w.Text1();
    EXPECT_NE(text.find("\r\n Temperature Check Test now running \r\n\r\n"
                        "      Scanner #  1 Max  26.50 Min  25.00 Delta  1.50\r\n"
                        "      Scanner #  2 Max  25.51 Min  24.00 Delta  1.51 *************** \r\n"
                        " Absoulte Max  26.50 Absolute Min  24.00 Delta  2.50\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(w.ResultColour("Temp_Check_results"), kFailedColour);
    const std::string r = Record();
    EXPECT_NE(r.find(" Temperature Check, by scanner  ************ FAILED *********** \r\n"
                     "     Scanner 1 s/n   12345 Max  26.50 Min  25.00 Delta  1.50\r\n"
                     "     Scanner 2 s/n     222 Max  25.51 Min  24.00 Delta  1.51 *************** \r\n\r\n"
                     "     Absoulte Max =  26.50   Absolute Min =  24.00   Delta =  2.50\r\n\r\n\r\n"),
              std::string::npos)
        << r;
}

TEST_F(VeTemp_, OverallTemperatureSpreadOfFivePasses) { EXPECT_EQ(OverallSpreadColour(30.0), kPassedColour); }

// Scanner 2 now reads from 29.01 to 30.01, still a span of 1.0, but overall 30.01 - 25.0 = 5.01 is
// over the limit.
TEST_F(VeTemp_, OverallTemperatureSpreadAboveFiveFails) { EXPECT_EQ(OverallSpreadColour(30.01), kFailedColour); }

class TemperatureUnjudged_ : public VeTempUnjudged_ {};

TEST_P(TemperatureUnjudged_, Fails) {
    StartFaultyUnit();
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("QVS_Temp_Check");
    EXPECT_EQ(w.ResultColour("Temp_Check_results"), kFailedColour) << w.Text1();
    EXPECT_NE(w.Text1().find(GetParam().line), std::string::npos) << w.Text1();
    EXPECT_NE(Record().find(" Temperature Check, by scanner  ************ FAILED *********** \r\n"), std::string::npos)
        << Record();
}

// The line for missing data names the temperature here, while the one for a missing completion
// reply is the same in both checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemperatureUnjudged_,
    ::testing::Values(Unjudged{"NoTemperaturePacket", NoReadingPackets, " No temperature data received \r\n", 0},
                      Unjudged{"NoTemperaturePacketShortWait", NoReadingPackets, " No temperature data received \r\n", 300},
                      Unjudged{"Refused", RefusesAcquisition, " No temperature data received \r\n", 0},
                      Unjudged{"RefusedShortWait", RefusesAcquisition, " No temperature data received \r\n", 300},
                      Unjudged{"NoEnd", NeverEnds, " No completion reply from the unit \r\n", 0},
                      Unjudged{"NoEndShortWait", NeverEnds, " No completion reply from the unit \r\n", 300},
                      // 16 readings where the scanners discovered take 32.
                      Unjudged{"ShortPacket", OnlyTheFirstScanner,
                               " Temperature packet holds fewer readings than the scanners present \r\n", 0}),
    CaseName);

// A unit that warms during the acquisition: each packet alone spans 0.5, the
// two together 1.6, and the check judges what they span together.
TEST_F(VeTemp_, SpreadsAccumulateOverEveryTemperaturePacket) {
    sim::UnitConfig c = Unit(111, {0, 16});
    c.startDefinitions = {"SD5 111 1 5"};  // temperatures at frames 0 and 5 of six
    c.temperatures = {{101, 25.0}, {102, 25.5}};
    // By frame 5 every port has risen by 5 x 0.22 = 1.10, so the highest reads 25.5 + 1.10 =
    // 26.60. Against the first packet's 25.00 that is 1.60, over the 1.5 allowed.
    c.temperatureRisePerFrame = 0.22;
    StartUnit(c);
    Scanners({{1, 16, 1}});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("QVS_Temp_Check");
    // Each packet adds a line with the extremes so far, so the minimum stays at 25.00 and only the
    // second line is marked.
    EXPECT_NE(w.Text1().find("      Scanner #  1 Max  25.50 Min  25.00 Delta  0.50\r\n"
                             "      Scanner #  1 Max  26.60 Min  25.00 Delta  1.60 *************** \r\n"),
              std::string::npos)
        << w.Text1();
    EXPECT_EQ(w.ResultColour("Temp_Check_results"), kFailedColour);
}

// The interface unit's check against the simulated unit, which takes the
// check's own set-up; a unit of its own make has one 16-port scanner on
// connector 1 (the host's table says so too).
class MsdiVe_ : public VeTemp_ {
protected:
    void SetUp() override {
        VeTemp_::SetUp();
        SystemSetup.MSDITPath = scratch_ / "msdit/";
        // The folder carries the serial number padded to four digits, so it has to match the 37
        // that Prepare types into the window.
        fs::create_directories(scratch_ / "msdit/mSDI/Sn0037");
    }
    void StartConnectorUnit(void (*make)(sim::UnitConfig&) = nullptr) {
        sim::UnitConfig c = Unit(111, {0, 16});
        if (make) make(c);
        StartUnit(c);
        // The host's table keeps connector n at index 8 + n: 9 is connector 1, and 11 is connector
        // 3.
        ScanMirror.ScannerTable[9] = 16;
    }
    // The limits are set here so that the boundary cases below rest on known numbers. The address
    // must be that of the simulated unit, 111, unless a test wants it turned down.
    void Prepare(msdiT& w, const char* pfiu = "111") {
        w.VeLowLimit = 4.5f;
        w.VeHighLimit = 4.6f;
        w.ZeroTolerance = 0.005f;
        w.msdi_sn()->setText("37");
        w.PFIU()->setText(pfiu);
    }
    // Keeps the commands that begin with SD or AD2, in the order the unit received them. Leaving
    // out the rest lets a test name a set-up command by its index.
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const auto& c : sim.commandLog(0))
            if (c.rfind("SD", 0) == 0 || c.rfind("AD2", 0) == 0) out.push_back(c);
        return out;
    }
    std::string MsdiRecord() const { return ReadAll(scratch_ / "msdit/mSDI/Sn0037/mSDI-FT0037.txt"); }
};

TEST_F(MsdiVe_, ConnectorValuesAndZeroAreJudgedWithInclusiveLimits) {
    ScanMirror.ScannerTable[9] = 16;
    ScanMirror.ScannerTable[11] = 16;
    zero_ = -0.005;
    // Both values and the ZERO reading of -0.005 lie exactly on the limits given in Prepare, so
    // one exclusive comparison would fail the test.
    StartUnit({{1, 12345}, {3, 333}}, {{1, 4.5}, {3, 4.6}});
    msdiT w;
    Prepare(w);
    w.Click("Ve_check");
    // A value within the limits has eight blanks where a failed one has two blanks and six
    // asterisks, so the lines keep the same length.
    EXPECT_NE(w.Text1().find(" connector  1  has Ve =  4.5000        \r\n connector  3  has Ve =  4.6000        \r\n"
                             " ZERO - 0.0050\r\n\r\n\r\n"),
              std::string::npos)
        << w.Text1();
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kPassedColour);
    EXPECT_EQ(w.CoeffsUploaded, 1);
    const std::string r = MsdiRecord();
    EXPECT_NE(r.find(" -- Passed \r\n     Connector  1has scanner s/n   12345  with Ve =  4.5         \r\n"
                     "     Connector  3has scanner s/n     333  with Ve =  4.6         \r\n"
                     "  ZERO VALUE = - 0.0050  IN SPEC \r\n\r\n EZ Check PASSED \r\n\r\n"),
              std::string::npos)
        << r;
    const std::string trace = w.hpq_debug()->text().toStdString();
    EXPECT_NE(trace.find("rc =  102 rt =  4"), std::string::npos) << trace;
    const auto sent = Sent();
    // An assertion that ends the test, because the lines below index into the list.
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[1], "SD2 111 1   64 0  2 500 free pam 3;");
    // Connectors 1 and 3 give the ranges 101-116 and 301-316; connector 2 has no ports and adds
    // nothing.
    EXPECT_EQ(sent[2], "SD3  111 1 101-116  301-316    ;");
}

// Values out of the window's limits, and units that give nothing to judge.
struct MsdiFault {
    const char* name;
    void (*unit)(sim::UnitConfig&);
    const char* line;
    uint32_t replyTimeoutMs;
};

void PrintTo(const MsdiFault& f, std::ostream* os) { *os << f.name; }

class MsdiVeFails_ : public MsdiVe_, public ::testing::WithParamInterface<MsdiFault> {};

TEST_P(MsdiVeFails_, Fails) {
    StartConnectorUnit(GetParam().unit);
    Link.ReplyTimeoutMs = GetParam().replyTimeoutMs;
    msdiT w;
    Prepare(w);
    w.Click("Ve_check");
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kFailedColour) << w.Text1();
    EXPECT_NE(w.Text1().find(GetParam().line), std::string::npos) << w.Text1();
    // The record uses this same line for every fault, including a ZERO out of tolerance when the
    // excitation itself is within its limits.
    EXPECT_NE(MsdiRecord().find(" EX Check FAILED ************** "), std::string::npos) << MsdiRecord();
}

void VeJustBelow(sim::UnitConfig& c) { c.excitation = {{1, 4.4999}}; }
void VeJustAbove(sim::UnitConfig& c) { c.excitation = {{1, 4.6001}}; }
// The excitation sits in the middle of its window, so only ZERO can fail. Its value is negative,
// which shows that the tolerance of 0.005 holds below zero too.
void ZeroJustOut(sim::UnitConfig& c) {
    c.excitation = {{1, 4.55}};
    c.zeroReading = -0.0051;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MsdiVeFails_,
    ::testing::Values(MsdiFault{"VeBelowTheLowLimit", VeJustBelow, " connector  1  has Ve =  4.4999  ******\r\n", 0},
                      MsdiFault{"VeAboveTheHighLimit", VeJustAbove, " connector  1  has Ve =  4.6001  ******\r\n", 0},
                      MsdiFault{"ZeroOutOfSpec", ZeroJustOut, " ZERO OUT OF SPEC *****************\r\n", 0},
                      MsdiFault{"Refused", RefusesAcquisition, " No excitation data received \r\n", 0},
                      MsdiFault{"RefusedShortWait", RefusesAcquisition, " No excitation data received \r\n", 300},
                      MsdiFault{"NoEnd", NeverEnds, " No completion reply from the unit \r\n", 0},
                      MsdiFault{"NoEndShortWait", NeverEnds, " No completion reply from the unit \r\n", 300}),
    [](const ::testing::TestParamInfo<MsdiFault>& i) { return std::string(i.param.name); });

// A unit that refuses the coefficient load: the check says so and goes on.
void RefusesUpload(sim::UnitConfig& c) {
    // The refusal names the arguments as well, since a bare SD5 would also turn down the thermal
    // update that the test expects to complete.
    c.refuses = {"SD5 111 0 0"};
    c.excitation = {{1, 4.55}};
}

TEST_F(MsdiVe_, AFailedUploadIsReportedAndTheCheckGoesOn) {
    StartConnectorUnit(RefusesUpload);
    msdiT w;
    Prepare(w);
    bool sawError = false;
    QTimer t;
    // The message is looked for while the check is still running, as Text1 may no longer hold it
    // afterwards. The zero timer fires whenever the check lets events through, and sawError stays
    // true once the text has been seen.
    QObject::connect(&t, &QTimer::timeout, [&] { sawError = sawError || w.Text1().find(" coeff upload ***** error ***** ") != std::string::npos; });
    t.start(0);
    w.Click("Ve_check");
    EXPECT_TRUE(sawError);
    EXPECT_EQ(w.CoeffsUploaded, 1);
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kPassedColour) << w.Text1();
    // The thermal update that follows is no upload, and the unit takes it.
    EXPECT_NE(w.Text1().find(" SD5 complete \r\n"), std::string::npos) << w.Text1();
}

TEST_F(MsdiVe_, APfiuTextThatIsNoAddressNeverReachesACommand) {
    StartConnectorUnit();
    msdiT w;
    // The text holds a separator and a second command, so pasting it unchecked into a command line
    // could send the unit more than the check intended.
    Prepare(w, "abc;SD1 5");
    w.CoeffsUploaded = 1;
    w.Click("Ve_check");
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kFailedColour);
    // Not one set-up or acquisition command may have gone out, so the address has to be judged
    // before the first of them is built.
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(w.Text1().find(" PFIU CRS is not a unit address "), std::string::npos) << w.Text1();
}

}  // namespace
}  // namespace trelwin
