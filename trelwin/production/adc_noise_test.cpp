// The final test's ADC noise test: the statistics over fast-log records, the
// scanner maxima at the limit, and the window's two passes against a unit
// with the speed display's records played in through its launcher.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/adc_noise.h"

#include "sim/unit/packets.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/final_test_tables.h"

#include <QPushButton>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::array<uint8_t, kFastLogPacketSize> DataPacket(const std::vector<double>& values, uint8_t code = 250) {
    sim::DataHeader h;
    h.status = code;
    h.type = sim::kTypeDataFloat;
    const sim::Bytes b = sim::MakeDataPacket(h, values);
    std::array<uint8_t, kFastLogPacketSize> p{};
    std::copy(b.begin(), b.end(), p.begin());
    return p;
}

void AppendRecords(const std::string& path, const std::vector<std::vector<double>>& rows, uint8_t code = 250) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    for (const auto& row : rows) {
        FastLogRecord r;
        r.Flag = 1;
        r.Date = "01-02-2026";
        r.Time = "10:11:12";
        r.Packet = DataPacket(row, code);
        const auto bytes = EncodeFastLogRecord(r);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    std::fclose(f);
}

TEST(AdcNoiseStatistics, SampleDeviationOfThisRunOnlyAndOtherPacketsSkipped) {
    testsupport::ScratchDir scratch;
    const std::string path = scratch / "FAST0";
    AppendRecords(path, {{100, 0}, {-100, 0}});  // an earlier run's records
    AppendRecords(path, {{1, 10}, {2, 10}});
    AppendRecords(path, {{500, 500}}, 251);     // not a data packet
    AppendRecords(path, {{3, 10}});
    const AdcNoiseStatistics st = ReadAdcNoiseStatistics(path, 2, 4);
    ASSERT_TRUE(st.readable);
    EXPECT_EQ(st.accepted, 3);
    EXPECT_DOUBLE_EQ(st.sd[1], 1.0);  // 1, 2, 3: divisor n - 1
    EXPECT_DOUBLE_EQ(st.sd[2], 0.0);
    EXPECT_TRUE(std::isnan(st.sd[3]));  // no packet carried port 3
    // Asking for more records than the file holds is not a result.
    EXPECT_FALSE(ReadAdcNoiseStatistics(path, 2, 5).readable);
    EXPECT_FALSE(ReadAdcNoiseStatistics(scratch / "none", 0, 1).readable);
}

TEST(AdcNoiseStatistics, ScannersOwnConsecutivePortsAndSixteenIsTheLastPassingMaximum) {
    AdcNoiseStatistics st;
    st.sd.fill(std::nan(""));
    for (size_t p = 1; p <= 48; ++p) st.sd[p] = 1;
    st.sd[16] = 16.0;
    st.sd[17] = 16.0001;
    std::array<int16_t, kNoiseScanners + 1> table{};
    table[1] = 16;
    table[3] = 32;
    const auto m = ScannerNoiseMaxima(table, st);
    EXPECT_FLOAT_EQ(m[1].maximum, 16.0f);
    EXPECT_FALSE(m[1].failed());
    EXPECT_FLOAT_EQ(m[3].maximum, 16.0001f);
    EXPECT_TRUE(m[3].failed());
    EXPECT_FALSE(m[2].failed());
    table[3] = 40;  // ports 41 to 56 have no deviation
    EXPECT_TRUE(ScannerNoiseMaxima(table, st)[3].noData);
}

