// The final test's ADC noise test: the statistics over fast-log records, the
// scanner maxima at the limit, and the window's two passes through the
// speed display against the simulated unit and its converter noise.
#include "testing/reply_timeouts.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/adc_noise.h"
#include "trelwin/production/production_test_support.h"

#include "sim/unit/options.h"
#include "sim/unit/packets.h"
#include "trelwin/console/launchers.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/displays/displays.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/final_test_tables.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <tuple>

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

class AdcNoise_ : public productiontest::FinalTestUnit_ {
protected:
    void SetUp() override {
        SetUpUnits();
        FindDefaultUnit();
        SystemSetup.BasePath = scratch_.path();
        fs::create_directories(UnitDir());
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
        TearDownUnits();
        sys::setClock(nullptr);
    }
    // A unit with scanners of 16 and 32 ports at positions 1 and 3 (ports 1
    // to 16 and 17 to 48 of the test), its converters as noisy as `noise`
    // says (counts, by port address), streaming on the test's clock to the
    // console's own speed display.
    // sendsEndReply false: the stream stops without its end reply.
    void StartUnit(std::map<int, double> noise, int framesBeforeEnd = -1, bool sendsEndReply = true) {
        sim::UnitConfig c = Unit(111, {0, 16, 0, 32});
        c.noise = std::move(noise);
        c.framesBeforeEnd = framesBeforeEnd;
        c.sendsEndReply = sendsEndReply;
        StartUnits({c});
    }
    // Units 111, 112, ... on device rows and slots 1, 2, ...; the first is
    // the unit under test.
    void StartUnits(const std::vector<sim::UnitConfig>& units) {
        Start(units);
        sim.setClock([this] { return clock_.now(); });
        for (size_t k = 0; k < units.size(); ++k) {
            const auto row = static_cast<int16_t>(k + 1);
            Device(row, kDeviceOstrel, static_cast<int16_t>(units[k].address), row);
            Connect(row, static_cast<int>(k));
        }
        SystemSetup.MasterCrs = static_cast<int16_t>(units.front().address);
        Displays.reset();
        DisplaysConfig.reset();
        DisplaysConfig.TraceFolder = scratch_ / "traces";
        WireDisplays();
        DisplaysConfig.TraceFolder = scratch_ / "traces";
    }
    static std::vector<double> Row(double a, double b) {
        std::vector<double> r(48, 5.0);
        r[0] = a;
        r[20] = b;
        return r;
    }

    // Runs the noise check with an operator who presses the speed display's
    // button once the display has been open for a minute of the program's
    // clock; true when it was pressed.
    bool PressOnDisplayAfterAMinute(Ostrel_Final_Test& w, const char* button) {
        uint32_t shownAt = 0;
        bool pressed = false;
        QTimer operatorTimer;
        QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
            QWidget* display = nullptr;
            for (QWidget* tw : QApplication::topLevelWidgets())
                if (tw->objectName() == "SpeedDemoForm" && tw->isVisible()) display = tw;
            if (!display || pressed) return;
            if (shownAt == 0) shownAt = clock_.tickCount();
            if (clock_.tickCount() - shownAt < 60000) return;
            pressed = true;
            display->findChild<QPushButton*>(button)->click();
        });
        operatorTimer.start(5);
        w.Click("ADC_Noise_Test");
        operatorTimer.stop();
        return pressed;
    }
};

