// Procedures that end before their normal end: a command that was not sent
// ends the loop that waits for its data at once, with a line that names it;
// a Stop in the middle of a stream leaves the unit as the procedure's normal
// end leaves it (the stream stopped, the closing tilde sequence sent). Every
// case runs with the program's default reply time-out (0: as long as the unit
// takes) and with a short one.
#include "sim/unit/words.h"
#include "testing/reply_timeouts.h"
#include "common/unit_commands.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/owed_list.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/ChannelCheck.h"
#include "trelwin/scanner_tests/Histogram.h"
#include "trelwin/console_tests/fw_test_support.h"
#include "trelwin/console_tests/stress_procedures.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace trelwin::fwtesting {
namespace {

// Every text the console was given, kept even where a procedure clears or
// replaces the console afterwards.
class RecordingConsole : public ConsoleSink {
public:
    std::string Text() const override { return text_; }
    void SetText(const std::string& t) override {
        const std::string added = t.rfind(text_, 0) == 0 ? t.substr(text_.size()) : "\r\n" + t;
        history_ += added;
        text_ = t;
        if (watch) watch(added);
    }
    void Show() override {}
    const std::string& History() const { return history_; }
    void Clear() { text_.clear(), history_.clear(); }
    // Sees every text as it is added.
    std::function<void(const std::string&)> watch;

private:
    std::string text_, history_;
};

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t e = text.find("\r\n", at);
        out.push_back(text.substr(at, e == std::string::npos ? std::string::npos : e - at));
        if (e == std::string::npos) break;
        at = e + 2;
    }
    return out;
}

// Calls step on every pass of the event loop until it returns true; the
// timer ends with owner.
void EveryPass(QObject& owner, std::function<bool()> step) {
    auto* timer = new QTimer(&owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(1);
}

class EarlyEndBench : public FirmwareBench, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        FirmwareBench::SetUp();
        Defaults.PerfFrequency = clock_.perfFrequency();
        SetConsole(&recording_);
        Link.ReplyTimeoutMs = GetParam();
        // SHOW_AD2_BUG goes to the unit before its procedure runs.
        // ADC-CODES sets the calibration output and the valves.
        Routing.CmdDestList += "SC2PC1PC4OP5SHOCA1CV0";
        RouteAll();
        auto& r = SystemSetup.DeviceTable[1];
        r[kDevType] = kDeviceOstrel;
        r[kDevCrs] = 111;
        r[kDevSlot] = 1;
        SystemSetup.DeviceCount = 1;
        SystemSetup.MasterCrs = 111;
        Stress.PsuLogFolder = folder_ + "/psu/";
        // The firmware validation writes to a result file that is there.
        CreateResultFile();
        HistogramState = {};
        ChannelCheckState = {};
    }
    void TearDown() override {
        timers_.reset();
        ClearWaitRequests();
        FirmwareBench::TearDown();
        Stress = StressSettings();
    }
    static void RouteAll() {
        for (std::size_t i = 1; i <= Routing.CmdDestList.size() / 3; ++i) Routing.CmdDestRoute[i] = kRouteTcp;
    }
    static void Unroute(const std::string& mnemonic) {
        const std::size_t at = Routing.CmdDestList.find(mnemonic);
        ASSERT_NE(at, std::string::npos) << mnemonic;
        Routing.CmdDestRoute[at / 3 + 1] = kRouteNone;
    }
    // Runs line as the console or its launcher does; what an early end says
    // is kept with the console's texts, as the main window shows it.
    void RunLine(const std::string& line) {
        try {
            if (line.rfind("HISTOGRAM", 0) == 0) {
                Histogram w;
                w.show();
                RunHistogramTest(w, folder_ + "/histogrm.txt");
            } else if (line.rfind("CHNCHK", 0) == 0) {
                ChannelCheck w;
                w.show();
                RunChannelCheck(w, line);
            } else {
                Run(line);
            }
        } catch (const FunctionAborted& e) {
            ended_ = e.what();
        }
    }
    std::string Said() const { return recording_.History() + "\r\n" + ended_; }

    RecordingConsole recording_;
    std::string ended_;
    std::unique_ptr<QObject> timers_ = std::make_unique<QObject>();
};

// ---- a command that is not sent ----

