// The function file scripts/run writes (scripts/bench-files/General.txt) on
// the bench scripts/run starts: every line of it is a console keyword that
// the program wires or a unit command its routing file sends, it holds a
// function for each tool window, set-up dialog and streaming console test
// the folders' READMEs walk through, and each of those functions, clicked in
// the program running against trelwin-sim-unit --bench and the GPIB
// simulator with the program folder scripts/run prepares, opens its window
// (or starts its stream) and lets the operator leave it again. The
// accuracy test passes and the channel check lists no port, also after a
// tool left unit 111's scan set 1 in raw counts.
#include "trelwin/program.h"
#include "trelwin/program_run_test_support.h"

#include "platform/runtime/strings.h"
#include "testing/free_udp_port.h"
#include "testing/scratch_dir.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/utilities.h"
#include "trelwin/program_modules.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace trelwin {
namespace {

namespace fs = std::filesystem;
using program_test::Clock;
using program_test::FunctionList;
using program_test::MainWindow;
using program_test::MsSince;
using program_test::Do;
using program_test::Pause;
using program_test::ProgramRun;
using program_test::Shown;
using program_test::Step;
using program_test::TopLevel;

const std::string kBenchFiles = TRELWIN_BENCH_FILES;

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct Function {
    std::string name;
    std::vector<std::string> lines;  // without blank and comment lines
};

// The functions of the file as its reader takes them: "FUNCTION name" opens
// one, "ENDFUNCTION" ends it, a line starting with ' is a comment.
std::vector<Function> Functions() {
    std::vector<Function> functions;
    bool inside = false;
    for (const std::string& raw : FileLines(kBenchFiles + "/General.txt")) {
        const std::string line = rt::Trim(raw);
        const std::string up = rt::UCase(line);
        if (up.rfind("FUNCTION ", 0) == 0) {
            functions.push_back(Function{rt::Trim(line.substr(9)), {}});
            inside = true;
        } else if (up == "ENDFUNCTION") {
            inside = false;
        } else if (!line.empty() && line[0] != '\'') {
            EXPECT_TRUE(inside) << "a line outside every function: " << line;
            if (inside) functions.back().lines.push_back(line);
        }
    }
    return functions;
}

std::string FirstWord(const std::string& line) {
    std::string rest = rt::UCase(line), word;
    GetToken(rest, word);
    return word;
}

// How the operator leaves what a function opened.
enum class Leave {
    CloseBox,  // the window's close box
    Button,    // a button of the window (the window takes no close box)
    ByItself,  // the window closes when its run is over
    Stop,      // no window: a console test streams until the main window's Stop
};

struct BenchCase {
    std::string function;
    std::string window;  // empty: a console test
    Leave leave = Leave::CloseBox;
    // A console test: it has started streaming once this holds.
    std::function<bool(const std::string& home)> streaming = {};
    std::string button = {};  // Leave::Button: its control name
    std::string verdict = {};  // what the console shows once it has run
    // A unit command a function clicked first sends: the state an earlier
    // tool leaves the units in.
    std::string before = {};
    // The channel check's list of ports that differ stays empty while it
    // measures.
    bool listsNoPort = false;
};

void PrintTo(const BenchCase& c, std::ostream* os) { *os << c.function << (c.before.empty() ? "" : " after " + c.before); }

// Unit 111's scan set 1 in raw counts, as the coefficient-load test leaves it.
const std::string kRawCountsSet = "SD2 111 1   1 0 1 0 FREE SEQ  1 ;";

bool ConsoleShows(const std::string& text) { return Console().Text().find(text) != std::string::npos; }

// A file of the program folder (or below it) whose name is name, with data in it.
bool FileWithData(const std::string& home, const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(home, ec))
        if (e.path().filename() == name && e.is_regular_file() && e.file_size() > 0) return true;
    return false;
}

