// The default scan set-up (and the scanner discovery before it) that closes a
// tool window, each reply wait bounded by the silence of the unit's
// connection: however many units answer, and however many exchanges each
// takes, each gets its whole discovery and set-up; a connection that does not
// answer holds the closing for one bound and its units are sent the rest
// without waiting.
#include "trelwin/link/closing.h"

#include "sim/unit/unit_chain.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/wait.h"
#include "testing/reply_timeouts.h"

#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace trelwin {
namespace {

using testing_support::PacedClock;
using testing_support::UnitsFixture;

constexpr std::array<int, 9> kTwoOf64{0, 64, 64, 0, 0, 0, 0, 0, 0};

// "hh:mm:ss" of a second of the day.
std::string TimeOfDay(int second) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600 % 24, second / 60 % 60, second % 60);
    return text;
}
// Two scanners behind an empty first position: the discovery probes that
// position first (three port counts), then finds the second at 16 ports.
constexpr std::array<int, 9> kSecondAndThird{0, 0, 64, 64, 0, 0, 0, 0, 0};
const char* const kWhat = "Default scan set-up after EXIT";

class ClosingSetUp_ : public UnitsFixture {
public:
    // Whether the console holds a line that contains text.
    bool Said(const std::string& text) const { return console.Text().find(text) != std::string::npos; }

protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ClearWaitRequests();
        testing_support::SetBenchDefaultScanSets();
    }
    void TearDown() override {
        // The chains answer on the simulator's thread: it stops first.
        sim.stop();
        chains_.clear();
        Defaults.reset();
        ScanMirror.reset();
        ClearWaitRequests();
        UnitsFixture::TearDown();
    }
    // How many console lines contain text.
    int TimesSaid(const std::string& text) const {
        int n = 0;
        for (const auto& l : Lines()) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // The closing set-up with a silent connection fails, and takes the
    // connection's bound of the program's clock and what the answering units
    // take on it, no more.
    void ExpectTheSetUpHeldForOneBound() {
        const uint32_t start = sys::clock().tickCount();
        EXPECT_FALSE(ClosingSetUp(kWhat, false));
        const uint32_t took = sys::clock().tickCount() - start;
        EXPECT_GE(took, kClosingCommandMs);
        EXPECT_LE(took, kClosingCommandMs + 500) << console.Text();
    }
    // The commands of one unit address that the simulated unit received.
    std::vector<std::string> CommandsOf(int unit, int crs) const {
        std::vector<std::string> out;
        for (const std::string& c : sim.commandLog(unit))
            if (c.find(" " + std::to_string(crs)) != std::string::npos) out.push_back(c);
        return out;
    }

    // Unit 111, silent only to OP5 and AD2, and unit 112 with these scanners,
    // each on its own connection, both with the two scanners the last
    // discovery found.
    void StartWithAUnitSilentToOp5(std::array<int, 9> second) {
        sim::UnitConfig silentToOp5 = Unit(111, kTwoOf64);
        silentToOp5.neverAnswers = {"OP5", "AD2"};
        Start({silentToOp5, Unit(112, second)});
        for (int d = 1; d <= 2; ++d) {
            Device(d, kDeviceOstrel, static_cast<int16_t>(110 + d), static_cast<int16_t>(d));
            Connect(static_cast<int16_t>(d), d - 1);
            for (int i = 1; i <= 2; ++i) ScanMirror.ScannerTable[static_cast<std::size_t>((d - 1) * 8 + i)] = 64;
        }
    }

    std::vector<std::unique_ptr<sim::UnitChain>> chains_;
};

