// The channel check and the histogram test against simulated units: unit 111
// on slot 1 and unit 112 on slot 2, each with an 8-port and a 4-port scanner,
// whose frames read 10 and, from their second acquisition on (the measuring
// cycles), drift on chosen ports; for the histogram four 64-port scanners
// whose raw counts scatter about 32768 from a seeded stream.
#include "testing/reply_timeouts.h"
#include "trelwin/scanner_tests/ChannelCheck.h"
#include "trelwin/scanner_tests/Histogram.h"

#include "sim/unit/tool_readings.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/scanner_tests.h"

#include "platform/runtime/numtext.h"
#include "testing/file_text.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;

constexpr const char* kRoutes = "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nOP5 1\r\nAD2 1\r\nAD0 1\r\n";

using ::testing_support::ReadAll;

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Calls step on every pass of the event loop until it returns true.
void EveryPass(std::function<bool()> step) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(0);
}

template <typename T>
T* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

class ToolWindows_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        ResetKeywordHandlers();
        ResetLaunchers();
        RegisterScannerTests();
        ChannelCheckState = {};
        HistogramState = {};
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<ChannelCheck*>(w) || dynamic_cast<Histogram*>(w)) delete w;
        ResetKeywordHandlers();
        ResetLaunchers();
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        sys::setClock(nullptr);
    }
    void StartUnits(sim::UnitConfig one, sim::UnitConfig two) {
        one.address = 111;
        two.address = 112;
        Start({one, two}, kRoutes);
        Device(1, kDeviceOstrel, 111, 1);
        Device(2, kDeviceOstrel, 112, 2);
        Connect(1, 0);
        Connect(2, 1);
    }
    // Every port reads 10; from the second acquisition on, the ports named
    // (by port address) drift.
    static sim::UnitConfig Drift(std::map<int, double> drift) {
        sim::UnitConfig u = Unit(111, {0, 8, 4, 0, 0, 0, 0, 0, 0});
        u.startPressure = 10;
        for (int p : {101, 102, 103, 104, 105, 106, 107, 108, 201, 202, 203, 204}) u.pressureOffsets[p] = 0;
        u.driftFromAcquisition = 2;
        u.drift = std::move(drift);
        return u;
    }
    // Four 64-port scanners whose raw counts of port 6 scatter about 32768
    // by up to 3 counts, from the seed 7.
    static sim::UnitConfig Raw() {
        sim::UnitConfig u = Unit(111, {0, 64, 64, 64, 64, 0, 0, 0, 0});
        u.rawSpread = 3;
        u.rawSeed = 7;
        u.rawCounts = {{106, 32768}, {206, 32768}, {306, 32768}, {406, 32768}};
        return u;
    }
    // What port 6 of scanner k (0 to 3) read in frame f (from 0), less 32768.
    static int Port6(const std::vector<int>& scatter, std::size_t f, int k) {
        return scatter.at(f * 256 + 5 + 64 * static_cast<std::size_t>(k));
    }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(ToolWindows_, TheChannelCheckListsTheDriftedPortsAndFollowsStopRestartAndExit) {
    sim::UnitConfig one = Drift({{103, 1.0}, {202, -2.0}, {104, 0.5}});  // 0.5 equals the threshold: not listed
    one.strayPacketEvery = 2;
    StartUnits(one, Drift({}));
    Link.ReplyTimeoutMs = 0;  // the program's own: replies are awaited without a limit
    ChannelCheck w;
    w.show();
    std::string atFrame2, atStop, atRestart, restartText;
    int phase = 0;
    // A frame's list is whole once the next frame has begun.
    EveryPass([&] {
        const std::string t2 = w.Box("Text2");
        const std::string frame = w.Box("ptctr");
        switch (phase) {
        case 0:
            if (frame == " 2 ") atFrame2 = t2;
            if (frame != " 3 ") return false;
            w.StopCCK().click();
            EXPECT_EQ(w.StopCCK().text().toStdString(), "ReStart Channel Check");
            ++phase;
            return false;
        case 1: {
            if (t2 != " Channel Check ended normally. ") return false;
            atStop = frame;
            // Every port reads 11 from now on, so the restart's baseline is
            // new; from its first measuring cycle on, port 101 drifts instead.
            const int acquired = static_cast<int>(Count(Join(sim.commandLog(0)), "AD2"));
            sim.changeConfig(0, [acquired](sim::UnitConfig& c) {
                for (auto& [port, offset] : c.pressureOffsets) offset = 1.0;
                c.drift = {{101, 2.0}};
                c.driftFromAcquisition = acquired + 2;
            });
            w.StopCCK().click();
            ++phase;
            return false;
        }
        case 2:
            if (restartText.empty() && t2.find("Getting") != std::string::npos) restartText = t2;
            if (frame == " 1 ") atRestart = t2;
            if (frame != " 2 ") return false;
            w.EXIT_CCK().click();
            EXPECT_FALSE(w.StopCCK().isEnabled());
            return true;
        }
        return true;
    });
    RunChannelCheck(w, "CHNCHK");
    EXPECT_EQ(w.Box("ccdt"), "  0.5 ");
    EXPECT_EQ(w.Box("scntbl"), "  1 ");
    EXPECT_EQ(atFrame2, " 103   11         \r\n 202   8         \r\n");
    EXPECT_EQ(atStop, " 3 ");
    EXPECT_EQ(restartText, " Channel Check ended normally.  Getting Baseline Data \r\n");
    EXPECT_EQ(atRestart, " 101   13         \r\n");  // against the new baseline
    EXPECT_EQ(w.Box("Text2"), " Channel Check ended normally. ");
    const auto log = sim.commandLog(0);
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], "OP5  111 1 ;");
    EXPECT_EQ(log[1], "AD2  1 5 ;");
    EXPECT_EQ(log[2], "AD2  1 6 ;");
    // The restart asked for a new port list and a new baseline.
    EXPECT_EQ(Count(Join(log), "OP5  111 1 ;"), 2u);
    EXPECT_EQ(Count(Join(log), "AD2  1 5 ;"), 2u);
    EXPECT_TRUE(sim.commandLog(1).empty());
}