const std::vector<BenchCase> kBenchCases = {
    {"FinalTest", "Ostrel_Final_Test"},
    {"InterfaceTest", "msdiT"},
    {"CoefficientLoad", "CoeffLoadTest"},
    // Every port of both units passes.
    {"AccuracyTest", "AAF", Leave::ByItself, {}, {}, " 1024 PASS,  0  FAIL"},
    {"AccuracyTest", "AAF", Leave::ByItself, {}, {}, " 1024 PASS,  0  FAIL", kRawCountsSet},
    {"AccuracyUser", "AATUserMode", Leave::Button, {}, "ExitnoAction"},
    {"Histogram", "Histogram"},
    {"ChannelCheck", "ChannelCheck", Leave::CloseBox, {}, {}, {}, {}, true},
    {"ChannelCheck", "ChannelCheck", Leave::CloseBox, {}, {}, {}, kRawCountsSet, true},
    {"Configure", "Configure"},
    {"SetDevices", "Device_form"},
    {"MultiPointCal", "MultiPointCalibration"},
    {"CalibrationUnit", "PCU_CAL"},
    {"ShowScan", "ShowScanForm"},
    {"Speed", "SpeedDemoForm"},
    {"UdpSpeed", "UDPSpeedDemoForm"},
    {"MaxPerformance", "Max_Performance_Demo"},
    {"Wave", "RTWave"},
    {"Fft", "nrtFFT"},
    {"DataComparison", "Data_Comparison"},
    {"XjTest", "", Leave::Stop, [](const std::string& home) { return FileWithData(home, "XJ_TEST_001.csv"); }},
    {"EndlessData", "", Leave::Stop, [](const std::string&) { return ConsoleShows(" test point "); }},
};

// The keywords the file must open, each with a function of its own.
const std::vector<std::string> kWantedTools = {
    "ZFT", "AAT", "AAT USER", "CONFIGURE", "SET-DEVICES", "MULTI-POINT-CAL", "SHOWSCAN", "SPEED", "UDP-SPEED", "RTWAVE",
    "RTFFT", "HISTOGRAM", "PCU-CAL", "MSDI-TEST", "XJ-TEST"};

// The keywords of console tests that stream until Stop.
const std::set<std::string> kStreamingTests = {"XJ-TEST", "ENDLESS-OD0-AD1-OD1", "ZUB-TEST-1", "AD2-1-REPEAT",
                                               "SPEED-CHECK-2", "SPEED-CHECK-3", "RAWSPANTEST", "PSU-TEST"};

// Every line runs: a keyword the program wires, or a unit command whose first
// three letters the routing file sends over TCP. Every tool the READMEs walk
// through has a function, and each function that opens a window or starts a
// stream is one the program test below clicks.
TEST(BenchFunctionFile, EveryLineRunsAndEveryToolHasAFunctionThatIsClicked) {
    WireProgramModules();
    std::map<std::string, bool> wired;
    for (const KeywordInfo& k : KeywordTable()) wired[k.keyword] = k.available;
    std::map<std::string, std::string> routes;
    for (const std::string& line : FileLines(kBenchFiles + "/cmddest.txt")) {
        const std::string t = rt::UCase(rt::Trim(line));
        if (t.empty() || t[0] == '\'') continue;
        routes[t.substr(0, 3)] = rt::Trim(t.substr(3));
    }
    std::map<std::string, std::vector<std::string>> launcherWindows;
    for (const LauncherRow& r : LauncherRowsTable())
        for (const std::string& k : r.keywords) launcherWindows[k] = r.windows;

    const std::vector<Function> functions = Functions();
    ASSERT_FALSE(functions.empty());
    std::set<std::string> names, tools;
    for (const Function& f : functions) {
        SCOPED_TRACE(f.name);
        // The list shows 18 characters of a name.
        EXPECT_LE(f.name.size(), 18u);
        EXPECT_TRUE(names.insert(f.name).second) << "a second function of that name";
        EXPECT_FALSE(f.lines.empty());
        const auto bench = std::find_if(kBenchCases.begin(), kBenchCases.end(),
                                        [&](const BenchCase& c) { return c.function == f.name; });
        for (const std::string& line : f.lines) {
            const std::string keyword = MatchKeyword(FirstWord(line));
            if (keyword.empty()) {
                const std::string m = rt::UCase(line.substr(0, 3));
                EXPECT_EQ(routes[m], "1") << "a unit command the routing file does not send over TCP: " << line;
                continue;
            }
            EXPECT_TRUE(wired[keyword]) << "no routine is wired to " << line;
            tools.insert(keyword);
            if (keyword == "AAT" && rt::UCase(line).find("USER") != std::string::npos) tools.insert("AAT USER");
            const auto windows = launcherWindows.find(keyword);
            if (windows != launcherWindows.end()) {
                ASSERT_NE(bench, kBenchCases.end()) << "opens a window the program test does not click: " << line;
                EXPECT_NE(std::find(windows->second.begin(), windows->second.end(), bench->window),
                          windows->second.end())
                    << line << " opens none of its windows as " << bench->window;
            } else if (kStreamingTests.count(keyword)) {
                ASSERT_NE(bench, kBenchCases.end()) << "a stream the program test does not click: " << line;
                EXPECT_TRUE(bench->window.empty());
            }
        }
    }
    for (const std::string& k : kWantedTools) EXPECT_TRUE(tools.count(k)) << "no function runs " << k;
    for (const BenchCase& c : kBenchCases) EXPECT_TRUE(names.count(c.function)) << c.function << " is not in the file";
    ResetKeywordHandlers();
    ResetLaunchers();
}

