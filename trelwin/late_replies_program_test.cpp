// Late replies that carry the same status byte, as the operator meets them in
// the program: RunProgram with its main window, a function file and a reply
// time-out of 1 s, against a simulated unit on loopback. Two functions set
// the scan definition of scanner 1: P16 asks for 16 ports, which the unit
// refuses, and P64 for the 64 its scanners have, which it accepts; both
// replies start with SD1's status byte. The operator clicks P16, P64 and P16
// again while the unit answers the first two late.
#include "trelwin/program.h"
#include "trelwin/program_run_test_support.h"

#include "sim/unit/simulator.h"
#include "sim/unit/words.h"
#include "testing/free_udp_port.h"
#include "testing/scratch_dir.h"
#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"

#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace trelwin {
namespace {

using program_test::FunctionList;
using program_test::MainWindow;

constexpr const char* kRefused = "SD1 111 1 16";
constexpr const char* kAccepted = "SD1 111 1 64";

using program_test::ProgramRun;
using program_test::Step;




int TimesIn(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class LateRepliesInTheProgram : public ::testing::Test {
protected:
    void SetUp() override {
        Link.reset();
        ::setenv("TRELWIN_HOME", home_.path().c_str(), 1);
        ::setenv("TRELWIN_PLAYBACK", "/bin/true", 1);
        ::setenv("TRELWIN_DISCOVERY_ADDRESS", "127.0.0.1", 1);
        ::setenv("TRELWIN_REPLY_TIMEOUT_MS", "1000", 1);
        ::unsetenv("TRELWIN_READY_TIMEOUT_MS");
    }
    void TearDown() override {
        over_ = true;
        if (thaw_.joinable()) thaw_.join();
        sim_.reset();
        for (const char* v : {"TRELWIN_HOME", "TRELWIN_PLAYBACK", "TRELWIN_DISCOVERY_ADDRESS", "TRELWIN_DISCOVERY_PORT",
                              "TRELWIN_DISCOVERY_REPLY_PORT", "TRELWIN_UNIT_PORT", "TRELWIN_REPLY_TIMEOUT_MS"})
            ::unsetenv(v);
        Link.reset();
    }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(home_ / name, std::ios::binary) << text;
    }

    // A program folder whose start-up finds unit 111 and shows no box, with
    // the functions P16 (listed first) and P64, or those given.
    void PrepareFolder(const std::string& functions = "FUNCTION P16\r\nSD1 111 1 16 1\r\nPRINTBUFFER\r\nENDFUNCTION\r\n"
                                                      "FUNCTION P64\r\nSD1 111 1 64 1\r\nPRINTBUFFER\r\nENDFUNCTION\r\n") {
        std::filesystem::create_directories(home_ / "data");
        Write("UserInfo.txt", "BASEPATH " + (home_ / "data") + "/\r\nBASEFILE TEST\r\nEND\r\n");
        Write("cmddest.txt", program_test::kEveryRoute);
        Write("QueryDebug.txt", "");
        Write("OstrelSetup.txt", "DEVICE OSTREL 111 127.0.0.1\r\nEND\r\n");
        Write("General.txt", functions);
    }
    // The start-up is over and the list shows count functions.
    static Step StartedWith(int count) {
        return Step{"start-up done", [count] {
                        Trelwin_Main* m = MainWindow();
                        QListWidget* list = FunctionList();
                        return m && m->isVisible() && !Startup.StartupPending && list && list->isEnabled() &&
                               list->count() == count;
                    }};
    }
    static Step CloseMainWindow() {
        return Step{"close the main window", [] {
                        QTimer::singleShot(0, [] {
                            if (Trelwin_Main* m = MainWindow()) m->close();
                        });
                        return true;
                    }};
    }

    // Unit 111 with scanners of 64 ports at positions 1 and 2.
    void StartUnit() { program_test::StartUnit111(sim_); }

    // The unit's commands since the first function was clicked that start
    // with text.
    std::size_t Taken(const std::string& text) const {
        const std::vector<std::string> log = sim_->commandLog(0);
        std::size_t n = 0;
        for (std::size_t i = logMark_; i < log.size(); ++i) n += sim::CommandStartsWith(log[i], text);
        return n;
    }

    // From here on the unit is late in the way that leaves the link in
    // doubt, by what it is sent rather than by any clock:
    // - its refusal of the first P16 goes out only when its next command
    //   (P64) comes, so it comes inside P64's wait, never before P64 is sent;
    // - P64's acceptance is held the same way, and the unit freezes right
    //   after it has taken P64: whatever the link sends next is held,
    //   unanswered, and P64's wait ends with nothing more come;
    // - once the second P16 has come, the unit answers what it holds in
    //   order: P64's acceptance, then anything sent between, then the
    //   second P16's refusal at once.
    void MakeTheUnitLate() {
        sim_->changeConfig(0, [](sim::UnitConfig& u) {
            u.refuses = {kRefused};
            u.answersLate = {kRefused, kAccepted};
        });
        sim::UnitSimulator* sim = sim_.get();
        auto froze = std::make_shared<std::atomic<bool>>(false);
        sim_->setResponder(0, [sim, froze](const std::string& cmd) -> std::optional<sim::Bytes> {
            if (sim::CommandStartsWith(cmd, kAccepted) && !froze->exchange(true)) sim->setFrozen(0, true);
            return std::nullopt;  // the unit's own answer
        });
        // The second P16's own reply comes as soon as the unit has taken it:
        // its 1 s wait spans only the moment this thread takes to see the
        // command, not a pause of the unit's. Should the thaw come between
        // the unit's log of that P16 and its hold, the link's probe would be
        // answered after that P16 rather than before it: the probe is
        // given up unsaid and that P16 still gets its own refusal.
        thaw_ = std::thread([this] {
            while (Taken(kRefused) < 2 && !over_) sim_->waitForCommands(0, sim_->commandLog(0).size() + 1, 100);
            sim_->changeConfig(0, [](sim::UnitConfig& u) { u.answersLate.clear(); });
            sim_->setFrozen(0, false);
        });
    }

    // Clicks function row of the list from the event loop; the function runs
    // inside the click. The console, which each function starts anew, is
    // kept as it stood at the function's end.
    Step Click(int row, std::shared_ptr<bool> done, std::string* console) {
        return Step{"click function " + std::to_string(row + 1), [row, done, console] {
                        QTimer::singleShot(0, [row, done, console] {
                            QListWidget* list = FunctionList();
                            list->setCurrentRow(row);
                            emit list->itemClicked(list->item(row));
                            *console = Console().Text();
                            *done = true;
                        });
                        return true;
                    }};
    }

    // The function has ended and the list can be clicked again.
    static Step Ended(const std::string& what, std::shared_ptr<bool> done) {
        return Step{what, [done] {
                        QListWidget* list = FunctionList();
                        return *done && list && list->isEnabled();
                    }};
    }

    // The operator's script: once the start-up shows listed functions and the
    // unit is connected, unit() makes it late in its own way; then each row
    // is clicked in turn, once the one before has ended, and the main window
    // closed. What the console showed at the end of each function.
    std::vector<std::string> ClickInTurn(int listed, const std::function<void()>& unit, const std::vector<int>& rows) {
        std::vector<std::string> consoles(rows.size());
        std::vector<Step> steps{StartedWith(listed),
                                Step{"the unit is connected", [this] { return sim_->connectionCount(0) > 0; }},
                                Step{"the unit is made late", [this, &unit] {
                                         logMark_ = sim_->commandLog(0).size();
                                         unit();
                                         return true;
                                     }}};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto done = std::make_shared<bool>(false);
            steps.push_back(Click(rows[i], done, &consoles[i]));
            steps.push_back(Ended("function " + std::to_string(i + 1) + " of the script has ended", done));
        }
        steps.push_back(CloseMainWindow());
        ProgramRun run;
        run.steps = std::move(steps);
        run.onHung = [this] { sim_->setFrozen(0, false); };
        const int rc = run.Run();
        over_ = true;
        if (thaw_.joinable()) thaw_.join();
        EXPECT_TRUE(run.scriptDone) << "the program ended before the script was done";
        EXPECT_EQ(rc, 0);
        return consoles;
    }

