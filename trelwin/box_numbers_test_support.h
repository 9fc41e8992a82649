#pragma once
// The operator's number boxes of the tool windows, each window driven up to
// where it sends or stores what its box read: the fixture of their tests
// (unit 111 with four 64-port scanners, a program folder of its own, scripted
// message boxes, an operator who clicks in turn), and what a row of their
// table says.
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "platform/sheets/templates.h"
#include "platform/ui/ui.h"
#include "sim/unit/loader.h"
#include "testing/file_text.h"
#include "testing/operator_steps.h"
#include "testing/scratch_dir.h"
#include "trelwin/calibration/MultiPointCalibration.h"
#include "trelwin/calibration/SNIPAdd.h"
#include "trelwin/calibration/SensitiveCalibration.h"
#include "trelwin/calibration/cal_fit.h"
#include "trelwin/calibration/calibration.h"
#include "trelwin/calibration/multi_point_operator.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"
#include "trelwin/production/CoeffLoadTest.h"
#include "trelwin/production/msdiT.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/AATUserMode.h"
#include "trelwin/scanner_tests/ChannelCheck.h"
#include "trelwin/scanner_tests/Histogram.h"
#include "trelwin/setup/Configure.h"
#include "trelwin/setup/Device_form.h"
#include "trelwin/sheets/Data_Comparison.h"
#include "trelwin/sheets/RTWave.h"
#include "trelwin/sheets/nrtFFT.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace trelwin::boxnumbers {

namespace fs = std::filesystem;

inline constexpr const char* kRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP2 1\r\nOP3 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n"
    "CA1 1\r\nLA3 1\r\nCV1 1\r\nPC4 1\r\n";
inline constexpr const char* kGuard = "G7q2";

inline bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

template <typename W>
inline W* OpenWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<W*>(w); c && c->isVisible()) return c;
    return nullptr;
}