// Each pass judges the 5000 frames the speed display logged: the sample
// deviation of a port whose frames read its count one above and one below
// in turn is the square root of 5000 / 4999.
TEST_F(AdcNoise_, TwoPassesJudgeOnlyTheirRecordsAndLeaveTheFastLogRunning) {
    StartUnit({{101, 1.0}, {305, 3.0}});
    FinalTest.ScannerSerialNo[1] = 12345;
    FinalTest.ScannerRange[1] = 15;
    FinalTest.ScannerSerialNo[3] = 777;
    FinalTest.ScannerRange[3] = 2.5f;
    // An earlier speed display run left wild records in the open file.
    WriteFastLogRecord(1, 0, 0, DataPacket(Row(1000, -1000)).data());
    WriteFastLogRecord(1, 0, 0, DataPacket(Row(-1000, 1000)).data());
    const std::string path = FastLog.FastLogOpenPath;
    ConsoleFlags.ShowTemperature = true;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("ADC_Noise_Test");
    const std::string t = w.Text1();
    // The display logged the excitation and temperature packets besides the frames.
    const std::string pass = " Number of data points recorded =  5002\r\n"
                             "     Scanner  1 s/n   12345 @  15.       has maximum sigma of  1.0001 \r\n"
                             "     Scanner  3 s/n     777 @  2.5       has maximum sigma of  3.0003 \r\n";
    EXPECT_EQ(t.rfind(" Starting ADC Noise Test \r\n Starting ADC Noise Test - at speed  1\r\n" + pass +
                          " Starting ADC Noise Test - at speed  2\r\n" + pass,
                      0),
              0u)
        << t;
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kPassedColour);
    const std::string rec = Record();
    const std::string block = " ADC Noise Test  -- Passed \r\n\r\n"
                              "     Scanner  1 s/n   12345 @  15.000   has maximum sigma of  1.0001 \r\n"
                              "     Scanner  3 s/n     777 @  2.500    has maximum sigma of  3.0003 \r\n\r\n\r\n";
    EXPECT_NE(rec.find(block + block), std::string::npos) << rec;
    // The program's fast-log file is the same, open, and holds every record.
    EXPECT_TRUE(FastLog.FastLogOpen);
    EXPECT_EQ(FastLog.FastLogOpenPath, path);
    EXPECT_EQ(FastLog.FastLogRecordCount, 2 + 2 * 5002);
    EXPECT_TRUE(ConsoleFlags.ShowTemperature);
    EXPECT_FALSE(ConsoleFlags.AutoClose);
    EXPECT_FALSE(TextLogs.LogEnabled);
    const auto log = sim.commandLog(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("SD2  111 2  1 0 5000 0 free pam 1 ;")), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("AD2  2 ;")), 2);
    EXPECT_TRUE(w.Button("ADC_Noise_Test")->isEnabled());
}

// Under a window manager the final test window is activated anew when the
// speed display closes, at a moment the window manager picks: here the
// worst one, in the display's own last steps, while the stop its close
// asked for is still in force and would end any wait of the activation. The
// check's record file stays with it: both blocks are in the record, as
// without the activation.
TEST_F(AdcNoise_, AnActivationAsTheSpeedDisplayClosesLosesNoRecordLine) {
    StartUnit({{101, 1.0}, {305, 3.0}});
    FinalTest.ScannerSerialNo[1] = 12345;
    FinalTest.ScannerRange[1] = 15;
    FinalTest.ScannerSerialNo[3] = 777;
    FinalTest.ScannerRange[3] = 2.5f;
    Ostrel_Final_Test w;
    w.Activate();
    // As a window manager does: the window under the display is activated
    // once the display is gone, its activation run from the event loop.
    int activations = 0;
    struct OnDisplayHidden : QObject {
        std::function<void()> then;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Hide && o->objectName() == "SpeedDemoForm") then();
            return false;
        }
    } filter;
    filter.then = [&] {
        QTimer::singleShot(0, &w, [&] {
            ++activations;
            w.Activate();
        });
    };
    qApp->installEventFilter(&filter);
    w.Click("ADC_Noise_Test");
    qApp->removeEventFilter(&filter);
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kPassedColour);
    const std::string block = " ADC Noise Test  -- Passed \r\n\r\n"
                              "     Scanner  1 s/n   12345 @  15.000   has maximum sigma of  1.0001 \r\n"
                              "     Scanner  3 s/n     777 @  2.500    has maximum sigma of  3.0003 \r\n\r\n\r\n";
    const std::string rec = Record();
    const size_t at = rec.find(" ADC Noise Test ");
    ASSERT_NE(at, std::string::npos) << rec;
    EXPECT_EQ(rec.substr(at), block + block);
    // The window's file is open again after the check, as ever.
    EXPECT_NE(w.RecordFileNumber(), 0);
}