// Eight units that answer, each after 50 ms: four connections with two units
// behind each (as a chain of interface units answers through the first).
// Their fourteen exchanges each (four discovery probes, OP5, the
// resynchronisation's LA4, SD1, SD2 and SD3 of three scan sets, SD5) take
// longer than the five seconds once shared by all of them; bounded per unit,
// every unit ends with its discovery and its scan set-up.
TEST_F(ClosingSetUp_, EightSlowUnitsEachEndWithTheirDiscoveryAndScanSetUp) {
    constexpr int kConnections = 4;
    std::vector<sim::UnitConfig> units;
    for (int k = 0; k < kConnections; ++k) {
        sim::UnitConfig u = Unit(111 + k, kSecondAndThird);
        u.everyReplyDelayMs = 50;
        units.push_back(u);
    }
    Start(units);
    for (int k = 0; k < kConnections; ++k) {
        sim::ChainConfig c;
        c.addresses = {111 + k, 115 + k};
        c.firmware.connectors = kSecondAndThird;
        chains_.push_back(std::make_unique<sim::UnitChain>(c));
        chains_.back()->InstallOn(sim, k);
    }
    // Rows 1 to 4 on their own connections, rows 5 to 8 behind them.
    for (int k = 0; k < kConnections; ++k) {
        const auto slot = static_cast<int16_t>(k + 1);
        Device(k + 1, kDeviceOstrel, static_cast<int16_t>(111 + k), slot);
        Device(k + 5, kDeviceOstrel, static_cast<int16_t>(115 + k), slot);
        SystemSetup.DeviceTable[static_cast<std::size_t>(k + 5)][kDevShared] = kSharedConnection;
        Connect(slot, k);
    }

    EXPECT_TRUE(ClosingSetUp(kWhat, true)) << console.Text();

    EXPECT_FALSE(Said("did not answer")) << console.Text();
    EXPECT_FALSE(Said("No answer")) << console.Text();
    for (int d = 1; d <= 8; ++d) {
        SCOPED_TRACE("device row " + std::to_string(d));
        const int k = (d - 1) % kConnections;
        const int crs = d <= kConnections ? 111 + k : 115 + k;
        // Its discovery: both scanners found.
        EXPECT_EQ(ScanMirror.ScannerTable[static_cast<std::size_t>((d - 1) * 8 + 2)], 64);
        EXPECT_EQ(ScanMirror.ScannerTable[static_cast<std::size_t>((d - 1) * 8 + 3)], 64);
        // Its scan set-up, to the last command, in force in the unit.
        const std::vector<std::string> sent = CommandsOf(k, crs);
        EXPECT_NE(std::find(sent.begin(), sent.end(), "SD5  " + std::to_string(crs) + " -1 5000  ;"), sent.end());
        const sim::UnitFirmware* unit = chains_[static_cast<std::size_t>(k)]->Unit(crs);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->Defined(), kSecondAndThird);
        for (int s = 1; s <= 3; ++s) EXPECT_EQ(unit->Set(s).ports.size(), 128u) << "scan set " << s;
    }
    EXPECT_FALSE(ScanMirror.ScanTablesCleared);
}

// A unit that answers every command, each after 160 ms: its fourteen
// exchanges take longer than the bound, but no reply wait does, so it is set
// up in full and never called silent.
TEST_F(ClosingSetUp_, AUnitThatAnswersEveryCommandSlowlyIsSetUpInFull) {
    sim::UnitConfig u = Unit(111, kSecondAndThird);
    u.everyReplyDelayMs = 160;
    Start({u});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);

    EXPECT_TRUE(ClosingSetUp(kWhat, true)) << console.Text();

    EXPECT_FALSE(Said("did not answer")) << console.Text();
    EXPECT_FALSE(Said("No answer")) << console.Text();
    EXPECT_GE(sim.commandLog(0).size(), 14u);
    EXPECT_EQ(sim.commandLog(0).back(), "SD5  111 -1 5000  ;");
    EXPECT_EQ(sim.state(0).defined, kSecondAndThird);
    const sim::UnitState unit = sim.state(0);
    ASSERT_NE(unit.firmware, nullptr);
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(unit.firmware->Set(s).ports.size(), 128u) << "scan set " << s;
}