// The n-th blank-separated word of a command, from 0.
inline std::string Word(const std::string& command, int n) {
    std::string rest = command, word;
    for (int i = 0; i <= n; ++i) GetToken(rest, word);
    return word;
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// A row: what the operator types into which box of which window, and the value
// that window then sends or stores (nullopt: refused, the message saying why:
// by default that digits would be lost).
struct Row {
    const char* window;
    const char* box;
    const char* typed;
    std::optional<double> read;
    const char* why = nullptr;
};

inline constexpr const char* kNoNumber = "is not a number";
inline constexpr const char* kFraction = "is not a whole number";
inline constexpr const char* kBeside = "nothing beside it";
inline constexpr const char* kRange = "is not a number this box can hold";

// The number boxes of AAT USER, in the order of the line GO builds, with
// a sound entry for each.
struct AatBox {
    const char* name;
    const char* label;
    const char* sound;
};
inline const AatBox kAatBoxes[] = {
    {"AATLRN", "Logical Range", "1"},
    {"aattruepx", "Calibration Pressure (provided by user)", "5"},
    {"aatpxfullscale", "Full Scale Pressure", "15"},
    {"aaterrorbudgetpfs", "Error Budget (percent of full scale)", ".05"},
    {"aattdelay", "Time Delay (seconds)", "0"},
    {"aatndatapoints", "Number of Data Points to Average", "1"},
};

class BoxNumbers_ : public testing_support::UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        setenv("TRELWIN_HOME", home_.path().c_str(), 1);
        sys::setClock(&clock_);
        Calibration.reset();
        Identity.reset();
        Startup.reset();
        UnitConnection.reset();
        Discovery.reset();
        ClearWaitRequests();
        ResetKeywordHandlers();
        ResetLaunchers();
        WireCalibration();
        sim::UnitConfig unit = Unit(111, {0, 64, 64, 64, 64, 0, 0, 0, 0});
        unit.rawSpread = 3;
        unit.rawSeed = 7;
        Start({unit}, kRoutes);
        loader_.InstallOn(sim, 0);
        Link.TildeGuardWord = kGuard;
        Link.MacVendorPrefix = "02-5A-00";
        Link.NetworkPrefix = "10.128";
        Startup.FactoryMode = true;
        fs::create_directories(home_ / "runs");
        SystemSetup.BasePath = home_ / "runs/";
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
        Discovery.QueryIP[1] = "127.0.0.1";
        Discovery.QuerySubnet[1] = "255.0.0.0";
        Discovery.QueryFamily[1] = "Ostrel";
        Discovery.QuerySerial[1] = 99;
        Discovery.QueryResponseCount = 1;
        UnitConnection.QueryConnectIndex = 1;
    }
    void TearDown() override {
        operator_.Stop();
        UnitsFixture::TearDown();
        ResetKeywordHandlers();
        ResetLaunchers();
        Calibration.reset();
        Identity.reset();
        Startup.reset();
        UnitConnection.reset();
        Discovery.reset();
        SystemSetup.reset();
        UserInfo.reset();
        HistogramState = {};
        ChannelCheckState = {};
        ClearWaitRequests();
        sys::setClock(nullptr);
        unsetenv("TRELWIN_HOME");
    }

    // The commands the unit got since `from`.
    std::vector<std::string> SentSince(std::size_t from) const {
        const auto log = sim.commandLog(0);
        return {log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end()};
    }
    std::size_t Sent() const { return sim.commandLog(0).size(); }
    bool SentWord(std::size_t from, const char* head) const {
        for (const std::string& c : SentSince(from))
            if (c.rfind(head, 0) == 0) return true;
        return false;
    }

    using Step = testsupport::OperatorSteps::Step;
    void Operator(std::vector<Step> steps) { operator_.Start(std::move(steps)); }

    static MultiPointCalibration* MultiPointWindow() { return calsupport::MultiPointWindow(); }
    // MULTI-POINT-CAL with user supplied pressures, up to its entry boxes.
    static std::vector<Step> MultiPointStart() { return calsupport::MultiPointChoices(1); }

    // MULTI-POINT-CAL with user supplied pressures: the operator fills the
    // entry boxes (the row's box with the typed text) and clicks. With
    // `actual`, the entry is sound and the typed text is the actual pressure
    // of the first point. The value: what the first (or second) box shows
    // once the entry is taken, or the actual pressure once its data is taken.
    std::optional<double> MultiPoint(const Row& row, bool actual) {
        Calibration.reset();
        auto w = [] { return OpenWindow<MultiPointCalibration>(); };
        const std::string box = row.box;
        const int pointBox = box == "Calibration Pressure 2" ? 1 : 0;
        const std::size_t messages = dialogs_.shown().size();
        std::size_t clickedAt = SIZE_MAX;  // the commands sent before the row's click
        std::optional<double> read;
        auto refused = [this, messages] { return dialogs_.shown().size() > messages; };
        auto exit = [w] { w()->findChild<QPushButton*>("EXIT")->click(); };
        std::vector<Step> steps = MultiPointStart();
        steps.insert(steps.end(), {
            {[w] { return w() && Has(w()->Text2(), "correct full scale pressure"); },
             [this, w, &row, &clickedAt, box, actual] {
                 w()->SetFullScaleText(!actual && box == "Full Scale Pressure" ? row.typed : "15");
                 w()->SetLogicalRangeText(!actual && box == "Logical Range" ? row.typed : "1");
                 w()->SetCpxText(0, !actual && box == "Calibration Pressure 1" ? row.typed : "5");
                 w()->SetCpxText(1, !actual && box == "Calibration Pressure 2" ? row.typed : "10");
                 if (!actual) clickedAt = Sent();
                 w()->ManuallySetPressure_Click();
             }},
            {refused, exit},
            {[w] { return w() && Has(w()->Text2(), "GENERATE"); },
             [this, w, &row, &read, &clickedAt, actual, pointBox, exit] {
                 if (!actual) {
                     read = rt::Val(w()->CpxText(pointBox));
                     return exit();
                 }
                 w()->SetCpxText(0, row.typed);
                 clickedAt = Sent();
                 w()->ManuallySetPressure_Click();
             }},
            // The data of the point is being taken: the actual pressure was accepted.
            {[this, &clickedAt, actual] { return actual && clickedAt != SIZE_MAX && SentWord(clickedAt, "AD2"); },
             [w, &read, exit] {
                 read = rt::Val(w()->CpxText(0));
                 exit();
             }},
        });
        Operator(std::move(steps));
        std::string line = "MULTI-POINT-CAL";
        ProcessCmd(line);
        operator_.Stop();
        EXPECT_NE(clickedAt, SIZE_MAX) << "the run never came to the row's box";
        if (refused()) {
            // Nothing went to the unit after the refused click: neither the
            // first command of the fit (the as-found coefficients) nor the
            // point's data.
            EXPECT_FALSE(SentWord(clickedAt, actual ? "AD2" : "OP2")) << Join(SentSince(clickedAt));
            return std::nullopt;
        }
        return read;
    }

    std::optional<double> CoeffLoad(const Row& row) {
        const std::size_t from = Sent();
        CoeffLoadTest w;
        w.Text3()->setText(row.typed);
        QTimer t;
        QObject::connect(&t, &QTimer::timeout, [&] {
            if (w.CycleCount() >= 1 && w.StopTest()->isEnabled()) w.StopTest()->click();
        });
        t.start(0);
        w.StartTest()->click();
        for (const std::string& c : SentSince(from))
            if (c.rfind("OP3", 0) == 0) return rt::Val(Word(c, 1));
        EXPECT_EQ(Sent(), from) << Join(SentSince(from));
        EXPECT_TRUE(w.StartTest()->isEnabled());
        return std::nullopt;
    }

    // CONFIGURE with row 1 at "Hardware Trigger" (100 points) and rows 2 and 3
    // at 100 Hz for 3 s, the row's text typed into the given box, left by
    // "Exit - No Save": whether "UserInfo.txt" was written.
    bool ConfigureTyped(const Row& row, const std::function<QLineEdit*(Configure&)>& box) {
        const fs::path file = home_ / "UserInfo.txt";
        fs::remove(file);
        UserInfo.BaseFile = "Test";
        UserInfo.SetupRateIndex = {0, 11, 11, 0, 0};
        UserInfo.SetupDataTime = {0, 3, 3, 0, 0};
        UserInfo.SetupDataPoints = {100, 300, 300, 0, 0};
        ConfigureState.reset();
        Launchers.FormBusy = true;
        Configure c;
        box(c)->setText(row.typed);
        c.EXIT_Click();
        return fs::exists(file);
    }

    std::optional<double> ConfigureTime(const Row& row) {
        if (!ConfigureTyped(row, [](Configure& c) { return c.DataTime[1]; })) {
            EXPECT_EQ(UserInfo.SetupDataTime[1], 3.0f) << "stored from a refused box";
            return std::nullopt;
        }
        return UserInfo.SetupDataTime[1];
    }

    // The number of points of a hardware-trigger row, as the file gives it back.
    std::optional<double> ConfigurePoints(const Row& row) {
        if (!ConfigureTyped(row, [](Configure& c) { return c.N_data_points[0]; })) return std::nullopt;
        UserInfo.SetupDataPoints[0] = -1;
        ReadUserInfo();
        return UserInfo.SetupDataPoints[0];
    }

    std::optional<double> DeviceCrs(const Row& row) {
        const fs::path file = home_ / "OstrelSetup.txt";
        fs::remove(file);
        Device_form f;
        f.Dev_CRS[0]->setText(row.typed);
        f.Exit_With_save_Click();
        const int16_t crs = SystemSetup.DeviceTable[1][kDevCrs];
        SystemSetup.DeviceTable[1][kDevCrs] = 111;
        if (!f.Saved()) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(crs, 111) << "stored from a refused box";
            return std::nullopt;
        }
        return crs;
    }

    // HISTOGRAM with the row's text in its box: the unit address the set-up
    // was sent with (CRS), or the number of data sets it asked for; for the
    // port, the number of data sets (the run was made).
    std::optional<double> Histogram1(const Row& row) {
        const std::string box = row.box;
        const std::size_t from = Sent();
        HistogramState = {};
        Histogram w;
        w.SetBox("NDataPoints", "20");
        w.SetBox(box == "CRS" ? "CRS" : box == "Port to Examine" ? "XPort" : "NDataPoints", row.typed);
        w.show();
        QTimer t;
        QObject::connect(&t, &QTimer::timeout, [&w] { w.IQuitClick(); });
        t.start(0);
        RunHistogramTest(w, home_ / "histogrm.txt");
        for (const std::string& c : SentSince(from)) {
            if (box == "CRS" && c.rfind("SD1", 0) == 0) return rt::Val(Word(c, 1));
            if (box != "CRS" && c.rfind("sd2", 0) == 0) return rt::Val(Word(c, 5));
        }
        EXPECT_EQ(Sent(), from) << Join(SentSince(from));
        return std::nullopt;
    }

    // SENSITIVE-CAL's store step with new coefficients of range 5 alone in
    // memory: 5 when the check went on with range 5 (and found no
    // sensitivity to send), 0 when it went on with another range.
    std::optional<double> StoreRange(const Row& row) {
        Calibration.RangeCalDone[5] = true;
        const std::size_t from = Sent();
        std::optional<double> range;
        {
            SensitiveCalibration w;
            w.SetLogicalRangeText(row.typed);
            w.AcceptAndStore_Click();
            if (Has(w.Text2(), "No scanner has a new sensitivity")) range = 5;
            else if (Has(w.Text2(), "no NEW Cz Cs")) range = 0;
            else EXPECT_EQ(w.Text2(), "") << "a refused range went on to a message of the check";
            EXPECT_FALSE(w.CoeffsSent);
        }
        EXPECT_EQ(Sent(), from) << Join(SentSince(from));
        Calibration.RangeCalDone[5] = false;
        return range;
    }

    // A run started with 20 points; the row's text typed once the run has
    // begun. The value: the number of points the run asked the unit for.
    std::optional<double> HistogramTypedDuringRun(const Row& row) {
        const std::size_t from = Sent();
        const fs::path file = home_ / "histogrm.txt";
        fs::remove(file);
        HistogramState = {};
        Histogram w;
        w.SetBox("NDataPoints", "20");
        w.show();
        bool typed = false;
        QTimer t;
        QObject::connect(&t, &QTimer::timeout, [&] {
            // The run opens its file once it has read its boxes.
            if (typed || !fs::exists(file)) return;
            w.SetBox("NDataPoints", row.typed);
            typed = true;
            w.IQuitClick();
        });
        t.start(0);
        RunHistogramTest(w, file);
        EXPECT_TRUE(typed) << "the run let no events through";
        for (const std::string& c : SentSince(from))
            if (c.rfind("sd2", 0) == 0) return rt::Val(Word(c, 5));
        return std::nullopt;
    }

    // AAT USER with every box sound but the row's: the value of the row's box
    // in the line GO ran the test with.
    std::optional<double> AatUser(const Row& row) {
        int k = -1;
        for (int i = 0; i < static_cast<int>(std::size(kAatBoxes)); ++i)
            if (std::string(kAatBoxes[i].label) == row.box) k = i;
        if (k < 0) {
            ADD_FAILURE() << "no AAT USER box " << row.box;
            return std::nullopt;
        }
        AATUserMode w;
        w.show();
        for (int i = 0; i < static_cast<int>(std::size(kAatBoxes)); ++i)
            w.findChild<QLineEdit*>(kAatBoxes[i].name)->setText(i == k ? row.typed : kAatBoxes[i].sound);
        const std::size_t from = Sent();
        w.findChild<QPushButton*>("GoAAT")->click();
        int results = 0;
        for (QWidget* r : QApplication::topLevelWidgets())
            if (auto* a = dynamic_cast<AAF*>(r); a && a->isVisible()) {
                ++results;
                a->close();
            }
        if (w.LastLine().empty()) {
            EXPECT_EQ(results, 0) << "a result window for a refused start";
            EXPECT_EQ(Sent(), from) << Join(SentSince(from));
            return std::nullopt;
        }
        EXPECT_EQ(results, 1);
        EXPECT_TRUE(SentWord(from, "AD2")) << "the test did not run: " << Join(SentSince(from));
        return rt::Val(Word(w.LastLine(), k + 1));
    }

    // The check stopped, the threshold (or the scan table) typed, the check
    // started again: the value is the threshold in force once the restart
    // sends its first command (the table that command asks for).
    std::optional<double> Threshold(const Row& row) {
        const bool table = std::string(row.box) == "Scan Table";  // else the threshold
        ChannelCheckState = {};
        ChannelCheck w;
        w.show();
        const std::size_t messages = dialogs_.shown().size();
        std::size_t restartAt = SIZE_MAX;
        std::optional<double> read;
        int phase = 0;
        QTimer t;
        QObject::connect(&t, &QTimer::timeout, [&] {
            switch (phase) {
            case 0:
                if (w.Box("ptctr") != " 1 ") return;
                w.StopCCK().click();
                ++phase;
                return;
            case 1:
                if (w.Box("Text2") != " Channel Check ended normally. ") return;
                w.findChild<QLineEdit*>(table ? "scntbl" : "ccdt")->setText(row.typed);
                restartAt = Sent();
                w.StopCCK().click();
                ++phase;
                return;
            default:
                if (dialogs_.shown().size() > messages) {
                    EXPECT_EQ(w.StopCCK().text().toStdString(), "ReStart Channel Check");
                } else if (SentWord(restartAt, "OP5")) {
                    read = rt::Val(w.Box("ccdt"));
                    for (const std::string& c : SentSince(restartAt))
                        if (table && c.rfind("OP5", 0) == 0) read = rt::Val(Word(c, 2));
                } else {
                    return;
                }
                t.stop();
                w.EXIT_CCK().click();
            }
        });
        t.start(0);
        RunChannelCheck(w, "CHNCHK 0.5 111 1");
        EXPECT_NE(restartAt, SIZE_MAX) << "the check was never stopped";
        if (read) return read;
        EXPECT_FALSE(SentWord(restartAt, "OP5") || SentWord(restartAt, "AD2")) << Join(SentSince(restartAt));
        return std::nullopt;
    }

    // The factory address of the serial number: its last two octets.
    std::optional<double> Serial(const Row& row) {
        const std::size_t from = Sent();
        SNIPAdd w;
        w.SN()->setText(row.typed);
        w.SetFactory_Click();
        std::optional<double> high, low;
        for (const std::string& c : SentSince(from)) {
            if (c.rfind("~ 1242 2", 0) == 0) high = rt::Val(Word(c, 3));
            if (c.rfind("~ 1242 3", 0) == 0) low = rt::Val(Word(c, 3));
        }
        if (!high || !low) return std::nullopt;
        return (*high - 128) * 256 + *low;
    }

    std::optional<double> Pfiu(const Row& row) {
        const int32_t a = msdiT::PfiuAddress(row.typed);
        return a == 0 ? std::nullopt : std::optional<double>(a);
    }

    // RTWAVE loaded on scanners 1 and 2, the row's text typed into its port
    // box, Start clicked and one cycle run: the position in the data packets
    // the cycle plotted the box's series from.
    std::optional<double> WavePort(const Row& row) {
        const bool seriesA = std::string(row.box) == "Port of series A";
        sheets::RegisterTrelwinTemplates();
        UserInfo.UnitIndex = 1;  // psi: the values are the unit's own
        ScanMirror.ScannerTable[1] = 64;
        ScanMirror.ScannerTable[2] = 64;
        RTWave w;
        w.Form_Load();
        if (!w.WaveSheet()) {
            ADD_FAILURE() << "RTWAVE has no sheet";
            return std::nullopt;
        }
        w.findChild<QLineEdit*>(seriesA ? "PortNumber" : "portnumberalt")->setText(row.typed);
        const std::size_t from = Sent();
        w.findChild<QPushButton*>("WFStart")->click();
        if (!w.Running()) {
            EXPECT_EQ(Sent(), from) << Join(SentSince(from));
            // Nothing of the start was done: the window is offered as it was.
            EXPECT_TRUE(w.findChild<QRadioButton*>("Option1_0")->isEnabled());
            EXPECT_TRUE(w.findChild<QListWidget*>("UnitOfMeasure")->isEnabled());
            EXPECT_TRUE(w.findChild<QPushButton*>("WFStart")->isEnabled());
            return std::nullopt;
        }
        w.Timer1_Timer();
        w.findChild<QPushButton*>("WFStop")->click();
        EXPECT_TRUE(SentWord(from, "AD2")) << "no cycle ran: " << Join(SentSince(from));
        const int position = seriesA ? w.PortA : w.PortB;
        // Each port reads a thousandth per place after the first in the scan
        // list (two scanners of 16 in scan set 4): the plotted value is the
        // box's port's.
        if (position <= 32) {
            EXPECT_NEAR(w.WaveSheet()->Cell(1, seriesA ? 6 : 7).ToDouble(), 0.001 * (position - 1), 1e-6);
        }
        return position;
    }

    // RTFFT with its first run stopped after a cycle, the row's text typed
    // into its port box and START clicked (stopped after a cycle again): the
    // last port of the block of 16 the run scanned.
    std::optional<double> FftPort(const Row& row) {
        sheets::RegisterTrelwinTemplates();
        InitFftDefaults();  // port 101 in the block 101 to 116, 512 points
        ScanMirror.ScannerTable[1] = 64;
        nrtFFT w;
        QTimer stop;
        QObject::connect(&stop, &QTimer::timeout, [&w] {
            auto* b = w.findChild<QPushButton*>("StopFFT");
            if (w.CycleCounter() >= 1 && b->isEnabled()) b->click();
        });
        stop.start(0);
        w.Form_Load();
        EXPECT_GE(w.CycleCounter(), 1) << "the first run took no cycle";
        w.findChild<QLineEdit*>("Text2")->setText(row.typed);
        const std::size_t from = Sent();
        w.findChild<QPushButton*>("StartFFT")->click();
        std::optional<double> last;
        for (const std::string& c : SentSince(from))
            if (c.rfind("SD3", 0) == 0) last = rt::Val(c.substr(c.rfind('-') + 1));
        if (last) {
            EXPECT_GE(w.CycleCounter(), 1) << "the run took no cycle";
        } else {
            EXPECT_EQ(Sent(), from) << Join(SentSince(from));
            EXPECT_EQ(Defaults.FftPort, 101) << "stored from a refused box";
            EXPECT_TRUE(w.findChild<QPushButton*>("StartFFT")->isEnabled());
            EXPECT_TRUE(w.findChild<QLineEdit*>("Text2")->isEnabled());
        }
        w.findChild<QPushButton*>("ExitFFT")->click();
        Defaults.reset();
        return last;
    }

    // TB-DEMO with the row's text typed into its rate box and Run Inits
    // clicked: the rate of the SD5 command sent, which is the number's plain text.
    std::optional<double> ThermalRate(const Row& row) {
        sheets::RegisterTrelwinTemplates();
        std::optional<double> rate;
        Data_Comparison w;
        w.Form_Load();
        w.findChild<QLineEdit*>("Therm_update_rate")->setText(row.typed);
        const std::size_t from = Sent();
        w.findChild<QPushButton*>("Run_Inits")->click();
        for (const std::string& c : SentSince(from))
            if (c.rfind("SD5 111 -1 ", 0) == 0) {
                rate = rt::Val(Word(c, 3));
                EXPECT_EQ(Word(c, 3), rt::PlainText(*rate)) << c;
            }
        if (!rate) {
            EXPECT_EQ(Sent(), from) << Join(SentSince(from));
            EXPECT_TRUE(w.findChild<QPushButton*>("Run_Inits")->isEnabled());
        }
        w.findChild<QPushButton*>("Exit_data_comp")->click();
        return rate;
    }

    // TB-DEMO with Run Inits done, the row's text typed into its channel box
    // and Take Data (BLUE) clicked on a unit whose port 100 + n reads 100 n
    // counts (64 averages added up, divided by 1): the channel plotted.
    std::optional<double> ComparisonChannel(const Row& row) {
        sheets::RegisterTrelwinTemplates();
        sim::UnitConfig was;
        sim.changeConfig(0, [&was](sim::UnitConfig& c) {
            was = c;
            c.rawSpread = 0;
            c.headerByte13 = 1;
            c.framesBeforeEnd = 2;
            for (int n = 1; n <= 64; ++n) c.rawCounts[100 + n] = 100.0 * n;
        });
        std::optional<double> channel;
        {
            Data_Comparison w;
            w.Form_Load();
            w.findChild<QPushButton*>("Run_Inits")->click();
            EXPECT_TRUE(SentWord(0, "SD5 111 -1 10")) << "no Run Inits";
            w.findChild<QLineEdit*>("Text1")->setText(row.typed);
            const std::size_t from = Sent();
            w.findChild<QPushButton*>("Take_Data_Plot_1")->click();
            if (SentWord(from, "AD2")) {
                channel = w.Sheet()->Cell(1, 1).ToDouble() / 6400;
            } else {
                EXPECT_EQ(Sent(), from) << Join(SentSince(from));
                EXPECT_TRUE(w.Sheet()->Cells().empty());
                EXPECT_TRUE(w.findChild<QPushButton*>("Take_Data_Plot_1")->isEnabled());
                EXPECT_TRUE(w.findChild<QPushButton*>("Clear_Data")->isEnabled());
            }
            w.findChild<QPushButton*>("Exit_data_comp")->click();
        }
        sim.changeConfig(0, [&was](sim::UnitConfig& c) {
            c.rawSpread = was.rawSpread;
            c.headerByte13 = was.headerByte13;
            c.framesBeforeEnd = was.framesBeforeEnd;
            c.rawCounts = was.rawCounts;
        });
        return channel;
    }

    std::optional<double> Drive(const Row& row) {
        const std::string window = row.window;
        if (window == "MULTI-POINT-CAL") return MultiPoint(row, false);
        if (window == "MULTI-POINT-CAL actual") return MultiPoint(row, true);
        if (window == "CLTEST") return CoeffLoad(row);
        if (window == "CONFIGURE" && std::string(row.box).find("# of data points") != std::string::npos)
            return ConfigurePoints(row);
        if (window == "CONFIGURE") return ConfigureTime(row);
        if (window == "SET-DEVICES") return DeviceCrs(row);
        if (window == "HISTOGRAM") return Histogram1(row);
        if (window == "STORE") return StoreRange(row);
        if (window == "CHNCHK") return Threshold(row);
        if (window == "SNIPADD") return Serial(row);
        if (window == "MSDI-TEST") return Pfiu(row);
        if (window == "HISTOGRAM during a run") return HistogramTypedDuringRun(row);
        if (window == "AAT USER") return AatUser(row);
        if (window == "RTWAVE") return WavePort(row);
        if (window == "RTFFT") return FftPort(row);
        if (window == "TB-DEMO" && std::string(row.box) == "Thermal Update Rate 1:N") return ThermalRate(row);
        if (window == "TB-DEMO") return ComparisonChannel(row);
        ADD_FAILURE() << "no driver for " << window;
        return std::nullopt;
    }

    testsupport::ScratchDir home_{"trelwin-box-numbers"};
    sys::PacedClock clock_;
    ui::ScriptedBackend dialogs_;
    ui::ScopedBackend scopedDialogs_{dialogs_};
    sim::UnitLoader loader_{sim::LoaderConfig{kGuard, 20}};
    testsupport::OperatorSteps operator_;
};

}  // namespace trelwin::boxnumbers