// The units scripts/run starts: their noise reaches the raw counts this
// check reads, so every scanner's line carries its figure, in both passes,
// on screen and in the record file.
TEST_F(AdcNoise_, TheBenchUnitsConvertersShowOnEveryScannersLine) {
    std::string error;
    const auto bench = sim::ParseSimUnitArgs({"--bench"}, error);
    ASSERT_TRUE(bench) << error;
    StartUnits(sim::UnitConfigs(*bench));
    for (size_t s = 1; s <= kNoiseScanners; ++s) {
        FinalTest.ScannerSerialNo[s] = static_cast<int32_t>(1000 + s);
        FinalTest.ScannerRange[s] = 15;
    }
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("ADC_Noise_Test");
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kPassedColour);
    // The figure as the pattern " ###.#### " writes it: no digit at all when
    // nothing scattered. Up to two counts either way deviate by about 1.41.
    const std::string figure = R"( (\d*\.\d+) )";
    std::string screen = R"( Starting ADC Noise Test - at speed  (\d)\r\n Number of data points recorded =  \d+\r\n)";
    std::string record = R"( ADC Noise Test  -- Passed \r\n\r\n)";
    for (size_t s = 1; s <= kNoiseScanners; ++s) {
        const std::string n = std::to_string(s);
        screen += "     Scanner  " + n + " s/n    100" + n + " @  15\\.       has maximum sigma of " + figure + "\r\n";
        record += "     Scanner  " + n + " s/n    100" + n + " @  15\\.000   has maximum sigma of " + figure + "\r\n";
    }
    record += "\r\n\r\n";
    const auto figures = [&figure](const std::string& text, const std::string& block) {
        std::vector<std::vector<double>> passes;
        const std::regex re(block);
        for (auto m = std::sregex_iterator(text.begin(), text.end(), re); m != std::sregex_iterator(); ++m) {
            passes.emplace_back();
            for (size_t g = 1; g < m->size(); ++g) {
                const std::string t = (*m)[static_cast<int>(g)].str();
                if (t.find('.') == std::string::npos) continue;  // the speed's number
                double v = 0;
                std::from_chars(t.data(), t.data() + t.size(), v);
                passes.back().push_back(v);
            }
        }
        return passes;
    };
    for (const auto& [what, text, block] : {std::tuple{"screen", w.Text1(), screen}, {"record", Record(), record}}) {
        SCOPED_TRACE(what);
        const auto passes = figures(text, block);
        ASSERT_EQ(passes.size(), 2u) << text;
        for (const auto& pass : passes) {
            ASSERT_EQ(pass.size(), kNoiseScanners) << text;
            for (double v : pass) {
                EXPECT_GT(v, 1.3) << text;
                EXPECT_LT(v, 1.6) << text;
            }
        }
        // Each acquisition scatters anew.
        EXPECT_NE(passes[0], passes[1]) << text;
    }
}

TEST_F(AdcNoise_, ANoisyPortFailsItsScanner) {
    StartUnit({{305, 16.5}});
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("ADC_Noise_Test");
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kFailedColour);
    EXPECT_NE(w.Text1().find("has maximum sigma of  16.5017  ********** \r\n"), std::string::npos) << w.Text1();
    // The quiet scanner passes: its ports read the same count every frame.
    EXPECT_NE(w.Text1().find("     Scanner  1 s/n       0 @  0.        has maximum sigma of  . \r\n"), std::string::npos)
        << w.Text1();
    EXPECT_NE(Record().find(" ADC Noise Test  ************ FAILED *********** \r\n"), std::string::npos) << Record();
}

// Nothing measured fails: a unit whose stream ends before its first frame,
// with the program's reply time-out and a short one.
TEST_F(AdcNoise_, APassWithoutDataFails) {
    StartUnit({}, 0);
    for (uint32_t timeout : {0u, ::testing_support::kShortReplyTimeoutMs}) {
        Link.ReplyTimeoutMs = timeout;
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("ADC_Noise_Test");
        EXPECT_NE(w.Text1().find(" Not enough data recorded  ********** \r\n"), std::string::npos)
            << timeout << w.Text1();
        EXPECT_EQ(w.ResultColour("ADC_noise_results"), kFailedColour);
    }
}

// A unit that ends its stream, with its end reply, after 100 of the 5000
// frames each speed asks for: the figures of 2 % of a speed are not judged
// as the speed's.
TEST_F(AdcNoise_, ASpeedThatGotFewerFramesThanItAskedForFails) {
    StartUnit({{101, 1.0}}, 100);
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("ADC_Noise_Test");
    const std::string t = w.Text1();
    const std::string problem = " Only 100 of 5000 frames received  ********** ";
    size_t n = 0;
    for (size_t at = t.find(problem + "\r\n"); at != std::string::npos; at = t.find(problem + "\r\n", at + 1)) ++n;
    EXPECT_EQ(n, 2u) << t;
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kFailedColour);
    const std::string rec = Record();
    EXPECT_NE(rec.find(" ADC Noise Test  ************ FAILED *********** \r\n\r\n" + problem + "\r\n"), std::string::npos)
        << rec;
    EXPECT_EQ(rec.find(" -- Passed "), std::string::npos) << rec;
}