// Four units behind one connection that has gone silent: one bound for the
// connection, one line naming its four units, and the three others passed
// over at once, each still sent its set-up.
TEST_F(ClosingSetUp_, FourUnitsBehindASilentConnectionHoldTheSetUpForOneBound) {
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    Start({Unit(111, kTwoOf64)});
    sim::ChainConfig c;
    c.addresses = {111, 115, 116, 117};
    c.firmware.connectors = kTwoOf64;
    chains_.push_back(std::make_unique<sim::UnitChain>(c));
    chains_.back()->InstallOn(sim, 0);
    for (int d = 1; d <= 4; ++d) {
        Device(d, kDeviceOstrel, static_cast<int16_t>(c.addresses[static_cast<std::size_t>(d - 1)]), 1);
        if (d > 1) SystemSetup.DeviceTable[static_cast<std::size_t>(d)][kDevShared] = kSharedConnection;
        for (int i = 1; i <= 2; ++i) ScanMirror.ScannerTable[static_cast<std::size_t>((d - 1) * 8 + i)] = 64;
    }
    Connect(1, 0);
    sim.setSilent(0, true);

    ExpectTheSetUpHeldForOneBound();
    EXPECT_EQ(TimesSaid(std::string(kWhat) + ": the units on one connection did not answer (units 111, 115, 116, 117)"),
              1)
        << console.Text();
    EXPECT_EQ(TimesSaid("did not answer"), 1) << console.Text();
    // Sent without waiting: the unit may take the last of them in a moment.
    for (int crs : c.addresses) {
        const std::string last = "SD5  " + std::to_string(crs) + " -1 5000  ;";
        testing_support::WaitFor([&] {
            const std::vector<std::string> sent = CommandsOf(0, crs);
            return !sent.empty() && sent.back() == last;
        });
        const std::vector<std::string> sent = CommandsOf(0, crs);
        ASSERT_FALSE(sent.empty()) << crs;
        EXPECT_EQ(sent.back(), last);
    }
}

// The coefficient read: a command the unit works on for a long while
// before it answers (its reply carries the status byte of SD5, as the set-up's
// last command's does).
// The unit works on it long enough for a busy machine to run a closing and
// send the next command meanwhile; the reply time-out is longer, so that it
// only ends a hung test.
const char* const kLongCommand = "SD5 111 1 0 ;";
constexpr int kWorkMs = 4000;
constexpr uint32_t kHungReplyMs = 60000;

// A window's stop ends a step whose unit is at work on the long command
// (at once, said as such); true when it did.
bool StopTheLongStep(ClosingSetUp_& t, int16_t slot);

// A unit at work behind a connection it shares with another unit: the
// working unit's "busy" answer to a readiness probe and the other unit's
// answers do not end its work; the closing set-up passes the connection over
// as still working (said once, not as silent) and sends both units their
// set-up without waiting, the other unit's replies coming meanwhile (its
// SD5 reply too, whose status byte is the long reply's); the long reply,
// come later, is dropped by the next reader, not taken for its reply.
TEST_F(ClosingSetUp_, AUnitAtWorkStaysAtWorkWhateverElseItsConnectionAnswers) {
    sim::UnitConfig u = Unit(111, kTwoOf64);
    u.worksOn = {{kLongCommand, kWorkMs}};
    Start({u});
    Link.ReplyTimeoutMs = kHungReplyMs;
    sim::ChainConfig c;
    c.addresses = {111, 115};
    c.firmware.connectors = kTwoOf64;
    chains_.push_back(std::make_unique<sim::UnitChain>(c));
    chains_.back()->InstallOn(sim, 0);
    for (int d = 1; d <= 2; ++d) {
        Device(d, kDeviceOstrel, static_cast<int16_t>(c.addresses[static_cast<std::size_t>(d - 1)]), 1);
        for (int i = 1; i <= 2; ++i) ScanMirror.ScannerTable[static_cast<std::size_t>((d - 1) * 8 + i)] = 64;
    }
    SystemSetup.DeviceTable[2][kDevShared] = kSharedConnection;
    Connect(1, 0);
    ASSERT_TRUE(StopTheLongStep(*this, 1));

    // In between: the working unit says it is busy, the other one is ready.
    std::string probe = "LA4 111 ;";
    SendSocketCmd(probe, 1);
    GetSocketResponse(1);
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 154);
    EXPECT_EQ(Packets.Header[2], 128);
    EXPECT_TRUE(UnitStillWorking(1));
    probe = "LA4 115 ;";
    SendSocketCmd(probe, 1);
    GetSocketResponse(1);
    DecodePacket();
    EXPECT_EQ(Packets.Header[2], 8);
    EXPECT_TRUE(UnitStillWorking(1));

    EXPECT_FALSE(ClosingSetUp(kWhat, false));

    EXPECT_EQ(TimesSaid(std::string(kWhat) +
                        ": the units on one connection were still working on an earlier command (units 111, 115)"),
              1)
        << console.Text();
    EXPECT_FALSE(Said("did not answer")) << console.Text();
    EXPECT_FALSE(Said("No answer")) << console.Text();
    // The other unit took its whole set-up meanwhile.
    ASSERT_TRUE(testing_support::WaitFor([&] { return chains_[0]->Unit(115)->Defined() == kTwoOf64; }));
    EXPECT_TRUE(UnitStillWorking(1)) << console.Text();
    EXPECT_FALSE(Said("came late")) << console.Text();
    const std::vector<std::string> sent = CommandsOf(0, 111);
    EXPECT_EQ(sent.back(), "SD5  111 -1 5000  ;");

    // The next function: the long reply, once it comes, is drained before
    // one of its commands or passed over by its reader, never taken for a
    // reply (the resynchronisation gets the ready answer to its probe).
    ResyncSocket(1);
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 154);
    EXPECT_EQ(Packets.Header[2], 8);
    EXPECT_LE(TimesSaid("came late and was dropped"), 1) << console.Text();
    EXPECT_FALSE(UnitStillWorking(1));
}