    testsupport::ScratchDir home_{"trelwin-late-replies"};
    std::unique_ptr<sim::UnitSimulator> sim_;
    std::thread thaw_;
    std::atomic<bool> over_{false};  // the script has ended: nothing more will come
    std::size_t logMark_ = 0;
};

// The unit answers the first P16 only inside P64's wait: the link cannot
// tell from the status byte whether that packet is the late refusal or P64's
// own reply, holds it, and (nothing following it) asks the unit with a probe
// that the frozen unit holds. P64's wait ends with nothing, or with the held
// packet given in doubt just before its bound, said so. The second P16 goes
// out more than 1.5 s after the held packet came. Only then does the unit
// answer, in order: P64's acceptance settles the doubt (the held packet was
// the first P16's, and the console says so where it went in doubt), and the
// second P16 shows its own refusal, never P64's acceptance, and no reply is
// said not to have come.
TEST_F(LateRepliesInTheProgram, TheSecondRefusalShowsItsOwnReplyNotTheLateAcceptance) {
    PrepareFolder();
    StartUnit();
    const std::vector<std::string> c = ClickInTurn(2, [this] { MakeTheUnitLate(); }, {0, 1, 0});
    const std::string& first = c[0];
    const std::string& second = c[1];
    const std::string& third = c[2];

    const std::string noReply = " No reply from the unit within 1000 ms : socket = 1";
    const std::string inDoubt = " Nothing tells whose the reply of status 11 is: it may be that of the late \"SD1 111 1 16 1\"";
    const std::string revealed = " The reply given in doubt to \"SD1 111 1 64 1\" (status 11) was that of the late \"SD1 111 1 16 1\"";
    const std::string lateSd1 = " After its wait had ended, the late reply of \"SD1 111 1 ";
    // The first two waits ended with nothing of their own: the unit answered
    // neither command inside its wait.
    EXPECT_NE(first.find(noReply), std::string::npos) << first;
    const bool gaveInDoubt = second.find(inDoubt) != std::string::npos;
    EXPECT_NE(gaveInDoubt ? 0 : second.find(noReply), std::string::npos) << second;
    EXPECT_EQ(second.find("Command Complete"), std::string::npos) << second;
    // The second P16 shows its own refusal, inside its wait.
    EXPECT_NE(third.find("Error in previous command - command type  11 : "), std::string::npos) << third;
    EXPECT_EQ(third.find("Command Complete"), std::string::npos) << third;
    EXPECT_EQ(third.find("No reply from the unit"), std::string::npos) << third;
    EXPECT_NE(third.find(" Function Complete -- READY ! "), std::string::npos) << third;
    // Both late replies were the earlier commands' own: each dropped as its
    // own, or the one given in doubt told whose it was.
    EXPECT_EQ(TimesIn(third, lateSd1), gaveInDoubt ? 0 : 2) << third;
    EXPECT_EQ(TimesIn(third, revealed), gaveInDoubt ? 1 : 0) << third;
    for (const std::string* text : {&first, &second, &third})
        EXPECT_EQ(text->find("did not come"), std::string::npos) << *text;
    // The unit took the three commands, in the order clicked.
    std::vector<std::string> sd1;
    const std::vector<std::string> log = sim_->commandLog(0);
    for (std::size_t i = logMark_; i < log.size(); ++i)
        if (log[i].rfind("SD1", 0) == 0) sd1.push_back(log[i].substr(0, 12));
    EXPECT_EQ(sd1, (std::vector<std::string>{kRefused, kAccepted, kRefused}));
}