TEST_F(ToolWindows_, TheChannelCheckWorksForAUnitOnAnotherSlotAndReportsAMissingOne) {
    StartUnits(Drift({}), Drift({{105, 0.3}}));
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;  // the unit answers within it
    ChannelCheck w;
    w.show();
    std::string seen;
    EveryPass([&] {
        if (w.Box("ptctr") == " 1 ") seen = w.Box("Text2");
        if (w.Box("ptctr") != " 2 ") return false;
        w.EXIT_CCK().click();
        return true;
    });
    RunChannelCheck(w, "CHNLCHK -0.25 -112 1");
    EXPECT_EQ(w.Box("ccdt"), "  0.25 ");
    EXPECT_EQ(seen, " 105   10.3         \r\n");
    EXPECT_EQ(w.Box("Text2"), " Channel Check ended normally. ");
    EXPECT_TRUE(sim.commandLog(0).empty());
    EXPECT_EQ(sim.commandLog(1).front(), "OP5  112 1 ;");

    ChannelCheck none;
    none.show();
    RunChannelCheck(none, "CHNCHK 0.5 115");
    EXPECT_NE(console.Text().find(" Channel Check : no unit with address 115 is configured"), std::string::npos);
}

TEST_F(ToolWindows_, ClosingTheChannelCheckWindowEndsTheCheck) {
    StartUnits(Drift({{101, 1.0}}), Drift({}));
    EveryPass([] {
        ChannelCheck* w = Shown<ChannelCheck>();
        if (!w || w->Box("ptctr") != " 3 ") return false;
        w->close();
        return true;
    });
    std::string line = "CHANNELCHECK";
    ProcessCmd(line);
    EXPECT_EQ(Shown<ChannelCheck>(), nullptr);
    EXPECT_FALSE(ChannelCheckState.ChannelCheckRunning);
}

TEST_F(ToolWindows_, WaitForSNIPAddReturnsOnItsFlag) {
    QWidget w;
    w.show();
    Launchers.SNIPAddDone = false;
    EveryPass([] {
        Launchers.SNIPAddDone = true;
        return true;
    });
    WaitForSNIPAdd(w, "");
    EXPECT_TRUE(Launchers.SNIPAddDone);
}

// The time of the block's date line varies; the golden file holds a placeholder.
std::string Normalised(std::string text) {
    for (size_t at = text.find("\r\n\r\n"); at != std::string::npos; at = text.find("\r\n\r\n", at + 1)) {
        const size_t start = at + 4;
        if (start + 22 <= text.size() && text[start + 2] == '-' && text[start + 5] == '-')
            text.replace(start, 22, "mm-dd-yyyy    hh:mm:ss");
    }
    return text;
}

