// The final test's excitation voltage and temperature checks against the
// simulated unit, whose excitation and temperature readings are set per
// scanner and port: the lines in Text1 and the record file, the inclusive
// limits and the spreads. A unit that misbehaves (no data, a NaN, a packet
// that does not fit the scanners, no completion reply) is scripted.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/msdiT.h"
#include "trelwin/production/value_texts.h"

#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/final_test_tables.h"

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

constexpr const char* kRoutes = "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

sim::Bytes Data(int kind, const std::vector<double>& values, uint8_t status = 251) {
    sim::DataHeader h;
    h.status = status;
    h.type = sim::kTypeDataFloat;
    h.packetNumber = 1;
    h.unitAddress = 111;
    h.kind = static_cast<uint8_t>(kind);
    h.scanSet = 1;
    return sim::MakeDataPacket(h, values);
}

class VeTemp_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        FinalTest.reset();
        Discovery.reset();
        UnitConnection.reset();
        SystemSetup.ZFTPath = scratch_ / "zft/";
        UnitConnection.QueryConnectIndex = 2;
        // Entry 2 is the default unit's: the address of slot 1.
        Discovery.QueryResponseCount = 2;
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Discovery.QueryIP[2] = "127.0.0.1";
        Discovery.QuerySerial[2] = 37;
        Discovery.QueryFamily[2] = "Ostrel";
        fs::create_directories(scratch_ / "zft/Ostrel/Sn0037");
    }
    // The unit with 16-port scanners at the given positions and the readings
    // it gives; ScannerTable and the serials as discovery leaves them.
    void StartUnit(std::vector<std::pair<int, int>> scannersAndSerials, std::map<int, double> excitation = {},
                   std::map<int, double> temperatures = {}) {
        sim::UnitConfig c = Unit(111);
        for (auto [pos, serial] : scannersAndSerials) {
            c.scanners[static_cast<size_t>(pos)] = 16;
            ScanMirror.ScannerTable[static_cast<size_t>(pos)] = 16;
            FinalTest.ScannerSerialNo[static_cast<size_t>(pos)] = serial;
        }
        c.excitation = std::move(excitation);
        c.temperatures = std::move(temperatures);
        c.zeroReading = zero_;
        Start({c}, kRoutes);
        sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    // Each scanner spans at most 1.5; together they span from 25 to top.
    auto OverallSpreadColour(double top) {
        std::map<int, double> t = {{101, 25.0}, {102, 25.5}};
        for (int p = 1; p <= 16; ++p) t[200 + p] = top - (p == 16 ? 0.0 : 1.0);
        StartUnit({{1, 1}, {2, 2}}, {}, t);
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("QVS_Temp_Check");
        return w.ResultColour("Temp_Check_results");
    }
    // The scripted cases: a unit with 16-port scanners at positions 1 and 3.
    void StartScriptedUnit() {
        Start({Unit(111, {0, 16, 0, 16})}, kRoutes);
        sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        Discovery.reset();
        UnitConnection.reset();
        FinalTest.reset();
        sys::setClock(nullptr);
    }
    // Scanners at the given positions with their ScannerTable entries and serials.
    void Scanners(std::vector<std::tuple<int, int, int>> list) {
        for (auto [pos, count, serial] : list) {
            ScanMirror.ScannerTable[static_cast<size_t>(pos)] = static_cast<int16_t>(count);
            FinalTest.ScannerSerialNo[static_cast<size_t>(pos)] = serial;
        }
    }
    // The unit answers the AD2 command with these packets, then (unless told
    // otherwise) its completion reply.
    void Answer(const std::string& cmd, std::vector<sim::Bytes> packets, bool complete = true) {
        sim.setResponder([cmd, packets, complete](const std::string& c) -> std::optional<sim::Bytes> {
            if (c.rfind(cmd, 0) != 0) return std::nullopt;
            sim::Bytes out;
            for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
            if (complete) {
                const sim::Bytes end = sim::MakeTextReply(sim::kTypeComplete, 0, "", 102);
                out.insert(out.end(), end.begin(), end.end());
            }
            return out;
        });
    }
    std::string Record() const { return ReadAll(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt"); }

    double zero_ = 0.0003;  // the unit's ZERO reading
    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(VeTemp_, SerialTextIsPaddedToSevenCharacters) {
    EXPECT_EQ(SerialText(12345), "  12345");
    EXPECT_EQ(SerialText(123456789), " 123456789");
}

TEST_F(VeTemp_, AnExcitationValueAboveTheLimitFailsAndEveryValueIsShownAndRecorded) {
    StartUnit({{1, 12345}, {2, 222}}, {{1, 4.60}, {2, 4.81}});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Ve_check");
    EXPECT_NE(w.Text1().find("\r\n Excitation Voltage Test now running \r\n\r\n 1  4.6000\r\n 2  4.8100\r\n ZERO  0.0003\r\n\r\n\r\n"),
              std::string::npos)
        << w.Text1();
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kFailedColour);
    const std::string r = Record();
    EXPECT_NE(r.find(" Excitation Voltage Check  ************ FAILED *********** \r\n"
                     "     Scanner  1 s/n   12345  has Ve =  4.6 \r\n"
                     "     Scanner  2 s/n     222  has Ve =  4.81 \r\n\r\n"),
              std::string::npos)
        << r;
    EXPECT_TRUE(w.Button("Ve_check")->isEnabled());
}

TEST_F(VeTemp_, ExcitationLimitsAreInclusiveAndValuesGoToThePresentScanners) {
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

TEST_F(VeTemp_, ExcitationFailsWithoutDataWithANanOrWithoutTheCompletionReply) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<sim::Bytes> packets;
        bool complete;
        const char* line;
    } cases[] = {
        {{}, true, " No excitation data received "},
        {{Data(13, {4.6, nan, 0.0})}, true, " ZERO "},
        {{Data(13, {4.6, 4.6, 4.6, 0.0})}, true, " Excitation packet does not match the scanners present "},
        // One value for two scanners leaves the second unmeasured.
        {{Data(13, {4.6, 0.0})}, true, " Excitation packet does not match the scanners present "},
        {{Data(13, {4.6, 4.6, 0.0})}, false, " No completion reply from the unit "},
    };
    StartScriptedUnit();
    Scanners({{1, 16, 11}, {2, 16, 22}});
    for (const Case& c : cases) {
        Answer("AD2 1 5", c.packets, c.complete);
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Ve_check");
        EXPECT_EQ(w.ResultColour("Ve_check_results"), kFailedColour) << w.Text1();
        EXPECT_NE(w.Text1().find(c.line), std::string::npos) << w.Text1();
        w.Click("Exit_Ostrel_Final_Test");
        const std::string r = Record();
        EXPECT_NE(r.rfind(" Excitation Voltage Check  ************ FAILED *********** \r\n"), std::string::npos) << r;
        EXPECT_EQ(r.find("has Ve =  . "), std::string::npos) << r;
    }
}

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

TEST_F(VeTemp_, OverallTemperatureSpreadAboveFiveFails) { EXPECT_EQ(OverallSpreadColour(30.01), kFailedColour); }

TEST_F(VeTemp_, TemperatureFailsWhenAPacketIsShortOrNoDataCame) {
    StartScriptedUnit();
    Scanners({{1, 2, 1}, {2, 2, 2}});
    for (auto packets : {std::vector<sim::Bytes>{}, std::vector<sim::Bytes>{Data(11, {25.0, 25.0, 25.0})}}) {
        Answer("AD2 1 6", packets);
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("QVS_Temp_Check");
        EXPECT_EQ(w.ResultColour("Temp_Check_results"), kFailedColour) << w.Text1();
        w.Click("Exit_Ostrel_Final_Test");
    }
}

TEST_F(VeTemp_, SpreadsAccumulateOverEveryTemperaturePacket) {
    StartScriptedUnit();
    Scanners({{1, 2, 1}});
    Answer("AD2 1 6", {Data(11, {25.0, 25.5}), Data(11, {26.0, 26.6})});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("QVS_Temp_Check");
    EXPECT_NE(w.Text1().find("      Scanner #  1 Max  26.60 Min  25.00 Delta  1.60 *************** "), std::string::npos)
        << w.Text1();
    EXPECT_EQ(w.ResultColour("Temp_Check_results"), kFailedColour);
}


// The interface unit's check against the simulated unit; the faulty units
// answer the set-up with the expected codes unless `badUpload`, and AD2 with
// the given packets and the completion.
class MsdiVe_ : public VeTemp_ {
protected:
    void SetUp() override {
        VeTemp_::SetUp();
        SystemSetup.MSDITPath = scratch_ / "msdit/";
        fs::create_directories(scratch_ / "msdit/mSDI/Sn0037");
    }
    void Answer(std::vector<sim::Bytes> packets, bool badUpload = false) {
        if (!sim.running()) StartScriptedUnit();
        sim.setResponder([packets, badUpload](const std::string& c) -> std::optional<sim::Bytes> {
            auto reply = [](int code) { return sim::MakeTextReply(sim::kTypeComplete, 0, "", static_cast<uint8_t>(code)); };
            if (c.rfind("SD5", 0) == 0) return reply(badUpload && c.find(" 0  0") != std::string::npos ? 99 : 15);
            if (c.rfind("SD2", 0) == 0) return reply(12);
            if (c.rfind("SD3", 0) == 0) return reply(13);
            if (c.rfind("AD2", 0) != 0) return std::nullopt;
            sim::Bytes out;
            for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
            const sim::Bytes end = reply(102);
            out.insert(out.end(), end.begin(), end.end());
            return out;
        });
    }
    void Prepare(msdiT& w, const char* pfiu = "111") {
        w.VeLowLimit = 4.5f;
        w.VeHighLimit = 4.6f;
        w.ZeroTolerance = 0.005f;
        w.msdi_sn()->setText("37");
        w.PFIU()->setText(pfiu);
    }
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
    StartUnit({{1, 12345}, {3, 333}}, {{1, 4.5}, {3, 4.6}});
    msdiT w;
    Prepare(w);
    w.Click("Ve_check");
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
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[1], "SD2 111 1   64 0  2 500 free pam 3;");
    EXPECT_EQ(sent[2], "SD3  111 1 101-116  301-316    ;");
}