// A resynchronisation that closes a window while the unit still works on the
// long command probes it without waiting, and says so once, naming the unit;
// it does not call it silent.
TEST_F(ClosingSetUp_, AResynchronisationSaysOnceThatItDidNotWaitForAUnitAtWork) {
    sim::UnitConfig u = Unit(111, kTwoOf64);
    u.worksOn = {{kLongCommand, kWorkMs}};
    Start({u});
    Link.ReplyTimeoutMs = kHungReplyMs;
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    ASSERT_TRUE(StopTheLongStep(*this, 1));
    console.SetText("");

    EXPECT_FALSE(ClosingResyncAll("Resynchronisation after the window"));

    EXPECT_EQ(Lines(), std::vector<std::string>{" Resynchronisation after the window: the unit was still working on an "
                                                "earlier command (unit 111); its probe was sent without waiting for the "
                                                "answer"});
    EXPECT_TRUE(testing_support::WaitFor([&] { return sim.commandLog(0).back() == "LA4  111 ;"; }));
}

// The next function's command goes to a unit still at work, and its reply has
// the long reply's status byte: the long reply, which comes first, is dropped
// and said; the command gets its own reply, and nothing of it is left over.
TEST_F(ClosingSetUp_, TheLateReplyOfALongCommandIsNotTakenForTheNextCommandsReply) {
    sim::UnitConfig u = Unit(111, kTwoOf64);
    u.worksOn = {{kLongCommand, kWorkMs}};
    Start({u});
    Link.ReplyTimeoutMs = kHungReplyMs;
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    ASSERT_TRUE(StopTheLongStep(*this, 1));

    std::string cmd = "SD5 111 -1 5000 ;";
    SendSocketCmd(cmd, 1);
    GetSocketResponse(1);
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 15);
    EXPECT_EQ(TimesSaid(" A reply the unit was still working on came late and was dropped : socket = 1 status = 15"
                        " (unit 111) \"SD5 111 1 0\""),
              1)
        << console.Text();
    EXPECT_FALSE(UnitStillWorking(1));

    // The reply taken was the command's own: nothing is left to drain.
    cmd = "LA4 111 ;";
    SendSocketCmd(cmd, 1);
    GetSocketResponse(1);
    DecodePacket();
    EXPECT_EQ(Packets.Header[1], 154);
    EXPECT_FALSE(Said("drained")) << console.Text();
}