class AdcNoise_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        Discovery.reset();
        UnitConnection.reset();
        SystemSetup.ZFTPath = scratch_ / "zft/";
        SystemSetup.BasePath = scratch_.path();
        UnitConnection.QueryConnectIndex = 2;
        // Entry 2 is the default unit's: the address of slot 1.
        Discovery.QueryResponseCount = 2;
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Discovery.QueryIP[2] = "127.0.0.1";
        Discovery.QuerySerial[2] = 37;
        fs::create_directories(scratch_ / "zft/Ostrel/Sn0037");
        FastLog.reset();
        FastLog.FastLogFile = scratch_ / "FASTx";
        ASSERT_TRUE(OpenFastLogFile());
    }
    void TearDown() override {
        ResetLaunchers();
        SetLogging(" OFF ");
        TextLogs.reset();
        FastLog.reset();
        ConsoleFlags.reset();
        FinalTest.reset();
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        Discovery.reset();
        UnitConnection.reset();
        sys::setClock(nullptr);
    }
    void StartUnit() {
        Start({Unit(111, {0, 16, 0, 32})});
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
        SystemSetup.MasterCrs = 111;
    }
    // The speed display: each pass writes its rows as fast-log records.
    void PlayPasses(std::vector<std::vector<std::vector<double>>> passes) {
        auto left = std::make_shared<std::vector<std::vector<std::vector<double>>>>(std::move(passes));
        SetLauncher("SpeedDemo", {"SPEED"}, [left](std::string&) {
            ASSERT_TRUE(TextLogs.LogEnabled);
            ASSERT_TRUE(ConsoleFlags.AutoClose);
            if (left->empty()) return;
            for (const auto& row : left->front()) {
                const auto p = DataPacket(row);
                WriteFastLogRecord(1, 0, 0, p.data());
            }
            left->erase(left->begin());
        });
    }
    std::string Record() const {
        std::ifstream in(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<double> Row(double a, double b) {
        std::vector<double> r(48, 5.0);
        r[0] = a;
        r[20] = b;
        return r;
    }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(AdcNoise_, TwoPassesJudgeOnlyTheirRecordsAndLeaveTheFastLogRunning) {
    StartUnit();
    FinalTest.ScannerSerialNo[1] = 12345;
    FinalTest.ScannerRange[1] = 15;
    FinalTest.ScannerSerialNo[3] = 777;
    FinalTest.ScannerRange[3] = 2.5f;
    // An earlier speed display run left wild records in the open file.
    WriteFastLogRecord(1, 0, 0, DataPacket(Row(1000, -1000)).data());
    WriteFastLogRecord(1, 0, 0, DataPacket(Row(-1000, 1000)).data());
    const std::string path = FastLog.FastLogOpenPath;
    ConsoleFlags.ShowTemperature = true;
    // Pass 1: port 1 reads 1, 2, 3 (sigma 1); pass 2: port 21 of scanner 3 scatters by 20.
    PlayPasses({{Row(1, 0), Row(2, 0), Row(3, 0)}, {Row(0, 0), Row(0, 20), Row(0, 40)}});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("ADC_Noise_Test");
    const std::string t = w.Text1();
    EXPECT_EQ(t.rfind(" Starting ADC Noise Test \r\n Starting ADC Noise Test - at speed  1\r\n"
                      " Number of data points recorded =  3\r\n"
                      "     Scanner  1 s/n   12345 @  15.       has maximum sigma of  1. \r\n",
                      0),
              0u)
        << t;
    EXPECT_NE(t.find("     Scanner  3 s/n     777 @  2.5       has maximum sigma of  20.  ********** \r\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kFailedColour);
    const std::string rec = Record();
    EXPECT_NE(rec.find(" ADC Noise Test  -- Passed \r\n\r\n"
                       "     Scanner  1 s/n   12345 @  15.000   has maximum sigma of  1. \r\n"),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find(" ADC Noise Test  ************ FAILED *********** \r\n"), std::string::npos) << rec;
    // The program's fast-log file is the same, open, and holds every record.
    EXPECT_TRUE(FastLog.FastLogOpen);
    EXPECT_EQ(FastLog.FastLogOpenPath, path);
    EXPECT_EQ(FastLog.FastLogRecordCount, 8);
    EXPECT_EQ(fs::file_size(path), 8 * kFastLogRecordSize);
    EXPECT_TRUE(ConsoleFlags.ShowTemperature);
    EXPECT_FALSE(ConsoleFlags.AutoClose);
    EXPECT_FALSE(TextLogs.LogEnabled);
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("SD2  111 2  1 0 5000 0 free pam 1 ;")), log.end());
    EXPECT_TRUE(w.Button("ADC_Noise_Test")->isEnabled());
}

TEST_F(AdcNoise_, APassWithoutDataFails) {
    StartUnit();
    PlayPasses({});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("ADC_Noise_Test");
    EXPECT_NE(w.Text1().find(" Number of data points recorded =  0\r\n Not enough data recorded  ********** \r\n"),
              std::string::npos)
        << w.Text1();
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kFailedColour);
}

}  // namespace
}  // namespace trelwin