TEST_F(MsdiVe_, OutOfLimitValuesZeroAndMissingDataFail) {
    struct Case {
        std::vector<double> values;
        const char* text;
    } cases[] = {
        {{4.4999, 0.0}, "  ******"},
        {{4.6001, 0.0}, "  ******"},
        {{4.55, -0.0051}, " ZERO OUT OF SPEC *****************"},
        {{}, " No excitation data received "},
    };
    ScanMirror.ScannerTable[9] = 16;
    for (const Case& c : cases) {
        Answer(c.values.empty() ? std::vector<sim::Bytes>{} : std::vector<sim::Bytes>{Data(13, c.values)});
        msdiT w;
        Prepare(w);
        w.Click("Ve_check");
        EXPECT_EQ(w.ResultColour("Ve_check_results"), kFailedColour) << w.Text1();
        EXPECT_NE(w.Text1().find(c.text), std::string::npos) << w.Text1();
        EXPECT_NE(MsdiRecord().find(" EX Check FAILED ************** "), std::string::npos);
    }
}

TEST_F(MsdiVe_, AFailedUploadIsReportedAndTheCheckGoesOn) {
    ScanMirror.ScannerTable[9] = 16;
    Answer({Data(13, {4.55, 0.0})}, true);
    msdiT w;
    Prepare(w);
    bool sawError = false;
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] { sawError = sawError || w.Text1().find(" coeff upload ***** error ***** ") != std::string::npos; });
    t.start(0);
    w.Click("Ve_check");
    EXPECT_TRUE(sawError);
    EXPECT_EQ(w.CoeffsUploaded, 1);
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kPassedColour) << w.Text1();
}

TEST_F(MsdiVe_, APfiuTextThatIsNoAddressNeverReachesACommand) {
    ScanMirror.ScannerTable[9] = 16;
    Answer({Data(13, {4.55, 0.0})});
    msdiT w;
    Prepare(w, "abc;SD1 5");
    w.CoeffsUploaded = 1;
    w.Click("Ve_check");
    EXPECT_EQ(w.ResultColour("Ve_check_results"), kFailedColour);
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(w.Text1().find(" PFIU CRS is not a unit address "), std::string::npos) << w.Text1();
}

}  // namespace
}  // namespace trelwin
