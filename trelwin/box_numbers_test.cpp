// The operator's number boxes of the tool windows, typed into as a desktop
// with a decimal comma or a thousands point invites: a text that is not one
// number of the box's form alone is refused with a message naming the box,
// and nothing goes to the unit or into a file from it; a number alone reads
// as before. A whole number its box cannot hold (an address no unit has, a
// logical range beyond 12, a count below 1) is refused the same way, and a
// number the rule takes ("&H5") is used as the rule read it.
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

namespace trelwin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP2 1\r\nOP3 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n"
    "CA1 1\r\nLA3 1\r\nCV1 1\r\nPC4 1\r\n";
constexpr const char* kGuard = "G7q2";

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

template <typename W>
W* OpenWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = qobject_cast<W*>(w); c && c->isVisible()) return c;
    return nullptr;
}

// The n-th blank-separated word of a command, from 0.
std::string Word(const std::string& command, int n) {
    std::string rest = command, word;
    for (int i = 0; i <= n; ++i) GetToken(rest, word);
    return word;
}

std::string Join(const std::vector<std::string>& lines) {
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

constexpr const char* kNoNumber = "is not a number";
constexpr const char* kFraction = "is not a whole number";
constexpr const char* kBeside = "nothing beside it";
constexpr const char* kRange = "is not a number this box can hold";

// The number boxes of AAT USER, in the order of the line GO builds, with
// a sound entry for each.
struct AatBox {
    const char* name;
    const char* label;
    const char* sound;
};
const AatBox kAatBoxes[] = {
    {"AATLRN", "Logical Range", "1"},
    {"aattruepx", "Calibration Pressure (provided by user)", "5"},
    {"aatpxfullscale", "Full Scale Pressure", "15"},
    {"aaterrorbudgetpfs", "Error Budget (percent of full scale)", ".05"},
    {"aattdelay", "Time Delay (seconds)", "0"},
    {"aatndatapoints", "Number of Data Points to Average", "1"},
};

const Row kRows[] = {
    {"MULTI-POINT-CAL", "Calibration Pressure 1", "12,5", std::nullopt},
    {"MULTI-POINT-CAL", "Calibration Pressure 1", "12,5 psi", std::nullopt},
    {"MULTI-POINT-CAL", "Calibration Pressure 2", "1.2.5", std::nullopt},
    {"MULTI-POINT-CAL", "Calibration Pressure 1", " 12.5", 12.5},
    {"MULTI-POINT-CAL", "Calibration Pressure 1", ".5", 0.5},
    {"MULTI-POINT-CAL", "Calibration Pressure 1", "12.5 psi", std::nullopt, kBeside},
    {"MULTI-POINT-CAL", "Full Scale Pressure", "15,5", std::nullopt},
    {"MULTI-POINT-CAL", "Logical Range", "1,5", std::nullopt},
    {"MULTI-POINT-CAL", "Logical Range", "1.5", std::nullopt, kFraction},
    {"MULTI-POINT-CAL", "Logical Range", "13", std::nullopt, kRange},
    {"MULTI-POINT-CAL", "Logical Range", "0", std::nullopt, kRange},
    {"MULTI-POINT-CAL", "Logical Range", "99999", std::nullopt, kRange},
    // The store step: the range whose new coefficients it goes on with.
    {"STORE", "Logical Range", "&H5", 5},
    {"STORE", "Logical Range", " 5 ", 5},
    {"STORE", "Logical Range", "&O5", 5},
    {"STORE", "Logical Range", "13", std::nullopt, kRange},
    {"STORE", "Logical Range", "0", std::nullopt, kRange},
    {"STORE", "Logical Range", "99999", std::nullopt, kRange},
    {"STORE", "Logical Range", "5,0", std::nullopt},
    {"MULTI-POINT-CAL", "Calibration Pressure 2", "ten", std::nullopt, kNoNumber},
    {"MULTI-POINT-CAL actual", "Calibration Pressure 1", "", std::nullopt, kNoNumber},
    {"MULTI-POINT-CAL actual", "Calibration Pressure 1", "5,02", std::nullopt},
    {"MULTI-POINT-CAL actual", "Calibration Pressure 1", " 5.02 ", 5.02},
    {"CLTEST", "CRS", "111,5", std::nullopt},
    {"CLTEST", "CRS", " 111 ", 111},
    {"CLTEST", "CRS", "111.2", std::nullopt, kFraction},
    {"CLTEST", "CRS", "CRS", std::nullopt, kNoNumber},
    {"CLTEST", "CRS", "111abc", std::nullopt, kBeside},
    {"CLTEST", "CRS", "+111", 111},
    {"CLTEST", "CRS", "&H6F", 111},
    {"CLTEST", "CRS", "99999", std::nullopt, kRange},
    {"CLTEST", "CRS", "1000", std::nullopt, kRange},
    {"CLTEST", "CRS", "99", std::nullopt, kRange},
    {"CLTEST", "CRS", "-111", std::nullopt, kRange},
    {"CLTEST", "CRS", "&H10000", std::nullopt, kRange},
    {"CONFIGURE", "Setup 2 Data Time", "2,5", std::nullopt},
    {"CONFIGURE", "Setup 2 Data Time", " 2.5", 2.5},
    {"CONFIGURE", "Setup 2 Data Time", ".5", 0.5},
    {"CONFIGURE", "Setup 2 Data Time", "2.5 s", std::nullopt, kBeside},
    {"CONFIGURE", "Setup 2 Data Time", "", std::nullopt, kNoNumber},
    {"CONFIGURE", "Setup 1 # of data points", "Quick", std::nullopt, kNoNumber},
    {"CONFIGURE", "Setup 1 # of data points", "100.5", std::nullopt, kFraction},
    {"CONFIGURE", "Setup 1 # of data points", "1,5", std::nullopt},
    {"CONFIGURE", "Setup 1 # of data points", " 120", 120},
    {"CONFIGURE", "Setup 1 # of data points", "1.000", std::nullopt, kFraction},
    {"CONFIGURE", "Setup 1 # of data points", "120.0", std::nullopt, kFraction},
    {"CONFIGURE", "Setup 1 # of data points", "&H78", 120},
    {"CONFIGURE", "Setup 1 # of data points", "0", 0},
    {"CONFIGURE", "Setup 1 # of data points", "2147483647", 2147483647},
    {"CONFIGURE", "Setup 1 # of data points", "2147483648", std::nullopt, kRange},
    {"CONFIGURE", "Setup 1 # of data points", "-1", std::nullopt, kRange},
    {"SET-DEVICES", "Device 1 CRS", "111,5", std::nullopt},
    {"SET-DEVICES", "Device 1 CRS", " 111", 111},
    {"SET-DEVICES", "Device 1 CRS", "12.5", std::nullopt, kFraction},
    {"SET-DEVICES", "Device 1 CRS", "Quick", std::nullopt, kNoNumber},
    {"SET-DEVICES", "Device 1 CRS", "0x6F", std::nullopt, kBeside},
    {"SET-DEVICES", "Device 1 CRS", "&H6F", 111},
    {"SET-DEVICES", "Device 1 CRS", "99999", std::nullopt, kRange},
    {"SET-DEVICES", "Device 1 CRS", "32768", std::nullopt, kRange},
    {"HISTOGRAM", "Number of Data Points", "20,5", std::nullopt},
    {"HISTOGRAM", "Number of Data Points", "  20", 20},
    {"HISTOGRAM", "Number of Data Points", "20 points", std::nullopt, kBeside},
    {"HISTOGRAM", "Number of Data Points", "1.000", std::nullopt, kFraction},
    {"HISTOGRAM", "Number of Data Points", "2.000", std::nullopt, kFraction},
    {"HISTOGRAM", "Number of Data Points", "20,", std::nullopt, kBeside},
    {"HISTOGRAM", "Number of Data Points", "20.5", std::nullopt, kFraction},
    {"HISTOGRAM", "Number of Data Points", "all", std::nullopt, kNoNumber},
    {"HISTOGRAM", "Number of Data Points", "&H14", 20},
    {"HISTOGRAM", "Number of Data Points", "0", std::nullopt, kRange},
    {"HISTOGRAM", "Number of Data Points", "32768", std::nullopt, kRange},
    {"HISTOGRAM", "Number of Data Points", "99999", std::nullopt, kRange},
    {"HISTOGRAM", "CRS", "&H6F", 111},
    {"HISTOGRAM", "CRS", "99999", std::nullopt, kRange},
    {"HISTOGRAM", "CRS", "1000", std::nullopt, kRange},
    {"HISTOGRAM", "Port to Examine", "65", std::nullopt, kRange},
    {"HISTOGRAM", "Port to Examine", "0", std::nullopt, kRange},
    // Typed while a run of 20 points lets the window's events through: the run
    // goes on with what it read at its start, and nothing is said until the
    // next run reads the box.
    {"HISTOGRAM during a run", "Number of Data Points", "5,5", 20},
    {"HISTOGRAM during a run", "Number of Data Points", "Quick", 20},
    {"HISTOGRAM during a run", "Number of Data Points", "1.000", 20},
    {"CHNCHK", "Detection Threshold Px", "0,25", std::nullopt},
    {"CHNCHK", "Detection Threshold Px", " .25 ", 0.25},
    {"CHNCHK", "Scan Table", "&H1", 1},
    {"CHNCHK", "Scan Table", "32768", std::nullopt, kRange},
    {"CHNCHK", "Scan Table", "99999", std::nullopt, kRange},
    {"SNIPADD", "Serial Number", "1234,5", std::nullopt},
    {"SNIPADD", "Serial Number", " 1234 ", 1234},
    {"MSDI-TEST", "PFIU CRS", "111,5", std::nullopt},
    {"MSDI-TEST", "PFIU CRS", " 111 crs", 111},
    {"MSDI-TEST", "PFIU CRS", "111.5", 112},  // the nearest address; a word is no address (0) there
    {"SNIPADD", "Serial Number", "1234.5", std::nullopt, kFraction},
    {"SNIPADD", "Serial Number", "&H4D2", 1234},
    {"SNIPADD", "Serial Number", "99999999999", std::nullopt, kRange},
    {"AAT USER", "Calibration Pressure (provided by user)", "5,02", std::nullopt},
    {"AAT USER", "Calibration Pressure (provided by user)", "Quick", std::nullopt, kNoNumber},
    {"AAT USER", "Calibration Pressure (provided by user)", " 5.02", 5.02},
    {"AAT USER", "Calibration Pressure (provided by user)", "5.02 psi", std::nullopt, kBeside},
    {"AAT USER", "Full Scale Pressure", "15,5", std::nullopt},
    {"AAT USER", "Full Scale Pressure", "15.5", 15.5},
    {"AAT USER", "Full Scale Pressure", "1.55e1", 15.5},
    {"AAT USER", "Full Scale Pressure", "1.000,5", std::nullopt},
    {"AAT USER", "Full Scale Pressure", "15o", std::nullopt, kBeside},
    {"AAT USER", "Error Budget (percent of full scale)", "0,05", std::nullopt},
    {"AAT USER", "Error Budget (percent of full scale)", "", std::nullopt, kNoNumber},
    {"AAT USER", "Error Budget (percent of full scale)", ".1", 0.1},
    {"AAT USER", "Logical Range", "1.5", std::nullopt, kFraction},
    {"AAT USER", "Logical Range", " 1 ", 1},
    {"AAT USER", "Logical Range", "&H1", 1},
    {"AAT USER", "Logical Range", "13", std::nullopt, kRange},
    {"AAT USER", "Logical Range", "0", std::nullopt, kRange},
    {"AAT USER", "Logical Range", "99999", std::nullopt, kRange},
    {"AAT USER", "Time Delay (seconds)", "-1", std::nullopt, kRange},
    {"AAT USER", "Time Delay (seconds)", "40000", std::nullopt, kRange},
    {"AAT USER", "Number of Data Points to Average", "0", std::nullopt, kRange},
    {"AAT USER", "Number of Data Points to Average", "&H2", 2},
    {"AAT USER", "Time Delay (seconds)", "0,5", std::nullopt},
    {"AAT USER", "Time Delay (seconds)", "0.5", std::nullopt, kFraction},
    {"AAT USER", "Time Delay (seconds)", "1", 1},
    {"AAT USER", "Time Delay (seconds)", "5-", std::nullopt, kBeside},
    {"AAT USER", "Number of Data Points to Average", "2.5", std::nullopt, kFraction},
    {"AAT USER", "Number of Data Points to Average", "two", std::nullopt, kNoNumber},
    {"AAT USER", "Number of Data Points to Average", "2", 2},
    {"AAT USER", "Number of Data Points to Average", "1.000", std::nullopt, kFraction},
    {"AAT USER", "Number of Data Points to Average", "10.000", std::nullopt, kFraction},
    // RTWAVE: the position in a data packet that Start gives the port.
    {"RTWAVE", "Port of series A", "101,5", std::nullopt},
    {"RTWAVE", "Port of series A", "101.5", std::nullopt, kFraction},
    {"RTWAVE", "Port of series A", "abc", std::nullopt, kNoNumber},
    {"RTWAVE", "Port of series A", "", std::nullopt, kNoNumber},
    {"RTWAVE", "Port of series A", " 116 ", 16},
    {"RTWAVE", "Port of series A", "105 port", std::nullopt, kBeside},
    {"RTWAVE", "Port of series A", "0", 1},
    {"RTWAVE", "Port of series A", "99999", std::nullopt, kRange},
    {"RTWAVE", "Port of series A", "-32769", std::nullopt, kRange},
    {"RTWAVE", "Port of series A", "&H74", 16},
    {"RTWAVE", "Port of series B", "202,5", std::nullopt},
    {"RTWAVE", "Port of series B", "202.5", std::nullopt, kFraction},
    {"RTWAVE", "Port of series B", "two", std::nullopt, kNoNumber},
    {"RTWAVE", "Port of series B", " 202", 18},
    {"RTWAVE", "Port of series B", "150", 50},
    // RTFFT: the last port of the block of 16 that START scans.
    {"RTFFT", "Port", "130,5", std::nullopt},
    {"RTFFT", "Port", "130.5", std::nullopt, kFraction},
    {"RTFFT", "Port", "Port", std::nullopt, kNoNumber},
    {"RTFFT", "Port", " 130 ", 130},
    {"RTFFT", "Port", "125 p", std::nullopt, kBeside},
    {"RTFFT", "Port", "0", 116},  // no port address: the one set before (101) is scanned
    {"RTFFT", "Port", "&H82", 130},
    {"RTFFT", "Port", "99999", std::nullopt, kRange},
    // TB-DEMO: the channel whose values Take Data plots.
    {"TB-DEMO", "Channel", "8,5", std::nullopt},
    {"TB-DEMO", "Channel", "8.5", std::nullopt, kFraction},
    {"TB-DEMO", "Channel", "eight", std::nullopt, kNoNumber},
    {"TB-DEMO", "Channel", "", std::nullopt, kNoNumber},
    {"TB-DEMO", "Channel", " 8 ", 8},
    {"TB-DEMO", "Channel", "2 ch", std::nullopt, kBeside},
    {"TB-DEMO", "Channel", "2", 2},
    {"TB-DEMO", "Channel", "&H8", 8},
    {"TB-DEMO", "Channel", "0", std::nullopt, kRange},
    {"TB-DEMO", "Channel", "16385", std::nullopt, kRange},
    {"TB-DEMO", "Channel", "99999", std::nullopt, kRange},
    // TB-DEMO: the last number of the SD5 command Run Inits sends.
    {"TB-DEMO", "Thermal Update Rate 1:N", " 10 ", 10},
    {"TB-DEMO", "Thermal Update Rate 1:N", "&HA", 10},
    {"TB-DEMO", "Thermal Update Rate 1:N", "+3", 3},
    {"TB-DEMO", "Thermal Update Rate 1:N", "0", std::nullopt, kRange},
    {"TB-DEMO", "Thermal Update Rate 1:N", "99999", std::nullopt, kRange},
    {"TB-DEMO", "Thermal Update Rate 1:N", "1,5", std::nullopt},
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

// The rows in three parts, every third from 0, 1 and 2: parts that run
// side by side.
class BoxNumberRows : public BoxNumbers_, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BoxNumberRows, TextThatIsNotOneNumberOfTheBoxAloneIsRefusedByNameAndANumberAloneReads) {
    for (std::size_t i = GetParam(); i < std::size(kRows); i += 3) {
        const Row& row = kRows[i];
        SCOPED_TRACE(std::string(row.window) + " / " + row.box + " / \"" + row.typed + "\"");
        dialogs_.clear();
        if (!row.read) dialogs_.answer(ui::Answer::OK);
        const std::optional<double> read = Drive(row);
        if (row.read) {
            ASSERT_TRUE(read.has_value()) << "nothing was sent or stored";
            EXPECT_DOUBLE_EQ(*read, *row.read);
            EXPECT_TRUE(dialogs_.shown().empty()) << dialogs_.shown().front().prompt;
            continue;
        }
        EXPECT_FALSE(read.has_value()) << "sent or stored: " << *read;
        EXPECT_EQ(dialogs_.shown().size(), 1u);
        if (dialogs_.shown().empty()) continue;
        const std::string& message = dialogs_.shown()[0].prompt;
        EXPECT_EQ(message.rfind(std::string(row.box) + ": \"" + row.typed + "\"", 0), 0u) << message;
        EXPECT_TRUE(Has(message, row.why ? row.why : "would be lost")) << message;
        EXPECT_EQ(dialogs_.shown()[0].title, "Non-numeric Data");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryThirdRow, BoxNumberRows, ::testing::Values(0u, 1u, 2u),
                         [](const ::testing::TestParamInfo<std::size_t>& i) { return "From" + std::to_string(i.param); });

// A comma typed over the actual pressure while the data of the point is
// taken: the operator is told which box and asked for the pressure again;
// the data already taken is kept and the run goes on to its end with the
// pressure typed again.
TEST_F(BoxNumbers_, APressureTypedOverWhileItsDataIsTakenIsAskedForAgainAndThePointIsKept) {
    dialogs_.answer(ui::Answer::OK);
    std::string logFile;  // the session log the window logs its report to
    auto w = &MultiPointWindow;
    auto exit = [w] { w()->findChild<QPushButton*>("EXIT")->click(); };
    std::size_t clickedAt = SIZE_MAX;
    std::optional<std::size_t> dataRequests;  // AD2s from the first click to the second point
    bool typedOver = false, askedAgain = false, finished = false;
    std::vector<Step> steps = MultiPointStart();
    steps.insert(steps.end(), {
        {[w] { return w() && Has(w()->Text2(), "correct full scale pressure"); },
         [w] {
             w()->SetFullScaleText("15");
             w()->SetLogicalRangeText("1");
             w()->SetCpxText(0, "5");
             w()->SetCpxText(1, "10");
             w()->ManuallySetPressure_Click();
         }},
        {[w] { return w() && Has(w()->Text2(), "GENERATE  5 NOW"); },
         [this, w, &clickedAt] {
             w()->SetCpxText(0, "5.02");
             clickedAt = Sent();
             w()->ManuallySetPressure_Click();
         }},
        // The click was taken and the data is being taken.
        {[w] { return w() && Has(w()->Text2(), "Beginning to take data"); },
         [w, &typedOver] {
             w()->SetCpxText(0, "5,03");
             typedOver = true;
         }},
        {[this, w] { return w() && !dialogs_.shown().empty() && w()->ManualEnabled() && Has(w()->Text2(), "again"); },
         [w, &askedAgain] {
             askedAgain = true;
             w()->SetCpxText(0, "5.03");
             w()->ManuallySetPressure_Click();
         }},
        {[w] { return w() && Has(w()->Text2(), "GENERATE  10 NOW"); },
         [this, w, &clickedAt, &dataRequests] {
             std::size_t n = 0;
             for (const std::string& c : SentSince(clickedAt)) n += c.rfind("AD2", 0) == 0 ? 1 : 0;
             dataRequests = n;
             w()->ManuallySetPressure_Click();
         }},
        {[] { return Calibration.RangeCalDone[1]; },
         [&finished, &logFile, exit] {
             finished = true;
             if (TextLogs.SessionLog) logFile = TextLogs.SessionLog->FileName();
             exit();
         }},
        // The run ended at the refusal: nothing more to wait for.
        {[w] { return w() && Has(w()->Text2(), "could not be read"); }, exit},
    });
    Operator(std::move(steps));
    std::string line = "MULTI-POINT-CAL";
    ProcessCmd(line);
    operator_.Stop();
    EXPECT_TRUE(typedOver) << "the data was never taken";
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].prompt.rfind("Calibration Pressure 1: \"5,03\"", 0), 0u) << dialogs_.shown()[0].prompt;
    EXPECT_TRUE(askedAgain) << "the operator was not asked for the pressure again";
    EXPECT_EQ(dataRequests, std::optional<std::size_t>(1)) << "the first point's data was taken again (or never)";
    EXPECT_TRUE(finished) << "the run did not come to its end";
    // The fit used the pressure typed again.
    const std::string log = ::testing_support::ReadAll(logFile);
    const std::size_t at = log.find(" True Px ");
    ASSERT_NE(at, std::string::npos) << logFile << ":\n" << log;
    const std::string truePx = log.substr(at, log.find('\r', at) - at);
    EXPECT_TRUE(Has(truePx, "5.03000") && Has(truePx, "10.00000")) << truePx;
}

}  // namespace
}  // namespace trelwin