// A unit that stops sending in the middle of the first speed, without its
// end reply. With a reply time-out the check ends early once nothing has
// come for that long, the silence its reason; without one it waits (here a
// minute of the program's clock) until the display's STOP, which is the
// operator's. Either way the stream is stopped and the unit put back at the
// normal speed and set-up.
struct StreamStops {
    const char* name;
    uint32_t replyTimeoutMs;
    const char* why;
};

class AdcNoiseStreamStops_ : public AdcNoise_, public ::testing::WithParamInterface<StreamStops> {};

TEST_P(AdcNoiseStreamStops_, TheCheckEndsEarlyWithItsReason) {
    const StreamStops& c = GetParam();
    StartUnit({{101, 1.0}}, 100, false);
    Link.ReplyTimeoutMs = c.replyTimeoutMs;
    Ostrel_Final_Test w;
    w.Activate();
    // The operator: STOP on the display once it has waited a minute.
    const bool stopped = PressOnDisplayAfterAMinute(w, "Start_Stop_Toggle");
    EXPECT_EQ(stopped, c.replyTimeoutMs == 0);
    const std::string t = w.Text1();
    EXPECT_NE(t.find(std::string(" TEST ENDED EARLY - ") + c.why + "\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("at speed  2"), std::string::npos) << t;
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kFailedColour);
    const std::string rec = Record();
    EXPECT_NE(rec.find(std::string(" ADC Noise Test  ************ FAILED *********** TEST ENDED EARLY - ") + c.why +
                       "\r\n"),
              std::string::npos)
        << rec;
    EXPECT_EQ(rec.find(" -- Passed "), std::string::npos) << rec;
    // Stopped and put back.
    const auto log = sim.commandLog(0);
    const auto ad2 = std::find(log.begin(), log.end(), std::string("AD2  2 ;"));
    ASSERT_NE(ad2, log.end());
    EXPECT_NE(std::find(ad2, log.end(), std::string("AD0;")), log.end());
    std::string lastSpeed;
    for (const std::string& command : log)
        if (command.find("wbb00") != std::string::npos) lastSpeed = command;
    EXPECT_NE(lastSpeed.find("wbb00 56"), std::string::npos) << lastSpeed;
    EXPECT_FALSE(sim.state(0).scanning);
    EXPECT_FALSE(ConsoleFlags.SpeedEndsOnSilence);
    EXPECT_TRUE(w.Button("ADC_Noise_Test")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AdcNoiseStreamStops_,
    ::testing::Values(StreamStops{"ShortReplyTimeOut", ::testing_support::kShortReplyTimeoutMs, "unit 111 stopped sending"},
                      StreamStops{"NoReplyTimeOutThenStop", 0, "stopped by the operator"}),
    [](const ::testing::TestParamInfo<StreamStops>& i) { return std::string(i.param.name); });

// A unit that stops answering as the speed display asks for its scan list,
// with a reply time-out: the display goes by itself and the check ends early
// with the link's reason, not as the operator's stop (a minute on, the
// operator would leave the display by its Exit).
TEST_F(AdcNoise_, AUnitSilentAtTheDisplaysLoadEndsTheCheckWithTheLinksReason) {
    sim::UnitConfig c = Unit(111, {0, 16, 0, 32});
    c.stopsAnsweringAt = "OP5 111 2";
    StartUnits({c});
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
    Ostrel_Final_Test w;
    w.Activate();
    const bool left = PressOnDisplayAfterAMinute(w, "ExitSpeedDemo");
    EXPECT_FALSE(left) << "the display waited for its operator";
    EXPECT_NE(Record().find(" ADC Noise Test  ************ FAILED *********** TEST ENDED EARLY - reply time-out\r\n"),
              std::string::npos)
        << Record();
    EXPECT_EQ(w.ResultColour("ADC_noise_results"), kFailedColour);
    EXPECT_EQ(w.Text1().find("at speed  2"), std::string::npos) << w.Text1();
}

}  // namespace
}  // namespace trelwin