bool StopTheLongStep(ClosingSetUp_& t, int16_t slot) {
    QObject window;
    bool stepRuns = true;
    EndWaitIfStillRunning(&window, "Test STOP", [&stepRuns] { return stepRuns; });
    bool ended = false;
    try {
        const LongAcquisition long_(45000);
        std::string cmd = kLongCommand;
        SendSocketCmd(cmd, slot);
        GetSocketResponse(slot);
    } catch (const FunctionAborted&) {
        ended = true;
    }
    stepRuns = false;
    ClearWaitRequests();
    return ended && UnitStillWorking(slot) &&
           t.Said(" Test STOP: the step was ended while the unit was still working on it");
}

// A window's QUIT while its step waits on a unit that has gone silent: the
// wait is ended once the connection has been silent for the bound, and the
// line names the unit the step waited on (the one its command named, or every
// unit behind the connection when the command named none of them).
TEST_F(ClosingSetUp_, AQuitThatEndsAWaitOnASilentUnitNamesTheUnit) {
    struct Case {
        const char* name;
        bool twoUnits;  // 111 and 115 behind one connection; else 111 alone
        const char* command;
        const char* line;
    };
    const std::vector<Case> cases{
        {"one unit", false, "SD1 111 1-4 64 1;", " Test QUIT: the unit did not answer (unit 111)"},
        {"the unit named", true, "SD1 115 1-4 64 1;", " Test QUIT: the unit did not answer (unit 115)"},
        {"no unit named", true, "AD2 1 ;", " Test QUIT: the units on one connection did not answer (units 111, 115)"},
    };
    Start({Unit(111, kTwoOf64)});
    Link.ReplyTimeoutMs = kHungReplyMs;
    sim.setSilent(0, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.SetText("");
        SystemSetup.DeviceCount = 0;
        Device(1, kDeviceOstrel, 111, 1);
        if (c.twoUnits) {
            Device(2, kDeviceOstrel, 115, 1);
            SystemSetup.DeviceTable[2][kDevShared] = kSharedConnection;
        }
        Connect(1, 0);
        QObject window;
        bool stepRuns = true;
        EndWaitIfStillRunning(&window, "Test QUIT", [&stepRuns] { return stepRuns; });
        std::string cmd = c.command;
        SendSocketCmd(cmd, 1);
        EXPECT_THROW(GetSocketResponse(1), FunctionAborted);
        stepRuns = false;
        ClearWaitRequests();
        EXPECT_EQ(TimesSaid(c.line), 1) << console.Text();
        EXPECT_EQ(TimesSaid("did not answer"), 1) << console.Text();
        BX_disconnect(1);
        ASSERT_TRUE(testing_support::WaitFor([&] { return sim.connectionCount(0) == 0; }));
    }
}

// One unit of three is silent: the set-up waits for it one unit's bound of
// the program's clock and no longer, sends it the rest of its set-up without
// waiting, says so once, and the units after it get theirs.
TEST_F(ClosingSetUp_, ASilentUnitHoldsTheSetUpForOneUnitsBoundOnly) {
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    Start({Unit(111, kTwoOf64), Unit(112, kTwoOf64), Unit(113, kTwoOf64)});
    for (int d = 1; d <= 3; ++d) {
        Device(d, kDeviceOstrel, static_cast<int16_t>(110 + d), static_cast<int16_t>(d));
        Connect(static_cast<int16_t>(d), d - 1);
        // What the last discovery found.
        for (int i = 1; i <= 2; ++i) ScanMirror.ScannerTable[static_cast<std::size_t>((d - 1) * 8 + i)] = 64;
    }
    sim.setSilent(1, true);

    ExpectTheSetUpHeldForOneBound();
    EXPECT_EQ(TimesSaid(std::string(kWhat) + ": the unit did not answer (unit 112)"), 1) << console.Text();
    EXPECT_EQ(TimesSaid("did not answer"), 1) << console.Text();
    // The silent unit was sent its whole set-up all the same.
    const std::vector<std::string> silent = sim.commandLog(1);
    ASSERT_FALSE(silent.empty());
    EXPECT_EQ(silent.front(), "LA4  112 ;");
    EXPECT_EQ(silent.back(), "SD5  112 -1 5000  ;");
    EXPECT_EQ(silent.size(), 9u);
    // The others set up in full, the one after the silent one included.
    for (int u : {0, 2}) {
        SCOPED_TRACE(u);
        EXPECT_EQ(sim.state(u).defined, kTwoOf64);
        EXPECT_EQ(sim.commandLog(u).back(), "SD5  " + std::to_string(111 + u) + " -1 5000  ;");
    }
}