// ---- the program on the bench ----

constexpr int kStepBoundMs = 120000;  // only ends a hung test; judges no speed

// The main window is back and its list takes the next click.
bool FunctionDone() {
    Trelwin_Main* m = MainWindow();
    QListWidget* list = FunctionList();
    return m && m->isVisible() && list && list->isEnabled() && list->count() > 0;
}

// The bench's functions may take long beside busy cores: each step is bounded
// by the bench's own bound.
Step Until(std::string what, std::function<bool()> cond) {
    return program_test::Until(std::move(what), std::move(cond), kStepBoundMs);
}

// Clicks the function's row of the main window's list.
Step Click(const std::string& function) {
    return Do("click " + function, [function] {
        QListWidget* list = FunctionList();
        int row = -1;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().trimmed().toStdString() == function) row = i;
        ASSERT_GE(row, 0) << function << " is not listed";
        QTimer::singleShot(0, list, [list, row] {
            list->setCurrentRow(row);
            emit list->itemClicked(list->item(row));
        });
    });
}

// A simulator program of the build, started as scripts/run starts it; its
// first line names its ports.
class Simulator {
public:
    bool Start(const std::string& program, const QStringList& args, std::string& firstLine) {
        process_.setProgram(QString::fromStdString(program));
        process_.setArguments(args);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(30000)) return false;
        const auto start = Clock::now();
        while (!process_.canReadLine()) {
            if (process_.state() != QProcess::Running || MsSince(start) > kStepBoundMs) return false;
            process_.waitForReadyRead(100);
        }
        firstLine = process_.readLine().trimmed().toStdString();
        return true;
    }
    ~Simulator() {
        if (process_.state() == QProcess::NotRunning) return;
        // The GPIB simulator ends when its input closes, the unit simulator on SIGTERM.
        process_.closeWriteChannel();
        process_.terminate();
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }

private:
    QProcess process_;
};

// The digits after "NAME=" in the simulator's first line.
std::string PortOf(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(name + "=");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + name.size() + 1;
    return line.substr(from, line.find_first_not_of("0123456789", from) - from);
}

const char* const kSetVariables[] = {
    "TRELWIN_HOME", "TRELWIN_PLAYBACK", "TRELWIN_DISCOVERY_ADDRESS", "TRELWIN_DISCOVERY_PORT",
    "TRELWIN_DISCOVERY_REPLY_PORT", "TRELWIN_UNIT_PORT", "TRELWIN_UDP_SPEED_PORT", "TRELWIN_GPIB0",
    "TRELWIN_REPLY_TIMEOUT_MS", "TRELWIN_READY_TIMEOUT_MS"};

