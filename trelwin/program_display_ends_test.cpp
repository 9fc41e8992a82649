// The program run whole: the speed, UDP speed and scan displays ended (STOP,
// Exit, their close box) at their first show or while their units are being
// readied, before a run: no run starts, and the function goes on after them.
#include "trelwin/program_run_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::program_test {
namespace {

// The speed display left before its run has begun: STOP, Exit or the close
// box at the window's first show, while its load waits on the unit (late or
// silent), or while it readies the units; or STOP as the run gets ready,
// before its AD2.
struct EarlySpeedEnd {
    std::string name;
    std::string slowCommand;  // the unit answers it late: the load's OP5 or the readying's LA4
    bool atFirstShow;         // otherwise once slowCommand has reached the unit
    std::string button;       // empty: the frame's close box
    uint32_t replyTimeoutMs;
    // The unit never answers slowCommand (the load's OP5 or the readying's
    // LA4) and falls silent at the press: only the press can end the wait.
    bool silent = false;
    // Pressed as the run gets ready (its Exit just turned off), before its
    // AD2 has gone out; slowCommand is then not used.
    bool asTheRunGetsReady = false;
};

// A reply time-out that is short, yet longer than an end "at once" may take:
// a wait it ended is not taken for one the press ended.
constexpr uint32_t kShortTimeOutMs = 15000;

const std::vector<EarlySpeedEnd> kEarlySpeedEnds = {
    {"StopAtFirstShow", "OP5", true, "Start_Stop_Toggle", 0},
    {"ExitAtFirstShow", "OP5", true, "Exit Speed Demo", 5000},
    {"CloseBoxAtFirstShow", "LA4", true, "", 0},
    {"StopDuringTheLoad", "OP5", false, "Start_Stop_Toggle", 5000},
    {"ExitDuringTheLoad", "OP5", false, "Exit Speed Demo", 0},
    {"StopWhileReadying", "LA4", false, "Start_Stop_Toggle", 0},
    {"CloseBoxWhileReadying", "LA4", false, "", 5000},
    {"StopDuringTheLoadOfASilentUnit", "OP5", false, "Start_Stop_Toggle", 0, true},
    {"StopDuringTheLoadOfASilentUnitShortTimeOut", "OP5", false, "Start_Stop_Toggle", kShortTimeOutMs, true},
    {"StopWhileReadyingASilentUnit", "LA4", false, "Start_Stop_Toggle", 0, true},
    {"StopWhileReadyingASilentUnitShortTimeOut", "LA4", false, "Start_Stop_Toggle", kShortTimeOutMs, true},
    {"ExitWhileReadyingASilentUnit", "LA4", false, "Exit Speed Demo", 0, true},
    {"ExitWhileReadyingASilentUnitShortTimeOut", "LA4", false, "Exit Speed Demo", kShortTimeOutMs, true},
    {"CloseBoxWhileReadyingASilentUnit", "LA4", false, "", 0, true},
    {"CloseBoxWhileReadyingASilentUnitShortTimeOut", "LA4", false, "", kShortTimeOutMs, true},
    {"StopAsTheRunGetsReady", "", false, "Start_Stop_Toggle", 0, false, true},
};

void PrintTo(const EarlySpeedEnd& c, std::ostream* os) { *os << c.name; }

class SpeedDisplayEndedEarly : public ProgramTest, public ::testing::WithParamInterface<EarlySpeedEnd> {};

// No run starts: no acquisition reaches the unit; after STOP the window
// offers START and Exit once the units are readied, and Exit leaves; the
// function goes on after the window.
TEST_P(SpeedDisplayEndedEarly, StartsNoRun) {
    const EarlySpeedEnd c = GetParam();
    PrepareFolder({"SPEED\r\nPRINT after SpeedDemoForm"});
    ::setenv("TRELWIN_REPLY_TIMEOUT_MS", std::to_string(c.replyTimeoutMs).c_str(), 1);
    StartUnit([&c](sim::UnitConfig& u) {
        if (!c.silent && !c.slowCommand.empty()) u.replyDelayMs = {{c.slowCommand, 1500}};
    });
    auto speedForm = [] { return dynamic_cast<SpeedDemoForm*>(TopLevel("SpeedDemoForm")); };
    auto offered = [speedForm](const std::string& button) {
        QWidget* w = speedForm();
        QAbstractButton* b = w ? ButtonOf(w, button) : nullptr;
        return b && b->isEnabled() ? b : nullptr;
    };
    auto press = [c](QWidget* w) {
        if (c.button.empty()) {
            w->close();
            return;
        }
        QAbstractButton* b = ButtonOf(w, c.button);
        ASSERT_NE(b, nullptr) << c.button;
        ASSERT_TRUE(b->isEnabled()) << c.button << " is not offered";
        b->click();
    };
    auto sentSoFar = std::make_shared<std::size_t>(0);
    auto countSlow = [this, c] { return CountSent(c.slowCommand); };
    auto stopsBefore = std::make_shared<std::size_t>(0);
    auto mark = std::make_shared<std::size_t>(0);
    std::unique_ptr<AtFirstEvent> atShow;
    if (c.atFirstShow) atShow = AtFirstShow("SpeedDemoForm", press);
    // The run turns its Exit off first thing.
    std::unique_ptr<AtFirstEvent> asRunGetsReady;
    if (c.asTheRunGetsReady)
        asRunGetsReady = std::make_unique<AtFirstEvent>(
            "ExitSpeedDemo", QEvent::EnabledChange, [press](QWidget* b) { press(b->window()); },
            [](QWidget* b) { return !b->isEnabled(); });
    ProgramRun run;
    run.steps = {StartupDone(), UnitConnected()};
    if (c.silent) run.steps.push_back(NeverAnswered(c.slowCommand));
    run.steps.push_back(Do("count what the unit was sent", [sentSoFar, countSlow] { *sentSoFar = countSlow(); }));
    run.steps.push_back(ClickFunction(0));
    if (!c.atFirstShow && !c.asTheRunGetsReady) {
        run.steps.push_back(Until(c.slowCommand + " reached the unit", [sentSoFar, countSlow] {
            return countSlow() > *sentSoFar && Shown("SpeedDemoForm");
        }));
        run.steps.push_back(Do(c.button.empty() ? "close box" : "click " + c.button, [this, c, press, stopsBefore, mark] {
            QWidget* w = TopLevel("SpeedDemoForm");
            ASSERT_NE(w, nullptr);
            if (c.silent) sim_->setSilent(0, true);
            *stopsBefore = CountSent("AD0");
            *mark = ConsoleMark();
            QTimer::singleShot(0, w, [press, w] { press(w); });
        }));
    }
    if (c.silent) run.steps.push_back(StopSentAtOnce(stopsBefore, mark));
    if (c.button == "Start_Stop_Toggle") {
        StartOfferedThenExit(
            run, "the units readied, START and Exit offered",
            [speedForm] {
                SpeedDemoForm* w = speedForm();
                return w && !w->Readying() && !w->LoopRunning();
            },
            offered, "Exit Speed Demo");
    }
    EndWithoutARun(run, "SpeedDemoForm");
}

INSTANTIATE_TEST_SUITE_P(Program, SpeedDisplayEndedEarly, ::testing::ValuesIn(kEarlySpeedEnds),
                         [](const ::testing::TestParamInfo<EarlySpeedEnd>& info) { return info.param.name; });

// When the scan display is ended: at its first show (before its load and
// set-up), or while a unit that never answers and falls silent at the press
// holds one of its start-up waits: the load's scan-list query (OP5), the
// run's first bringing of the units into step (LA4), or the run's first scan
// set-up after it (OP5).
enum class ScanStartWait { None, Load, Resync, SetUp };

// The live scan display left before its run has begun starts no run.
struct EarlyScanEnd {
    std::string name;
    std::string button;  // empty: the frame's close box
    uint32_t replyTimeoutMs;
    ScanStartWait at = ScanStartWait::None;
};

const std::vector<EarlyScanEnd> kEarlyScanEnds = {
    {"StopAtFirstShow", "Start_Stop_Toggle", 0},
    {"StopAtFirstShowShortTimeOut", "Start_Stop_Toggle", 5000},
    {"ExitAtFirstShow", "Exit Data Display", 0},
    {"CloseBoxAtFirstShow", "", 5000},
    {"StopDuringTheLoadOfASilentUnit", "Start_Stop_Toggle", 0, ScanStartWait::Load},
    {"StopDuringTheLoadOfASilentUnitShortTimeOut", "Start_Stop_Toggle", kShortTimeOutMs, ScanStartWait::Load},
    {"StopWhileResyncingASilentUnit", "Start_Stop_Toggle", 0, ScanStartWait::Resync},
    {"StopWhileResyncingASilentUnitShortTimeOut", "Start_Stop_Toggle", kShortTimeOutMs, ScanStartWait::Resync},
    {"CloseBoxWhileResyncingASilentUnit", "", 0, ScanStartWait::Resync},
    {"CloseBoxWhileResyncingASilentUnitShortTimeOut", "", kShortTimeOutMs, ScanStartWait::Resync},
    {"StopDuringTheScanSetUpOfASilentUnit", "Start_Stop_Toggle", 0, ScanStartWait::SetUp},
    {"StopDuringTheScanSetUpOfASilentUnitShortTimeOut", "Start_Stop_Toggle", kShortTimeOutMs, ScanStartWait::SetUp},
    {"CloseBoxDuringTheScanSetUpOfASilentUnit", "", 0, ScanStartWait::SetUp},
    {"CloseBoxDuringTheScanSetUpOfASilentUnitShortTimeOut", "", kShortTimeOutMs, ScanStartWait::SetUp},
};

void PrintTo(const EarlyScanEnd& c, std::ostream* os) { *os << c.name; }

class ScanDisplayEndedEarly : public ProgramTest, public ::testing::WithParamInterface<EarlyScanEnd> {};

TEST_P(ScanDisplayEndedEarly, StartsNoRun) {
    const EarlyScanEnd c = GetParam();
    PrepareFolder({"SHOWSCAN\r\nPRINT after ShowScanForm"});
    ::setenv("TRELWIN_REPLY_TIMEOUT_MS", std::to_string(c.replyTimeoutMs).c_str(), 1);
    // Before the set-up the run brings the units into step: answered late,
    // that leaves the test the time to make the set-up's query go unanswered.
    StartUnit([&c](sim::UnitConfig& u) {
        if (c.at == ScanStartWait::SetUp) u.replyDelayMs = {{"LA4", 1500}};
    });
    auto form = [] { return dynamic_cast<ShowScanForm*>(TopLevel("ShowScanForm")); };
    auto offered = [](const std::string& button) -> QAbstractButton* {
        QWidget* w = TopLevel("ShowScanForm");
        QAbstractButton* b = w && w->isVisible() ? ButtonOf(w, button) : nullptr;
        return b && b->isEnabled() ? b : nullptr;
    };
    auto press = [c](QWidget* w) {
        if (c.button.empty()) {
            w->close();
            return;
        }
        QAbstractButton* b = ButtonOf(w, c.button);
        ASSERT_NE(b, nullptr) << c.button;
        ASSERT_TRUE(b->isEnabled()) << c.button << " is not offered";
        b->click();
    };
    std::unique_ptr<AtFirstEvent> atShow;
    if (c.at == ScanStartWait::None) atShow = AtFirstShow("ShowScanForm", press);
    auto sentBefore = std::make_shared<std::size_t>(0);
    auto stopsBefore = std::make_shared<std::size_t>(0);
    auto mark = std::make_shared<std::size_t>(0);
    // The command the wait pressed in awaits the reply of.
    const std::string awaited = c.at == ScanStartWait::Resync ? "LA4" : "OP5";
    ProgramRun run;
    run.steps = {StartupDone(), UnitConnected()};
    if (c.at == ScanStartWait::Load || c.at == ScanStartWait::Resync) run.steps.push_back(NeverAnswered(awaited));
    run.steps.push_back(Do("count what the unit was sent", [this, sentBefore, c] {
        *sentBefore = CountSent(c.at == ScanStartWait::Load ? "OP5" : "LA4");
    }));
    run.steps.push_back(ClickFunction(0));
    if (c.at == ScanStartWait::SetUp) {
        // The load's queries are answered; once the run's LA4 is in, the
        // set-up's are not.
        run.steps.push_back(Until("the run's LA4 reached the unit", [this, sentBefore] {
            return CountSent("LA4") > *sentBefore && Shown("ShowScanForm");
        }));
        run.steps.push_back(NeverAnswered("OP5"));
        run.steps.push_back(Do("count the queries so far", [this, sentBefore] { *sentBefore = CountSent("OP5"); }));
    }
    if (c.at != ScanStartWait::None) {
        run.steps.push_back(Until("the awaited " + awaited + " reached the unit", [this, sentBefore, awaited] {
            return CountSent(awaited) > *sentBefore && Shown("ShowScanForm");
        }));
        run.steps.push_back(Do(c.button.empty() ? "close box" : "click " + c.button, [this, press, stopsBefore, mark] {
            QWidget* w = TopLevel("ShowScanForm");
            ASSERT_NE(w, nullptr);
            sim_->setSilent(0, true);
            *stopsBefore = CountSent("AD0");
            *mark = ConsoleMark();
            QTimer::singleShot(0, w, [press, w] { press(w); });
        }));
    }
    if (c.at == ScanStartWait::Resync) run.steps.push_back(StopSentAtOnce(stopsBefore, mark));
    if (c.at == ScanStartWait::Load || c.at == ScanStartWait::SetUp) {
        // No stream to stop before the first pass: the wait's end shows as
        // the window's start-up, or its run, being over.
        run.steps.push_back(Until("the wait ends: the start-up or the run is over", [form, mark] {
            ShowScanForm* w = form();
            if (w && w->isVisible() && (w->Starting() || w->LoopRunning())) return false;
            ExpectNoWaitBound("the wait", *mark);
            return true;
        }));
    }
    if (c.button == "Start_Stop_Toggle") {
        StartOfferedThenExit(
            run, "START and Exit offered",
            [form] {
                ShowScanForm* w = form();
                return w && !w->Starting() && !w->LoopRunning();
            },
            offered, "Exit Data Display");
    }
    EndWithoutARun(run, "ShowScanForm");
}

INSTANTIATE_TEST_SUITE_P(Program, ScanDisplayEndedEarly, ::testing::ValuesIn(kEarlyScanEnds),
                         [](const ::testing::TestParamInfo<EarlyScanEnd>& info) { return info.param.name; });

// The UDP speed display stopped at its first show, before it has started its
// run: none starts (its port is not listened on), START and Exit are offered,
// and Exit leaves.
TEST_F(ProgramTest, UdpSpeedDisplayStoppedAtFirstShowStartsNoRun) {
    PrepareFolder({"UDP-SPEED\r\nPRINT after UDPSpeedDemoForm"});
    ::setenv("TRELWIN_UDP_SPEED_PORT", std::to_string(FreeUdpPort()).c_str(), 1);
    StartUnit();
    const auto atShow = AtFirstShow("UDPSpeedDemoForm", [](QWidget* w) {
        QAbstractButton* b = ButtonOf(w, "Start_Stop_Toggle");
        ASSERT_NE(b, nullptr);
        b->click();
    });
    auto form = [] { return dynamic_cast<UDPSpeedDemoForm*>(TopLevel("UDPSpeedDemoForm")); };
    ProgramRun run;
    run.steps = {StartupDone(), UnitConnected(), ClickFunction(0),
                 Until("no run started; START and Exit offered", [form] {
                     UDPSpeedDemoForm* w = form();
                     if (!w || !w->isVisible() || w->Starting() || w->LoopRunning()) return false;
                     QAbstractButton* t = ButtonOf(w, "Start_Stop_Toggle");
                     QAbstractButton* e = ButtonOf(w, "Exit Speed Demo");
                     return t && t->text().trimmed() == "START" && e && e->isEnabled();
                 }),
                 Do("click Exit", [form] {
                     QAbstractButton* b = ButtonOf(form(), "Exit Speed Demo");
                     ASSERT_NE(b, nullptr);
                     QTimer::singleShot(0, b, [b] { b->click(); });
                 })};
    EndWithoutARun(run, "UDPSpeedDemoForm");
}

}  // namespace
}  // namespace trelwin::program_test