// A unit that did not answer an earlier closing (the resynchronisation after
// a window) is not looked for scanners again and is not waited for: the
// discovery and set-up of the others take no longer, and the set-up says once
// that it passed the unit over.
TEST_F(ClosingSetUp_, AUnitFoundSilentByAnEarlierClosingIsNotWaitedForAgain) {
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    Start({Unit(111, kTwoOf64), Unit(112, kTwoOf64)});
    for (int d = 1; d <= 2; ++d) {
        Device(d, kDeviceOstrel, static_cast<int16_t>(110 + d), static_cast<int16_t>(d));
        Connect(static_cast<int16_t>(d), d - 1);
    }
    sim.setSilent(0, true);

    EXPECT_FALSE(ClosingResyncAll("Resynchronisation after the window"));
    const uint32_t start = sys::clock().tickCount();
    EXPECT_FALSE(ClosingSetUp("Scanner discovery and default scan set-up after the window", true));
    EXPECT_LE(sys::clock().tickCount() - start, 500u) << console.Text();

    EXPECT_EQ(sim.commandLog(0), std::vector<std::string>{"LA4  111 ;"});
    EXPECT_EQ(ScanMirror.ScannerTable[1], 0);
    EXPECT_EQ(ScanMirror.ScannerTable[9], 64);
    EXPECT_EQ(sim.commandLog(1).back(), "SD5  112 -1 5000  ;");
    EXPECT_EQ(TimesSaid("Resynchronisation after the window: the unit did not answer (unit 111)"), 1) << console.Text();
    // Said as silent before, since its probe, not as a fresh failure.
    EXPECT_EQ(TimesSaid("after the window: the unit was not waited for: silent since \"LA4  111 ;\" at "), 1)
        << console.Text();
    EXPECT_EQ(TimesSaid("did not answer"), 1) << console.Text();
}

// A unit a closing waited for in vain, which answered again since: when it
// goes quiet later (a reply not come within the reply time-out, a stream that
// stalled), the stop of its stream is waited for within the stop's own bound,
// as for any unit that answered until then; the closing's earlier wait says
// nothing of it any more.
TEST_F(ClosingSetUp_, AUnitThatAnsweredSinceAClosingWaitedForItInVainHasItsStopWaitedFor) {
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    Start({Unit(111, kTwoOf64)});
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    sim.setSilent(0, true);
    EXPECT_FALSE(ClosingResyncAll("Resynchronisation after the window"));
    sim.setSilent(0, false);

    // A command of another status than the probe's, whose late reply it
    // cannot be taken for.
    std::string definition = "SD2  111 4   1  0  200  100 free pam 3 ;";
    SendSocketCmd(definition, 1);
    GetSocketResponse(1);
    EXPECT_EQ(Replies.PacketBuffer[0], 12);

    sim.setFrozen(0, true);
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
    std::string probe = "LA4  111 ;";
    SendSocketCmd(probe, 1);
    EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
    const uint32_t start = sys::clock().tickCount();
    StopUnitStream(1);
    EXPECT_GE(sys::clock().tickCount() - start, kClosingCommandMs) << console.Text();
    EXPECT_EQ(TimesSaid(" No answer to AD0 within 2000 ms"), 1) << console.Text();
    sim.setFrozen(0, false);
}