class BenchFunctions : public ::testing::TestWithParam<BenchCase> {
protected:
    void SetUp() override {
        Link.reset();
        // The program folder as scripts/run prepares it: its sample files with
        // CR LF line ends, the user file naming the data folder, the final
        // test's record folder.
        for (const char* name : {"OstrelSetup.txt", "cmddest.txt", "General.txt"}) {
            std::ofstream out(home_ / name, std::ios::binary);
            for (const std::string& line : FileLines(kBenchFiles + "/" + name)) out << line << "\r\n";
        }
        fs::create_directories(home_ / "data");
        fs::create_directories(home_ / "Ostrel/Sn0123");
        std::ofstream(home_ / "UserInfo.txt", std::ios::binary)
            << "BASEPATH " << (home_ / "data") << "/\r\nBASEFILE SESSION\r\nEND\r\n";

        const uint16_t replyPort = testsupport::FreeUdpPort();
        const uint16_t udpPort = testsupport::FreeUdpPort();
        std::string ports;
        ASSERT_TRUE(units_.Start(TRELWIN_SIM_UNIT,
                                 {"--bench", "--reply-port", QString::number(replyPort), "--udp-data",
                                  QString::number(udpPort)},
                                 ports))
            << "the unit simulator did not start";
        const std::string tcp = PortOf(ports, "TCP_PORT"), discovery = PortOf(ports, "DISCOVERY_PORT");
        ASSERT_FALSE(tcp.empty() || discovery.empty()) << ports;
        std::string gpibPort;
        ASSERT_TRUE(gpib_.Start(TRELWIN_SIM_GPIB, {"--device", "6=oven"}, gpibPort)) << "no GPIB simulator";

        ::setenv("TRELWIN_HOME", home_.path().c_str(), 1);
        ::setenv("TRELWIN_PLAYBACK", "/bin/true", 1);
        ::setenv("TRELWIN_DISCOVERY_ADDRESS", "127.0.0.1", 1);
        ::setenv("TRELWIN_DISCOVERY_PORT", discovery.c_str(), 1);
        ::setenv("TRELWIN_DISCOVERY_REPLY_PORT", std::to_string(replyPort).c_str(), 1);
        ::setenv("TRELWIN_UNIT_PORT", tcp.c_str(), 1);
        ::setenv("TRELWIN_UDP_SPEED_PORT", std::to_string(udpPort).c_str(), 1);
        ::setenv("TRELWIN_GPIB0", ("tcp:127.0.0.1:" + gpibPort).c_str(), 1);
        ::setenv("TRELWIN_REPLY_TIMEOUT_MS", "10000", 1);
        ::setenv("TRELWIN_READY_TIMEOUT_MS", "10000", 1);
        // scripts/run runs the program in its program folder.
        fs::current_path(home_.path());
    }
    void TearDown() override {
        fs::current_path(folder_);
        for (const char* v : kSetVariables) ::unsetenv(v);
    }

    testsupport::ScratchDir home_{"trelwin-bench"};
    fs::path folder_ = fs::current_path();
    Simulator units_, gpib_;
};

// Some frames measured, then a while in which the list never holds a port.
void AddNoPortListedSteps(ProgramRun& run, const BenchCase& c) {
    auto box = [c](const char* name) -> QWidget* {
        QWidget* w = TopLevel(c.window);
        return w ? w->findChild<QWidget*>(name) : nullptr;
    };
    run.steps.push_back(Until("three frames measured", [box] {
        auto* counter = qobject_cast<QLineEdit*>(box("ptctr"));
        bool number = false;
        const int frames = counter ? counter->text().trimmed().toInt(&number) : 0;
        return number && frames >= 3;
    }));
    auto start = std::make_shared<Clock::time_point>();
    auto begun = std::make_shared<bool>(false);
    auto listed = std::make_shared<std::string>();
    run.steps.push_back(Step{"the list of ports stays empty", [=] {
                                 if (!*begun) {
                                     *begun = true;
                                     *start = Clock::now();
                                 }
                                 auto* list = qobject_cast<QPlainTextEdit*>(box("Text2"));
                                 const std::string text = list ? list->toPlainText().trimmed().toStdString() : "";
                                 if (listed->empty() && !text.empty()) *listed = text;
                                 if (MsSince(*start) < 2000) return false;
                                 EXPECT_EQ(*listed, "") << "ports listed as differing";
                                 return true;
                             }});
}