// A unit that answers each LA4 only once the next has come, and answers LA1
// (a scanner's valve read) with a command complete of status 0 and "OK": the
// operator clicks L three times (LA4 and PRINTBUFFER, 1 s time-outs). Each
// LA4 after the first is given a readiness answer, the one that came in its
// wait (two readiness probes are as good as each other's; no probe can tell
// whose one is), and the link never asks the unit anything of its own:
// nothing shows "Command Complete : OK", nothing is drained, no reply is said
// not to have come.
TEST_F(LateRepliesInTheProgram, ReadinessProbesInDoubtAreNeverShownAValveReadsAnswer) {
    PrepareFolder("FUNCTION L\r\nLA4 111\r\nPRINTBUFFER\r\nENDFUNCTION\r\n");
    StartUnit();
    const std::vector<std::string> c = ClickInTurn(1, [this] {
        struct Held {
            std::mutex mu;
            sim::Bytes bytes;
        };
        auto held = std::make_shared<Held>();
        sim_->setResponder(0, [held](const std::string& cmd) -> std::optional<sim::Bytes> {
            std::lock_guard<std::mutex> l(held->mu);
            if (sim::CommandStartsWith(cmd, "LA1"))
                return sim::MakeTextReply(sim::kTypeComplete, 0, "OK", 0);
            if (!sim::CommandStartsWith(cmd, "LA4")) return std::nullopt;
            sim::Bytes out = std::move(held->bytes);
            held->bytes = sim::MakeFloatTextReply(6.0f, "Ready", 154);
            return out;  // nothing, for the first
        });
    }, {0, 0, 0});
    const std::string& first = c[0];
    const std::string& second = c[1];
    const std::string& third = c[2];
    EXPECT_NE(first.find(" No reply from the unit within 1000 ms : socket = 1"), std::string::npos) << first;
    for (const std::string* text : {&second, &third}) {
        EXPECT_NE(text->find("\r\nReady"), std::string::npos) << *text;
        EXPECT_EQ(text->find("No reply from the unit"), std::string::npos) << *text;
    }
    for (const std::string* text : {&first, &second, &third}) {
        EXPECT_EQ(text->find("Command Complete"), std::string::npos) << *text;
        EXPECT_EQ(text->find("Bytes left"), std::string::npos) << *text;
        EXPECT_EQ(text->find("did not come"), std::string::npos) << *text;
    }
    EXPECT_EQ(Taken("LA1"), 0u);
    EXPECT_EQ(Taken("LA4"), 3u);
}