// Two units behind one connection that went silent at a window's
// resynchronisation: the next closing's resynchronisation (the window's Exit
// pressed later) still probes both without waiting, and says once that it
// did not wait for them, and since when; the first says once that they did
// not answer. Each line names the units.
TEST_F(ClosingSetUp_, AResynchronisationSaysOnceThatItDidNotWaitForAUnitSilentBefore) {
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    Start({Unit(111, kTwoOf64)});
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDeviceOstrel, 115, 1);
    SystemSetup.DeviceTable[2][kDevShared] = kSharedConnection;
    Connect(1, 0);
    sim.setSilent(0, true);

    EXPECT_FALSE(ClosingResyncAll("Resynchronisation after the display"));
    clock.advance(5);
    const uint32_t start = sys::clock().tickCount();
    EXPECT_FALSE(ClosingResyncAll("Resynchronisation after Exit"));
    EXPECT_LT(sys::clock().tickCount() - start, kClosingCommandMs) << console.Text();

    EXPECT_EQ(TimesSaid(" Resynchronisation after the display: the units on one connection did not answer (units 111, 115)"), 1)
        << console.Text();
    EXPECT_EQ(TimesSaid(" Resynchronisation after Exit: the units on one connection were not waited for: silent since "
                        "\"LA4  111 ;\" at "),
              1)
        << console.Text();
    EXPECT_EQ(TimesSaid("(units 111, 115)"), 2) << console.Text();
    EXPECT_EQ(Lines().size(), 2u) << console.Text();
    ASSERT_TRUE(testing_support::WaitFor([&] { return sim.commandLog(0).size() == 4; }));
    EXPECT_EQ(sim.commandLog(0), (std::vector<std::string>{"LA4  111 ;", "LA4  115 ;", "LA4  111 ;", "LA4  115 ;"}));
}

// A unit silent only to OP5 (as after a start-up whose scanner discovery it
// did not answer): a closing after it sends nothing it waits for, and says
// the unit as silent since that command, not as one that did not answer;
// its set-up still goes out, to the scanners it had.
TEST_F(ClosingSetUp_, AUnitSilentSinceAnEarlierCommandIsSaidSoNotAsNotAnswering) {
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    StartWithAUnitSilentToOp5(kTwoOf64);
    // The earlier command, waited for in vain; it goes out late in a second
    // of the clock, and the wait lasts a fraction more than whole seconds, so
    // that a time cut to the second before the silence is taken off it would
    // read the second after.
    const double now = clock.secondsSinceMidnight();
    clock.advance(std::floor(now) + 1.9 - now);
    const std::string second = TimeOfDay(static_cast<int>(std::floor(clock.secondsSinceMidnight())));
    std::string op5 = "OP5 111 5;";
    SendSocketCmd(op5, 1);
    EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
    clock.advance(0.3);
    const std::size_t before = sim.commandLog(0).size();
    const uint32_t start = sys::clock().tickCount();
    // The closing's own lines (the time-out's line above names the unit too).
    console.SetText("");

    EXPECT_FALSE(ClosingSetUp(kWhat, false));

    EXPECT_LT(sys::clock().tickCount() - start, kClosingCommandMs) << console.Text();
    // The wait began with the command, to the millisecond.
    EXPECT_EQ(TimesSaid(std::string(kWhat) + ": the unit was not waited for: silent since \"OP5 111 5;\" at " + second +
                        ".9"),
              1)
        << console.Text();
    EXPECT_EQ(TimesSaid(second + ".900 (unit 111)"), 1) << console.Text();
    EXPECT_FALSE(Said("did not answer")) << console.Text();
    // Its set-up went out all the same, to both its scanners.
    ASSERT_TRUE(testing_support::WaitFor([&] { return sim.commandLog(0).back() == "SD5  111 -1 5000  ;"; }));
    EXPECT_GT(sim.commandLog(0).size(), before + 1);
    EXPECT_TRUE(testing_support::WaitFor([&] { return sim.state(0).defined == kTwoOf64; }));
    EXPECT_EQ(sim.commandLog(1).back(), "SD5  112 -1 5000  ;");
}