TEST_F(ToolWindows_, TheHistogramWritesItsBlockForASeededStream) {
    sim::UnitConfig raw = Raw();
    raw.strayPacketEvery = 5;
    StartUnits(raw, Drift({}));
    Histogram w;
    w.SetBox("NDataPoints", "20");
    w.show();
    EveryPass([&w] {
        w.IQuitClick();  // takes effect once the first run has ended
        return true;
    });
    const std::string file = scratch_ / "histogrm.txt";
    Link.ReplyTimeoutMs = 0;  // the program's own: replies are awaited without a limit
    RunHistogramTest(w, file);
    const std::string block = ReadAll(file);
    const std::string golden = std::string(HISTOGRAM_GOLDEN_DIR) + "/histogrm.txt";
    EXPECT_EQ(Normalised(block), ReadAll(golden));
    // The window's figures follow the unit's counts: port 6 of each scanner.
    const std::vector<int> scatter = sim::RawScatter(7, 3, 20 * 256);
    for (int k = 0; k < 4; ++k) {
        int lo = 99, hi = -99;
        for (std::size_t f = 0; f < 20; ++f) {
            lo = std::min(lo, Port6(scatter, f, k));
            hi = std::max(hi, Port6(scatter, f, k));
        }
        ASSERT_LT(lo, hi) << k;
        EXPECT_EQ(w.Box("Text6(" + std::to_string(k) + ")"), rt::NumText(lo));
        EXPECT_EQ(w.Box("Text2(" + std::to_string(k) + ")"), rt::NumText(hi));
        EXPECT_EQ(w.Box("Text8(" + std::to_string(k) + ")"), rt::NumText(hi - lo + 1));
    }
    const auto log = sim.commandLog(0);
    const std::vector<std::string> want = {"SD1  111 1-4 64 1;", "sd2  111 1 1 0  20 10 free pam 1;",
                                           "sd3  111 1 101-464;", "sd5  111 -1 1200;", "AD2  1 ;"};
    EXPECT_EQ(log, want);
    // A second run, with a short reply time-out, appends the same block.
    HistogramState = {};
    EveryPass([&w] {
        w.IQuitClick();
        return true;
    });
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
    RunHistogramTest(w, file);
    const std::string both = ReadAll(file);
    EXPECT_EQ(Count(both, " " + std::string(47, '*')), 2u);
    EXPECT_EQ(Normalised(both.substr(block.size())), ReadAll(golden));
}

// A data set whose readings are not numbers is left out, not counted as zeros.
TEST_F(ToolWindows_, TheHistogramLeavesOutDataSetsThatAreNotNumbers) {
    sim::UnitConfig raw = Raw();
    raw.notNumberFrames = {3, 9};
    StartUnits(raw, Drift({}));
    Histogram w;
    w.SetBox("NDataPoints", "20");
    w.show();
    EveryPass([&w] {
        w.IQuitClick();
        return true;
    });
    RunHistogramTest(w, scratch_ / "histogrm.txt");
    EXPECT_NE(console.Text().find(" HISTOGRAM : 2 data sets held a reading that is not a number"), std::string::npos)
        << console.Text();
    // The third row of the raw table is the third data set that was counted:
    // the unit's fourth frame.
    const std::vector<int> scatter = sim::RawScatter(7, 3, 20 * 256);
    const std::string block = ReadAll(scratch_ / "histogrm.txt");
    std::istringstream lines(block.substr(block.find(" raw data ")));
    bool found = false;
    for (std::string l; std::getline(lines, l);) {
        // A sign may stand apart from its digits.
        for (size_t at = l.find("- "); at != std::string::npos; at = l.find("- ")) l.erase(at + 1, 1);
        std::istringstream row(l);
        int i = 0;
        if (!(row >> i) || i != 3) continue;
        found = true;
        for (int k = 0; k < 4; ++k) {
            int v = 0;
            row >> v;
            EXPECT_EQ(v, Port6(scatter, 3, k)) << k;
        }
        break;
    }
    EXPECT_TRUE(found) << block;
}

TEST_F(ToolWindows_, ClosingTheHistogramWindowEndsTheTestAndTheCountIsCapped) {
    StartUnits(Raw(), Drift({}));
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
    int phase = 0;
    EveryPass([&phase] {
        Histogram* w = Shown<Histogram>();
        if (!w) return false;
        if (phase == 0) {
            w->SetBox("NDataPoints", "2000");
            ++phase;
            return false;
        }
        if (w->Box("Text8(0)") == "Text2") return false;  // the run has not ended
        EXPECT_EQ(w->Box("NDataPoints"), " 1024");
        w->close();
        return true;
    });
    std::string line = "HISTOGRAM";
    ProcessCmd(line);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(Shown<Histogram>(), nullptr);
    const std::string block = ReadAll(scratch_ / "histogrm.txt");
    EXPECT_EQ(Count(block, " " + std::string(47, '*')), 1u);
    EXPECT_NE(block.find("\r\n 1024 "), std::string::npos);
    EXPECT_EQ(block.find("\r\n 1025 "), std::string::npos);
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "sd2  111 1 1 0  1024 10 free pam 1;"), log.end());
}

}  // namespace
}  // namespace trelwin