// The function's window left (or its stream stopped) as the case says; home:
// the program folder its stream writes to.
void AddLeavingSteps(ProgramRun& run, const BenchCase& c, const std::string& home) {
    switch (c.leave) {
        case Leave::CloseBox:
            run.steps.push_back(Do("close box of " + c.window, [c] {
                QWidget* w = TopLevel(c.window);
                ASSERT_NE(w, nullptr);
                QTimer::singleShot(0, w, [w] { w->close(); });
            }));
            break;
        case Leave::Button:
            run.steps.push_back(Do("click " + c.button, [c] {
                QWidget* w = TopLevel(c.window);
                ASSERT_NE(w, nullptr);
                auto* b = w->findChild<QAbstractButton*>(QString::fromStdString(c.button));
                ASSERT_NE(b, nullptr) << c.button;
                ASSERT_TRUE(b->isEnabled()) << c.button << " is not offered";
                QTimer::singleShot(0, b, [b] { b->click(); });
            }));
            break;
        case Leave::ByItself:
            break;
        case Leave::Stop: {
            run.steps.push_back(Until(c.function + " streams", [c, home] { return c.streaming(home); }));
            run.steps.push_back(Do("Stop", [] {
                QAction* stop = MainWindow()->findChild<QAction*>("Stop");
                ASSERT_NE(stop, nullptr);
                ASSERT_TRUE(stop->isEnabled()) << "Stop is not offered while the function runs";
                QTimer::singleShot(0, stop, [stop] { stop->trigger(); });
            }));
            break;
        }
    }
}

// Clicked once the start-up is done, the function opens its window (or
// starts its stream); its close box (or the main window's Stop) leaves it,
// or its run ends it (with its verdict on the console); the channel check
// lists no port while it measures; the main window is back and takes the
// next click; the
// program said nothing of a keyword without a routine, a command without a
// unit or a unit that did not answer, and showed no message box; closing the
// main window ends the program.
TEST_P(BenchFunctions, OpensAndIsLeftAgain) {
    const BenchCase c = GetParam();
    ProgramRun run;
    run.steps.push_back(Until("start-up done", [] {
        QListWidget* list = FunctionList();
        return FunctionDone() && list->count() > 0;
    }));
    if (!c.before.empty()) {
        // A function of its own, clicked first, as the operator would run the earlier tool.
        std::ofstream(home_ / "General.txt", std::ios::binary | std::ios::app)
            << "FUNCTION BenchBefore\r\n" << c.before << "\r\nENDFUNCTION\r\n";
        run.steps.push_back(Click("BenchBefore"));
        run.steps.push_back(Pause(200));
        run.steps.push_back(
            Until("BenchBefore is over", [] { return FunctionDone() && ConsoleShows("Function Complete"); }));
    }
    run.steps.push_back(Click(c.function));
    if (!c.window.empty()) {
        run.steps.push_back(Until(c.window + " shown", [c] { return Shown(c.window); }));
        run.steps.push_back(Pause(500));
    }
    if (c.listsNoPort) AddNoPortListedSteps(run, c);
    AddLeavingSteps(run, c, home_.path());
    run.steps.push_back(Until("the function is over and the main window back", [c] {
        return FunctionDone() && (c.window.empty() || !Shown(c.window));
    }));
    run.steps.push_back(Do("what the console said", [c] {
        const std::string console = Console().Text();
        if (!c.verdict.empty()) {
            EXPECT_NE(console.find(c.verdict), std::string::npos) << c.verdict << " not in:\n" << console;
        }
        for (const char* fault : {"no routine is wired", "No Device for this command", "did not answer",
                                  "No answer to", "No reply from the unit", "Error occurred"})
            EXPECT_EQ(console.find(fault), std::string::npos) << fault << " in:\n" << console;
    }));
    run.steps.push_back(Do("close the main window", [] {
        QTimer::singleShot(0, [] {
            if (Trelwin_Main* m = MainWindow()) m->close();
        });
    }));
    const int rc = run.Run();
    EXPECT_TRUE(run.scriptDone);
    EXPECT_EQ(rc, 0);
    std::string boxes;
    for (const std::string& b : run.boxes) boxes += " {" + b + "}";
    EXPECT_TRUE(run.boxes.empty()) << "message boxes:" << boxes;
}

INSTANTIATE_TEST_SUITE_P(Bench, BenchFunctions, ::testing::ValuesIn(kBenchCases),
                         [](const ::testing::TestParamInfo<BenchCase>& info) {
                             return info.param.function + (info.param.before.empty() ? "" : "AfterRawCounts");
                         });

}  // namespace
}  // namespace trelwin