// A rediscovering closing that finds a unit silent in the middle of its
// discovery passes it over, and the unit keeps the scanners it had (not
// none): its set-up, sent without waiting, reaches them.
TEST_F(ClosingSetUp_, ARediscoveringClosingLeavesAUnitItPassesOverItsScanners) {
    PacedClock clock;
    sys::ScopedClock scoped(clock);
    StartWithAUnitSilentToOp5(kSecondAndThird);

    EXPECT_FALSE(ClosingSetUp("Scanner discovery and default scan set-up after the window", true));

    EXPECT_EQ(TimesSaid("after the window: the unit did not answer (unit 111)"), 1) << console.Text();
    EXPECT_EQ(ScanMirror.ScannerTable[1], 64) << console.Text();
    EXPECT_EQ(ScanMirror.ScannerTable[2], 64);
    // The unit that answered has what was found now.
    EXPECT_EQ(ScanMirror.ScannerTable[9], 0);
    EXPECT_EQ(ScanMirror.ScannerTable[10], 64);
    EXPECT_EQ(ScanMirror.ScannerTable[11], 64);
    // The discovery left the unit with its first scanner defined; its set-up
    // defines both again.
    ASSERT_TRUE(testing_support::WaitFor([&] { return sim.commandLog(0).back() == "SD5  111 -1 5000  ;"; }));
    EXPECT_TRUE(testing_support::WaitFor([&] { return sim.state(0).defined == kTwoOf64; }));
    EXPECT_EQ(sim.state(1).defined, kSecondAndThird);
}

// A connection that keeps sending what no wait is for (a packet nobody asked
// for every 100 ms) while its unit answers nothing, and a unit that answers
// every probe "busy": each closing's wait ends within its bound from the
// command, said once, and what follows the wait goes out without waiting.
// The real clock runs; a watchdog that closes the unit's connection only
// ends a hung test (the closing then fails its lines).
TEST_F(ClosingSetUp_, EveryClosingWaitEndsWhateverItsConnectionSends) {
    struct Case {
        const char* name;
        bool busy;  // otherwise silent, with traffic nobody asked for
        std::function<bool()> closing;
        const char* line;
    };
    const std::vector<Case> cases{
        {"set-up", false, [] { return ClosingSetUp(kWhat, false); }, ": the unit did not answer (unit 111)"},
        {"rediscovery", false, [] { return ClosingSetUp(kWhat, true); }, ": the unit did not answer (unit 111)"},
        {"resynchronisation", false, [] { return ClosingResyncAll(kWhat); }, ": the unit did not answer (unit 111)"},
        {"busy resynchronisation", true, [] { return ClosingResyncAll(kWhat); },
         " Unit not ready within 4000 ms : socket = 1"},
    };
    sim::UnitConfig silent = Unit(111, kTwoOf64);
    silent.unaskedEveryMs = 100;
    sim::UnitConfig busy = Unit(111, kTwoOf64);
    busy.busyProbes = 1000000;
    Start({silent, busy});
    sim.setSilent(0, true);
    Device(1, kDeviceOstrel, 111, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.SetText("");
        for (int i = 1; i <= 2; ++i) ScanMirror.ScannerTable[static_cast<std::size_t>(i)] = 64;
        const int unit = c.busy ? 1 : 0;
        Connect(1, unit);
        const std::size_t before = sim.commandLog(unit).size();
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            if (!testing_support::WaitFor([&] { return done.load(); }, 60000)) sim.closeNow(unit);
        });
        const bool answered = c.closing();
        done = true;
        watchdog.join();

        EXPECT_FALSE(answered);
        EXPECT_EQ(TimesSaid(c.line), 1) << console.Text();
        EXPECT_FALSE(Said("closed its connection")) << console.Text();
        EXPECT_GT(sim.commandLog(unit).size(), before);
        // A set-up sends the rest without waiting.
        if (std::string(c.name).find("resynchronisation") == std::string::npos) {
            EXPECT_TRUE(testing_support::WaitFor([&] { return sim.commandLog(unit).back() == "SD5  111 -1 5000  ;"; }));
        }
        BX_disconnect(1);
        ASSERT_TRUE(testing_support::WaitFor([&] { return sim.connectionCount(unit) == 0; }));
    }
}

}  // namespace
}  // namespace trelwin