struct UnsentCase {
    const char* line;      // what the operator runs
    const char* unrouted;  // the command the routing file leaves out
};

const UnsentCase kUnsentCases[] = {
    {"SPEED-CHECK-2", "AD2"},
    {"RAWSPANTEST", "AD2"},
    {"AD0-TEST 5 2", "AD2"},
    {"SOFT-TRIG-TEST 1 64 64", "AD1"},
    {"SOFT-TRIG-TEST 1 64 64", "OD1"},
    {"SC2-TEST", "AD2"},
    {"XJ-TEST 100", "AD2"},
    {"SHOW_AD2_BUG", "AD2"},
    {"PSU-TEST", "AD2"},
    {"HARD-TRIG-TEST 1 4 MANUAL", "AD1"},
    {"AD2-1-REPEAT 2", "AD2"},
    {"SYNC-PFIUS 2", "AD2"},
    {"ZUB-TEST-1", "AD2"},
    {"HISTOGRAM", "AD2"},
    {"CHNCHK 0.5 111", "AD2"},
};

class UnsentCommand : public EarlyEndBench {};

TEST_P(UnsentCommand, EndsTheRunAtOnceWithALineNamingIt) {
    Start();
    for (const UnsentCase& c : kUnsentCases) {
        SCOPED_TRACE(std::string(c.line) + " without " + c.unrouted);
        RouteAll();
        Unroute(c.unrouted);
        recording_.Clear();
        ended_.clear();
        std::filesystem::remove(folder_ + "/baderror.txt");

        const auto start = std::chrono::steady_clock::now();
        RunLine(c.line);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

        int naming = 0, notSent = 0;
        for (const std::string& l : LinesOf(Said())) {
            const bool names = l.find("command: " + std::string(c.unrouted)) != std::string::npos ||
                               l.find("\"" + std::string(c.unrouted)) != std::string::npos;
            if (!names) continue;
            if (l.find("no route") != std::string::npos || l.find("was not sent") != std::string::npos) ++naming;
            if (l.find("Not sent") != std::string::npos) ++notSent;
        }
        EXPECT_GE(naming, 1) << Said();
        EXPECT_LE(notSent, 1) << Said();
        std::ifstream bad(folder_ + "/baderror.txt");
        std::string l;
        int badLines = 0;
        while (std::getline(bad, l)) ++badLines;
        EXPECT_LE(badLines, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, UnsentCommand, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

// ---- Stop in the middle of a stream ----

struct StopCase {
    const char* line;
    std::vector<std::string> closing;  // what the units get after the stream is stopped
};

const StopCase kStopCases[] = {
    {"PSU-TEST", {}},
    {"SHOW_AD2_BUG", {}},
    {"XJ-TEST 1000000", {}},
    {"RAWSPANTEST", {}},
    {"AD2-1-REPEAT 2", {}},
    {"ZUB-TEST-1", {}},
    {"SPEED-CHECK-2", {}},
    // Read until a closing reply that this stream never sends.
    {"X1TEST", {}},
    {"FW-TEST 4", {}},
    // The calibration output back to zero and the valves released, as at its end.
    {"ADC-CODES 111 0 1 1 1", {"CA1  111  0.0  calout ;", "CV0  111  0  0   ;"}},
};

// Its AD2s ask for one frame each: stopped while that frame is still due.
const StopCase kOneFrameStop = {"SYNC-PFIUS 2", {"wff01", "wf20", "wff02", "wf20", "wff03", "wf20", "wff04", "wf20"}};

class StopMidStream : public EarlyEndBench {
protected:
    void StartStreaming(int intervalMs = 2) {
        sim::UnitConfig u;
        u.scanners = {0, 64, 0, 0, 0, 0, 0, 0, 0};
        // Every scan set streams a frame every intervalMs until AD0 (or
        // for as many frames as an AD2 asks for),
        for (int set = 1; set <= 5; ++set)
            u.startDefinitions.push_back("SD2 111 " + std::to_string(set) + " 1 0 0 " + std::to_string(intervalMs) +
                                         " FREE PAM 2 ;");
        // and keeps doing so: a procedure's own SD2 (one frame, say) is
        // acknowledged and not taken, so every stream needs its stop.
        u.acknowledgesOnly = {"SD2"};
        sim.addUnit(u);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    // Runs the case's line, stops it once due() holds, and checks that the
    // unit was stopped and left idle.
    void StopAndCheck(const StopCase& c, std::function<bool()> due) {
        SCOPED_TRACE(c.line);
        sim.clearLog();
        recording_.Clear();
        ended_.clear();
        EveryPass(*timers_, [this, due] {
            if (!due()) return false;
            RequestStop();
            return true;
        });
        RunLine(c.line);
        ClearWaitRequests();
        EXPECT_EQ(ended_, "stopped by the operator") << Said();

        const auto log = sim.commandLog(0);
        auto ad2 = std::find_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("AD2", 0) == 0; });
        ASSERT_NE(ad2, log.end()) << testing::PrintToString(log);
        auto ad0 = std::find(ad2, log.end(), "AD0 ;");
        ASSERT_NE(ad0, log.end()) << testing::PrintToString(log);
        const std::vector<std::string> tail(ad0 + 1, log.end());
        EXPECT_EQ(tail, c.closing);
        EXPECT_FALSE(sim.state(0).scanning);
        const uint64_t stopped = sim.framesSent(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sim.framesSent(0), stopped);
        // Nothing of the stream is left for the next command.
        EXPECT_FALSE(BX_data_waiting(1));
    }
};

TEST_P(StopMidStream, TheUnitIsStoppedAndLeftIdle) {
    StartStreaming();
    for (const StopCase& c : kStopCases) {
        const uint64_t before = sim.framesSent(0);
        StopAndCheck(c, [this, before] { return sim.framesSent(0) >= before + 20; });
    }
}

TEST_P(StopMidStream, AOneFrameAcquisitionIsStoppedWhileItsFrameIsDue) {
    StartStreaming(1000);
    StopAndCheck(kOneFrameStop, [this] {
        const auto log = sim.commandLog(0);
        return std::any_of(log.begin(), log.end(), [](const std::string& s) { return s.rfind("AD2", 0) == 0; }) &&
               sim.state(0).scanning;
    });
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, StopMidStream, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

// The console's own AD2 (the sample function ScanData) stopped while both
// units stream: each unit gets its AD0, the one being read and the one still
// waiting to be read, and nothing of either stream is left on its socket.
class StopConsoleStream : public EarlyEndBench {};

TEST_P(StopConsoleStream, EveryUnitOfTheCommandIsStopped) {
    for (int address : {111, 112}) {
        sim::UnitConfig u;
        u.address = address;
        u.scanners = {0, 64, 0, 0, 0, 0, 0, 0, 0};
        u.startDefinitions = {"SD2 " + std::to_string(address) + " 1 1 0 0 2 FREE PAM 2 ;"};
        sim.addUnit(u);
    }
    ASSERT_TRUE(sim.start()) << sim.error();
    Connect(1, 0);
    Connect(2, 1);
    auto& r = SystemSetup.DeviceTable[2];
    r[kDevType] = kDeviceOstrel;
    r[kDevCrs] = 112;
    r[kDevSlot] = 2;
    SystemSetup.DeviceCount = 2;

    EveryPass(*timers_, [this] {
        if (sim.framesSent(0) < 20) return false;
        RequestStop();
        return true;
    });
    RunLine("AD2 1");
    ClearWaitRequests();
    EXPECT_EQ(ended_, "stopped by the operator") << Said();
    for (int unit : {0, 1}) {
        SCOPED_TRACE(unit);
        const auto log = sim.commandLog(unit);
        EXPECT_EQ(log, (std::vector<std::string>{"AD2 1;", "AD0 ;"}));
        EXPECT_FALSE(sim.state(unit).scanning);
        EXPECT_FALSE(BX_data_waiting(static_cast<int16_t>(unit + 1)));
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, StopConsoleStream, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

// A procedure ended early while it waits for a reply that does not come
// sends after that command what its end sends: the hardware trigger sweep its
// closing "wf20", the interface-unit calibration the release of the units,
// an acquisition its stop, an acquisition into the unit's buffer its stop
// and the buffer emptied, a changed output format the natural one.
struct EarlyEndCase {
    const char* line;
    // The first command starting with this is not answered; empty: nothing
    // is (a unit silent from the start).
    const char* at;
    std::vector<std::string> closing;  // what follows that command
    // It is answered, late: ahead of the next command's answer. (Not
    // answered at all, a closing that sends the same command again gets its
    // own answer all the same: the link finds out whose the one answer is.)
    bool late = false;
};

const std::vector<std::string> kStop = {"AD0 ;"};
const std::vector<std::string> kStopAndEmpty = {"AD0 ;", "OD0 ;"};
const std::vector<std::string> kRelease = {"wff01", "wf20", "wff02", "wf20", "wff03", "wf20", "wff04", "wf20"};

std::vector<std::string> StopThen(const std::vector<std::string>& rest) {
    std::vector<std::string> out = kStop;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

const EarlyEndCase kEarlyEndCases[] = {
    {"HARD-TRIG-TEST 1 4 MANUAL", "AD1", {"wf20"}},
    // The interface units are taken before the acquisition and released after it.
    {"SYNC-PFIUS 2", "AD2", StopThen(kRelease)},
    {"SYNC-PFIUS 2", "", kRelease},
    {"TIME-STAMP-TEST 111 5 5", "AD1", kStop},
    {"SOFT-TRIG-TEST 1 64 64", "AD1", kStopAndEmpty},
    {"AD1-AD2-TIMING 1", "AD1", kStopAndEmpty},
    {"AD2-TIMING 1", "AD2", kStop},
    {"CLOCK-ACCY-DEMO", "AD2", kStop},
    {"EZ-TIMES 1", "AD2", kStop},
    {"X1TEST", "AD2", kStop},
    {"FW-TEST 4", "AD2", kStop},
    {"FW-TEST 6", "AD2", kStop},
    {"FW-TEST 8", "AD1", kStopAndEmpty},
    {"FW-TEST 8", "OD9 17", {"OD9 0 ;"}},
    {"FW-TEST 8", "OD9 17", {"OD9 0 ;"}, true},
};

std::string CaseName(const EarlyEndCase& c) { return std::string(c.line) + " at " + (*c.at ? c.at : "the start"); }

// The probe the link sends on its own to find out whose a reply is (the
// readiness question), as the unit receives it.
const std::string kLinkProbe = "LA4  111 ;";

// What the procedure sent, without the link's probes: a late reply of the
// same code as its closing's may bring one.
std::vector<std::string> WithoutLinkProbes(std::vector<std::string> sent) {
    sent.erase(std::remove(sent.begin(), sent.end(), kLinkProbe), sent.end());
    return sent;
}

// Where the unit's log holds the first command it did not answer.
std::vector<std::string>::const_iterator UnansweredIn(const std::vector<std::string>& log, const std::string& at) {
    return std::find_if(log.begin(), log.end(), [&at](const std::string& s) {
        return at.empty() || sim::CommandStartsWith(s, at);
    });
}

// The packets at hand on the unit's connection other than answers to the
// link's readiness questions (at most probes of them, each owed), by status
// byte; "" when there are none.
std::string WaitingNotOwed(std::size_t probes) {
    std::vector<uint8_t> at(4096);
    const int32_t n = PeekAtHand(1, at.data(), static_cast<int32_t>(at.size()));
    std::string other;
    std::size_t answers = 0;
    for (int32_t k = 0; k < n;) {
        const int32_t length = k + 4 <= n ? at[k + 2] * 256 + at[k + 3] : 0;
        if (at[k] == unitcmd::kStatusReady && length > 0 && answers < probes &&
            answers < static_cast<std::size_t>(OwedReplyCount(1))) {
            ++answers;
            k += length;
            continue;
        }
        other += std::to_string(at[k]) + " ";
        k += std::max(length, 1);
    }
    return other;
}

// Every scanner position holds a 64-port scanner, as the firmware
// validation expects of a unit.
sim::UnitConfig EightScanners() {
    sim::UnitConfig u;
    u.scanners = {0, 64, 64, 64, 64, 64, 64, 64, 64};
    return u;
}

// The unit answers everything but the command the procedure is stopped at.
class StopWhileAwaited : public EarlyEndBench {};

TEST_P(StopWhileAwaited, SendsWhatTheNormalEndSends) {
    sim.addUnit(EightScanners());
    ASSERT_TRUE(sim.start()) << sim.error();
    Connect(1, 0);
    for (const EarlyEndCase& c : kEarlyEndCases) {
        // A unit silent from the start is SilentAtTheEnd's alone.
        if (!*c.at) continue;
        SCOPED_TRACE(CaseName(c));
        const std::string at = c.at;
        sim.changeConfig(0, [&at, &c](sim::UnitConfig& u) {
            u.neverAnswers.clear();
            u.answersLate.clear();
            (c.late ? u.answersLate : u.neverAnswers) = {at};
        });
        sim.clearLog();
        ended_.clear();
        EveryPass(*timers_, [this, at] {
            const auto log = sim.commandLog(0);
            if (UnansweredIn(log, at) == log.end()) return false;
            RequestStop();
            return true;
        });
        const auto start = std::chrono::steady_clock::now();
        RunLine(c.line);
        ClearWaitRequests();
        timers_ = std::make_unique<QObject>();
        // Only a hung end is caught here: the closing waits for a unit that answers.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << Said();
        EXPECT_EQ(ended_, "stopped by the operator");
        // The unit takes an unframed text once the line has been quiet a moment.
        const auto tail = [this, &at] {
            const auto log = sim.commandLog(0);
            const auto unanswered = UnansweredIn(log, at);
            if (unanswered == log.end()) return std::vector<std::string>{"(not sent)"};
            return WithoutLinkProbes(std::vector<std::string>(unanswered + 1, log.end()));
        };
        testing_support::WaitFor([&] { return tail() == c.closing; }, 10000);
        EXPECT_EQ(tail(), c.closing) << testing::PrintToString(sim.commandLog(0));
        EXPECT_FALSE(sim.state(0).scanning);
        // Nothing of the procedure is left to read. What may wait is the
        // answer to the link's own readiness question, asked to tell a late
        // reply from the closing's and owed until the next command, once
        // order alone has told them (a unit that answers at once may get
        // it here before the test looks).
        const auto log = sim.commandLog(0);
        const auto probes = std::count(UnansweredIn(log, at), log.end(), kLinkProbe);
        EXPECT_EQ(WaitingNotOwed(static_cast<std::size_t>(probes)), "") << Said();
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, StopWhileAwaited, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

// A unit that stops answering holds a procedure's early end no longer than
// the bound of one unit's closing: once it has not answered one closing
// command, the rest go out without waiting. Timed on the test's clock, from
// the Stop or the reply time-out that ended the wait.
class SilentAtTheEnd : public EarlyEndBench {
protected:
    void SetUp() override {
        EarlyEndBench::SetUp();
        sys::setClock(&paced_);
        // When the reply time-out ended the procedure's wait.
        recording_.watch = [this](const std::string& added) {
            if (timedOutAt_ < 0 && added.find("ms : socket =") != std::string::npos) timedOutAt_ = paced_.now();
        };
    }
    sys::PacedClock paced_;
    double timedOutAt_ = -1;
};

// The texts joined: unframed texts sent back to back may reach the unit as one.
std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) out += t;
    return out;
}

TEST_P(SilentAtTheEnd, TheClosingTakesAtMostOneBoundPerUnit) {
    // One unit per case, silent from the case's command on.
    for (const EarlyEndCase& c : kEarlyEndCases) {
        sim::UnitConfig u = EightScanners();
        if (*c.at) u.stopsAnsweringAt = c.at;
        else u.answersCommands = 0;
        sim.addUnit(u);
    }
    ASSERT_TRUE(sim.start()) << sim.error();
    for (int i = 0; i < static_cast<int>(std::size(kEarlyEndCases)); ++i) {
        const EarlyEndCase& c = kEarlyEndCases[static_cast<std::size_t>(i)];
        SCOPED_TRACE(CaseName(c));
        Connect(1, i);
        ended_.clear();
        timedOutAt_ = -1;
        const std::string at = c.at;
        // Stopped once the unit has the command it does not answer, unless
        // the reply time-out has ended the wait first.
        double stoppedAt = -1;
        EveryPass(*timers_, [this, i, &stoppedAt, at] {
            const auto log = sim.commandLog(i);
            if (UnansweredIn(log, at) == log.end()) return false;
            stoppedAt = paced_.now();
            RequestStop();
            return true;
        });
        RunLine(c.line);
        ClearWaitRequests();
        timers_ = std::make_unique<QObject>();
        ASSERT_FALSE(ended_.empty());
        // Ended by the Stop or by the reply time-out, whichever came first.
        double endedAt = stoppedAt;
        if (timedOutAt_ >= 0 && (endedAt < 0 || timedOutAt_ < endedAt)) endedAt = timedOutAt_;
        ASSERT_GE(endedAt, 0) << ended_;
        EXPECT_LE(paced_.now() - endedAt, kClosingCommandMs / 1000.0 + 0.5) << ended_;

        // The unit takes an unframed text once the line has been quiet a moment.
        const auto tail = [this, i, &at] {
            const auto log = sim.commandLog(i);
            const auto unanswered = UnansweredIn(log, at);
            return unanswered == log.end() ? std::string("(not sent)")
                                           : Joined(WithoutLinkProbes(std::vector<std::string>(unanswered + 1, log.end())));
        };
        testing_support::WaitFor([&] { return tail() == Joined(c.closing); }, 10000);
        EXPECT_EQ(tail(), Joined(c.closing)) << testing::PrintToString(sim.commandLog(i));
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, SilentAtTheEnd, ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

// A firmware validation that ends early, at a reply that does not come (ended
// by the reply time-out, or by Stop without one): its result file ends on the
// run's fail line, which says that it ended early and why, as the console's
// last line does; a script's output file ends on the command it ended at; and
// what the early end sent the unit is said on the console, once.
class FirmwareEndedEarly : public SilentAtTheEnd {};

TEST_P(FirmwareEndedEarly, ItsRecordsEndOnTheLineThatSaysWhy) {
    struct Case {
        const char* line;
        const char* sent;  // the console's line of what the early end sent; "" none
    };
    const Case cases[] = {
        {"FW-TEST 8", " Firmware Test ended early: \"AD0 ;\" and \"OD0 ;\" sent to stop the unit's acquisition and "
                      "its output "},
        {"FW-TEST 9 script.txt", ""},
    };
    Write("script.txt", "SEND: SD1 111 1 64 1 ;\r\nREAD: 11 4 0\r\nSEND: AD1 1;\r\nREAD: 101 4 0\r\nEND\r\n");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        sim::UnitConfig u = EightScanners();
        u.stopsAnsweringAt = "AD1";
        sim.addUnit(u);
    }
    ASSERT_TRUE(sim.start()) << sim.error();
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[static_cast<std::size_t>(i)];
        SCOPED_TRACE(c.line);
        Connect(1, i);
        recording_.Clear();
        ended_.clear();
        if (GetParam() == 0)
            EveryPass(*timers_, [this, i] {
                const auto log = sim.commandLog(i);
                if (UnansweredIn(log, "AD1") == log.end()) return false;
                RequestStop();
                return true;
            });
        RunLine(c.line);
        ClearWaitRequests();
        timers_ = std::make_unique<QObject>();
        ASSERT_EQ(ended_, GetParam() == 0 ? "stopped by the operator" : "reply time-out") << Said();

        const std::vector<std::string> record = SplitLines(Read("FirmTest.txt"));
        ASSERT_GE(record.size(), 2u);
        EXPECT_EQ(record[record.size() - 2], "") << Read("FirmTest.txt");
        EXPECT_EQ(record.back(), " Firmware Test FAILED  **************************** TEST ENDED EARLY - " + ended_)
            << Read("FirmTest.txt");
        EXPECT_EQ(std::count_if(record.begin(), record.end(),
                                [](const std::string& l) { return l.find("ENDED EARLY") != std::string::npos; }),
                  i + 1)
            << Read("FirmTest.txt");
        if (*c.sent) {
            const std::vector<std::string> said = LinesOf(recording_.History());
            EXPECT_EQ(std::count(said.begin(), said.end(), c.sent), 1) << Said();
        } else {
            EXPECT_EQ(recording_.History().find("Firmware Test ended early"), std::string::npos) << Said();
            const std::vector<std::string> output = SplitLines(Read("FDCRT-out.txt"));
            ASSERT_FALSE(output.empty());
            EXPECT_EQ(output.back(), " ****** TEST ENDED EARLY - " + ended_ + " ******    AD1 1;") << Read("FDCRT-out.txt");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeouts, FirmwareEndedEarly,
                         ::testing::Values(0u, ::testing_support::kShortReplyTimeoutMs));

}  // namespace
}  // namespace trelwin::fwtesting