// The unit works on SD1 past its 1 s wait and refuses it in the end; the
// operator's LA4 meanwhile is answered "busy" at once, as a unit at work
// does; SD3, clicked next, is answered after the SD1's refusal, which comes
// inside SD3's wait. The busy answer says nothing of SD1's reply, so no line
// says it did not come; the refusal, whose status byte names SD1, is
// dropped as SD1's late reply, never shown as SD3's; SD3 shows its own.
TEST_F(LateRepliesInTheProgram, ARefusalOfAnotherCommandIsNeverShownAsTheAwaitedOnes) {
    PrepareFolder("FUNCTION S1\r\nSD1 111 1 64 1\r\nPRINTBUFFER\r\nENDFUNCTION\r\n"
                  "FUNCTION L\r\nLA4 111\r\nPRINTBUFFER\r\nENDFUNCTION\r\n"
                  "FUNCTION S3\r\nSD3 111 1 101-164\r\nPRINTBUFFER\r\nENDFUNCTION\r\n");
    StartUnit();
    const std::vector<std::string> c = ClickInTurn(3, [this] {
        // At work on SD1 from its coming until SD3 comes, by what it
        // is sent rather than by a clock.
        struct Work {
            std::mutex mu;
            bool on = false;
        };
        auto work = std::make_shared<Work>();
        sim_->setResponder(0, [work](const std::string& cmd) -> std::optional<sim::Bytes> {
            std::lock_guard<std::mutex> lock(work->mu);
            if (sim::CommandStartsWith(cmd, "SD1 111 1 64 1")) {
                work->on = true;
                return sim::Bytes{};
            }
            if (work->on && sim::CommandStartsWith(cmd, "LA4"))
                return sim::MakeTextReply(sim::kTypeRefused, 0, "Busy", 154);
            if (work->on && sim::CommandStartsWith(cmd, "SD3")) {
                work->on = false;
                sim::Bytes out = sim::MakeRefusal(11, "Scanner definition refused");
                const sim::Bytes own = sim::CompletionReply(13);
                out.insert(out.end(), own.begin(), own.end());
                return out;
            }
            return std::nullopt;
        });
    }, {0, 1, 2});
    const std::string& s1 = c[0];
    const std::string& l = c[1];
    const std::string& s3 = c[2];
    EXPECT_NE(s1.find(" No reply from the unit within 1000 ms : socket = 1"), std::string::npos) << s1;
    EXPECT_NE(l.find("Error in previous command - command type  154 : Busy"), std::string::npos) << l;
    EXPECT_NE(s3.find(" After its wait had ended, the late reply of \"SD1 111 1 64 1\" (status 11) was dropped :"
                      " socket = 1 (unit 111)"),
              std::string::npos)
        << s3;
    EXPECT_NE(s3.find("Command Complete : "), std::string::npos) << s3;
    EXPECT_EQ(s3.find("command type  11"), std::string::npos) << s3;
    for (const std::string* text : {&s1, &l, &s3}) EXPECT_EQ(text->find("did not come"), std::string::npos) << *text;
}

}  // namespace
}  // namespace trelwin
