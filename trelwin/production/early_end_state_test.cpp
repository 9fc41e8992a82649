// Every final test check that changes the state of the units or of the
// calibration unit (valves, scan set-up, speed, data logging, pressure, a
// stream), ended in its middle by the operator, leaves them as its own end
// does: on scripts/run's bench, each check runs once to its end and once
// ended early, and the state of the units after each is compared.
#include "trelwin/production/final_test_bench.h"

#include "platform/runtime/numtext.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/readiness.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

namespace trelwin {
namespace {

using namespace final_test_bench;

// What a check may leave changed in the units and in the program.
struct BenchState {
    std::array<std::string, 6> scanDefinitions;  // SD1 to SD5 of the unit under test
    std::array<int, 9> valves{};
    bool scanning = false;
    bool otherScanning = false;
    double psi = 0;        // the calibration pressure
    int pressureUnit = 0;  // its PC4 code
    std::string speed;     // the last speed text of each unit
    std::string otherSpeed;
    bool logging = false;

    bool operator==(const BenchState&) const = default;
    std::string Text() const {
        std::ostringstream s;
        for (size_t i = 1; i < scanDefinitions.size(); ++i) s << "SD" << i << " \"" << scanDefinitions[i] << "\"\n";
        s << "valves";
        for (size_t i = 1; i < valves.size(); ++i) s << " " << valves[i];
        s << "\nstreaming " << scanning << "/" << otherScanning << ", pressure " << psi << " (unit code "
          << pressureUnit << "), speed \"" << speed << "\"/\"" << otherSpeed << "\", logging " << logging << "\n";
        return s.str();
    }
};

enum class StopBy { Quit, DisplayStop };

struct MiddleEnd {
    const char* name;
    const char* button;
    const char* box;
    const char* title;  // the check's record title
    StopBy by;
    // The check is in its middle: it has changed what it changes.
    std::function<bool(const sim::UnitSimulator&, const Ostrel_Final_Test&, int pressureSetsBefore)> middle;
};

const MiddleEnd kChecks[] = {
    {"ShiftTest", "Shift_Test", "Shift_Test_results", " Shift Test ", StopBy::Quit,
     [](const sim::UnitSimulator& sim, const Ostrel_Final_Test&, int) {
         // The valves were sent to the calibration position (its own end,
         // before, left them at the run position).
         return sim.state(0).valve[1] == 0;
     }},
    {"SoftTriggerThroughput", "Throughput_Test_soft_trig", "Soft_trig_results", " Software Trigger Throughput Test ",
     StopBy::Quit,
     [](const sim::UnitSimulator& sim, const Ostrel_Final_Test& w, int) {
         return w.Text1().find(" Testing 50 Hz - start of test, ") != std::string::npos && sim.state(0).scanning;
     }},
    {"HardwareTrigger", "Hard_Trig_Test", "Hard_Trig_Results", " Hardware Trigger Test ", StopBy::Quit,
     [](const sim::UnitSimulator& sim, const Ostrel_Final_Test& w, int) {
         return w.Text1().find(" Hardware Trigger should be greater") != std::string::npos && sim.state(0).scanning;
     }},
    {"AdcNoise", "ADC_Noise_Test", "ADC_noise_results", " ADC Noise Test ", StopBy::DisplayStop,
     [](const sim::UnitSimulator& sim, const Ostrel_Final_Test& w, int) {
         return w.Text1().find(" Starting ADC Noise Test - at speed  1") != std::string::npos && SpeedDisplay() &&
                sim.state(0).scanning;
     }},
    {"AutoAccuracy", "Auto_Accuracy_Test", "AAT_Results", " Auto Accuracy Test ", StopBy::Quit,
     [](const sim::UnitSimulator& sim, const Ostrel_Final_Test&, int before) {
         // The calibration unit's two CALOUT, the first point's pressure and
         // zero, the second point's pressure.
         return sim.state(0).pressure.pressureSets - before >= 5;
     }},
    {"DataScatter", "Data_Scatter_Test", "Data_scatter_results", " Data Scatter Test ", StopBy::Quit,
     [](const sim::UnitSimulator& sim, const Ostrel_Final_Test&, int before) {
         return sim.state(0).pressure.pressureSets - before >= 5;
     }},
};

class EarlyEndState : public Bench, public ::testing::WithParamInterface<MiddleEnd> {
protected:
    BenchState State() const {
        const sim::UnitState u = sim.state(0);
        BenchState s;
        s.scanDefinitions = u.scanDefinitions;
        s.valves = u.valve;
        s.scanning = u.scanning;
        s.otherScanning = sim.state(1).scanning;
        s.psi = u.pressure.psi;
        s.pressureUnit = u.pressure.unitCode;
        s.speed = LastSpeed(0);
        s.otherSpeed = LastSpeed(1);
        s.logging = TextLogs.LogEnabled;
        return s;
    }
};

TEST_P(EarlyEndState, TheCheckEndedInItsMiddleLeavesTheUnitsAsItsOwnEndDoes) {
    const MiddleEnd& c = GetParam();
    StartBench();
    if (HasFatalFailure()) return;
    Ostrel_Final_Test& w = OpenWindow();
    // The scanners found, as RUN ALL's connector check finds them.
    w.Button("Connector_Check")->click();
    ASSERT_EQ(w.ResultColour("Connector_check_results"), kPassedColour) << w.Text1();

    w.Button(c.button)->click();
    const BenchState atItsEnd = State();
    ASSERT_EQ(w.ResultColour(c.box), kPassedColour) << "its own end: " << w.Text1();
    ASSERT_EQ(Record().find("TEST ENDED EARLY"), std::string::npos) << Record();

    const int pressureSets = sim.state(0).pressure.pressureSets;
    bool stopped = false;
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (stopped || !c.middle(sim, w, pressureSets)) return;
        stopped = true;
        if (c.by == StopBy::Quit) {
            w.Button("Quit_test")->click();
        } else {
            // The display's own STOP, on the display, which is what is not
            // blocked while it is open.
            SpeedDisplay()->findChild<QPushButton*>("Start_Stop_Toggle")->click();
        }
    });
    // Looked at on every pass of the event loop: on the test's clock a check's
    // middle may last less than any real-time interval.
    operatorTimer.start(0);
    w.Button(c.button)->click();
    operatorTimer.stop();
    ASSERT_TRUE(stopped) << "the check never reached its middle: nothing was compared\n" << w.Text1();
    const std::string record = Record();
    // It did end early, where it was stopped.
    ASSERT_NE(record.find(std::string(c.title) + kFailText + "TEST ENDED EARLY - "), std::string::npos) << record;
    EXPECT_EQ(w.ResultColour(c.box), kFailedColour);
    const BenchState ended = State();
    EXPECT_EQ(ended, atItsEnd) << "after its own end:\n" << atItsEnd.Text() << "after its early end:\n" << ended.Text();
}

INSTANTIATE_TEST_SUITE_P(Checks, EarlyEndState, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<MiddleEnd>& i) { return std::string(i.param.name); });

// A unit that freezes in the middle of a throughput step and thaws once the
// check is done with it: the stop and the closings, sent meanwhile, are
// answered late and all at once. With a reply time-out the check ends early
// on the unit's silence, as soon as the time-out has passed and its closings
// have had their own bounds (a unit known silent is not waited for again, nor
// given the reply time-out); without one, the step's own bound ends the step,
// which fails, and the check waits for the unit's next reply as long as it
// takes. The late replies are dropped and named on the console, each once,
// never taken for the next checks' replies: the ID check, the throughput
// check and the ADC noise check after it pass. scripts/run's two units live
// in one simulator, which freezes as a whole: the other unit then does not
// answer the closing's "wbb00 32" either, which has its own bound too (the
// console says " No answer to wbb00 32 within 2000 ms").
struct Freeze {
    const char* name;
    uint32_t replyTimeoutMs;
    const char* step;  // the progress text of the step the unit freezes in
    double pace;  // that step's frames a second
    size_t framesBefore;  // packets of the step's stream sent before it freezes
    // The commands whose replies come late, as the console names them.
    std::vector<const char*> late;
    bool otherUnitFrozen = false;  // unit 112 freezes with it
};

// The stop, then the closings sent to a unit known silent.
const std::vector<const char*> kClosingsLate = {"\"AD0\" (status 100)", "\"SD3 111 4 101-132\" (status 13)",
                                                "\"SD2 111 4 1 0 1500 1 FREE PAM 3\" (status 12)",
                                                "\"wbb00 32\" (\"N03\")", "\"LA4 111\" (status 154)"};

const Freeze kFreezes[] = {
    // The bench tests' own reply time-out, at the start of the 50 Hz step.
    {"BenchTestReplyTimeOutAtAStepsStart", 5000, " Testing 50 Hz - start of test, ", 50, 0, kClosingsLate},
    // scripts/run's reply time-out, late in the 100 Hz step: the silence and
    // the stop after it outlast what is left of the step's own bound.
    {"ScriptsRunReplyTimeOutLateInAStep", 10000, " Testing 100 Hz - start of test, ", 100, 480, kClosingsLate},
    // The stop alone: the check waits for the next step's reply.
    {"NoReplyTimeOut", 0, " Testing 100 Hz - start of test, ", 100, 480, {"\"AD0\" (status 100)"}},
    // scripts/run's bench frozen whole at that moment.
    {"ScriptsRunBenchFrozenWhole", 10000, " Testing 100 Hz - start of test, ", 100, 480, kClosingsLate, true},
};

// What the other unit answers late: the closing's tilde command, and the
// resynchronisation's probe.
const std::vector<const char*> kOtherUnitsClosingsLate = {"\"wbb00 32\" (\"N03\")", "\"LA4 112\" (status 154)"};

void PrintTo(const Freeze& f, std::ostream* os) { *os << f.name; }

class FrozenUnit : public Bench, public ::testing::WithParamInterface<Freeze> {
protected:
    // What the record and the console say of the frozen step. said: the
    // console's lines since the step began; stoppedAfterMs: from the freeze
    // to the check's end.
    void ExpectTheFreezeSaid(Ostrel_Final_Test& w, const std::string& record, const std::string& said,
                             uint32_t stoppedAfterMs, bool thawed) {
        const Freeze& c = GetParam();
        if (c.replyTimeoutMs > 0) {
            EXPECT_NE(record.find(" Software Trigger Throughput Test " + std::string(kFailText) +
                                  "TEST ENDED EARLY - unit 111 stopped sending"),
                      std::string::npos)
                << record << said;
            EXPECT_EQ(record.find("no data"), std::string::npos) << record;
            // The silence, then the stop within its own bound; the closings after
            // it go to a unit known silent without waiting, a frozen other unit's
            // tilde command within its own bound (the last bound is room to
            // spare). Nothing is given the reply time-out again.
            EXPECT_EQ(said.find(" No reply from the unit within"), std::string::npos) << said;
            const uint32_t others = c.otherUnitFrozen ? 1 : 0;
            EXPECT_LT(stoppedAfterMs, c.replyTimeoutMs + (2 + others) * kClosingCommandMs) << said;
            EXPECT_EQ(Count(said, " No answer to wbb00 32 within 2000 ms"), others) << said;
        } else {
            EXPECT_TRUE(thawed);
            EXPECT_EQ(record.find("TEST ENDED EARLY"), std::string::npos) << record;
            EXPECT_NE(w.Text1().find("FAILED ******  (no end packet)"), std::string::npos) << w.Text1();
        }
        // A stream that stalled says nothing of its unit, which answered until
        // then: its stop is waited for within the stop's own bound.
        EXPECT_NE(said.find(" No answer to AD0 within 2000 ms : socket = 1 (unit 111)\r\n"), std::string::npos) << said;
        if (c.otherUnitFrozen) {
            EXPECT_NE(said.find(" No answer to wbb00 32 within 2000 ms : socket = 2 (unit 112)\r\n"), std::string::npos)
                << said;
        }
        if (c.replyTimeoutMs > 0) {
            EXPECT_NE(said.find(" The unit 111 stopped sending : nothing came within" +
                                rt::NumText(static_cast<int32_t>(c.replyTimeoutMs)) + " ms : socket = 1\r\n"),
                      std::string::npos)
                << said;
        }
    }

    // The checks after the frozen one pass against the thawed units, and
    // each late reply is named once in the console's lines since saidBefore.
    void ExpectTheNextChecksPassAndEachLateReplyNamedOnce(Ostrel_Final_Test& w, size_t saidBefore) {
        const Freeze& c = GetParam();
        for (const auto& [button, box] : {std::pair{"Ostrel_ID_check", "Ostrel_ID_Results"},
                                          std::pair{"Throughput_Test_soft_trig", "Soft_trig_results"},
                                          std::pair{"ADC_Noise_Test", "ADC_noise_results"}}) {
            w.Button(button)->click();
            EXPECT_EQ(w.ResultColour(box), kPassedColour) << button << "\n" << w.Text1() << console.Text();
        }
        // Each late reply is named once, and none is said not to have come.
        const std::string after = console.Text().substr(saidBefore);
        const std::vector<const char*> none;
        const std::vector<const char*>& otherLate = c.otherUnitFrozen ? kOtherUnitsClosingsLate : none;
        EXPECT_EQ(Count(after, "the late reply of "), c.late.size() + otherLate.size()) << after;
        for (const auto& [lates, socket] : {std::pair{&c.late, " : socket = 1 (unit 111)"},
                                            std::pair{&otherLate, " : socket = 2 (unit 112)"}})
            for (const char* late : *lates)
                EXPECT_EQ(Count(after, std::string("the late reply of ") + late + " was dropped" + socket), 1u)
                    << late << "\n"
                    << after;
        EXPECT_EQ(after.find("did not come"), std::string::npos) << after;
    }
};

TEST_P(FrozenUnit, AUnitFrozenInAThroughputStepAnswersItsClosingsLateAndTheNextChecksPass) {
    const Freeze& c = GetParam();
    StartBench();
    if (HasFatalFailure()) return;
    Link.ReplyTimeoutMs = c.replyTimeoutMs;
    Ostrel_Final_Test& w = OpenWindow();
    w.Button("Connector_Check")->click();
    ASSERT_EQ(w.ResultColour("Connector_check_results"), kPassedColour) << w.Text1();

    // The unit freezes itself at its packet: a look from here, however
    // often, may come after a busy machine has let the step run past it.
    sim.freezeAtPacket(0, c.pace, c.framesBefore);
    bool thawed = false;
    const size_t saidBefore = console.Text().size();
    // Without a reply time-out nothing ends the wait for the step after the
    // frozen one but the unit's thaw.
    QTimer thaw;
    QObject::connect(&thaw, &QTimer::timeout, [&] {
        if (c.replyTimeoutMs == 0 && !thawed && w.Text1().find("(no end packet)") != std::string::npos) {
            sim.setFrozen(0, false);
            thawed = true;
        }
    });
    thaw.start(5);
    // The other unit freezes as soon as the unit under test has.
    QTimer withIt;
    QObject::connect(&withIt, &QTimer::timeout, [&] {
        if (c.otherUnitFrozen && sim.frozeAt(0)) {
            sim.setFrozen(1, true);
            withIt.stop();
        }
    });
    withIt.start(0);
    w.Button("Throughput_Test_soft_trig")->click();
    const uint32_t endedAt = sys::clock().tickCount();
    thaw.stop();
    withIt.stop();
    const std::optional<double> frozeAt = sim.frozeAt(0);
    ASSERT_TRUE(frozeAt) << w.Text1();
    const auto frozenAt = static_cast<uint32_t>(std::llround(*frozeAt * 1000.0));
    {
        // The step it froze in is the one that failed or ended the check.
        const std::string text = w.Text1();
        const size_t at = text.find(c.step);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_TRUE(line.find("FAILED") != std::string::npos || line.find("TEST ENDED EARLY") != std::string::npos)
            << text;
    }
    ExpectTheFreezeSaid(w, Record(), console.Text().substr(saidBefore), endedAt - frozenAt, thawed);
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kFailedColour);
    sim.setFrozen(0, false);
    if (c.otherUnitFrozen) sim.setFrozen(1, false);

    ExpectTheNextChecksPassAndEachLateReplyNamedOnce(w, saidBefore);
}

INSTANTIATE_TEST_SUITE_P(Freezes, FrozenUnit, ::testing::ValuesIn(kFreezes),
                         [](const ::testing::TestParamInfo<Freeze>& i) { return std::string(i.param.name); });

// The connector check asks for the power cycle with the unit under test
// frozen (the simulator's freeze: connections taken, nothing answered), and
// the operator ends it there: Quit, the main window's Stop, or the window's
// close box. The check ends at once, whatever the unit does: no power cycle
// waited out, no discovery waiting for the unit's reply time-out. Its
// closing gives the unit its connection back and rediscovers the scanners,
// each wait ended by the closing bound of a silent connection: so the
// buttons come back (and the record has its block) within that bound of the
// end on the test's clock, for each frozen unit once; the console says once
// that the unit was not waited for. Quit records the check's own block,
// failed; Stop and the close box its early-end line.
enum class Ender { Quit, Stop, CloseBox };

struct EndAtThePrompt {
    const char* name;
    Ender ender;
    bool otherUnitFrozen;  // scripts/run's bench frozen whole
};

void PrintTo(const EndAtThePrompt& c, std::ostream* os) { *os << c.name; }

// Presses Quit whenever the connector check asks for a power cycle (the
// timer runs in the check's own waits).
void QuitAtThePowerCyclePrompt(QTimer& timer, Ostrel_Final_Test& w) {
    QObject::connect(&timer, &QTimer::timeout, [&w] {
        if (w.Text1().find("press CONTINUE below") != std::string::npos && !w.ContinuePressed())
            w.Button("Quit_test")->click();
    });
    timer.start(0);
}

class ConnectorCheckEndedAtThePrompt : public Bench, public ::testing::WithParamInterface<EndAtThePrompt> {};

TEST_P(ConnectorCheckEndedAtThePrompt, GivesTheButtonsBackWithinTheClosingBound) {
    const EndAtThePrompt& c = GetParam();
    StartBench();
    if (HasFatalFailure()) return;
    Link.ReplyTimeoutMs = 10000;
    Readiness.ReadyTimeoutMs = 10000;
    // The check's reconnect reaches the unit under test.
    Link.UnitPort = sim.tcpPort(0);
    Ostrel_Final_Test& w = OpenWindow();
    const std::string recordBefore = Record();
    sim.setFrozen(0, true);
    if (c.otherUnitFrozen) sim.setFrozen(1, true);
    double endedAt = -1;
    QTimer end;
    QObject::connect(&end, &QTimer::timeout, [&] {
        if (w.Gone() || w.Text1().find("press CONTINUE below") == std::string::npos) return;
        // Timed from the first press. Quit is pressed again while the prompt
        // is still unanswered (a press as the prompt came up); Stop and the
        // close box once: pressed again, they would end the closing's own
        // waits too.
        const bool first = endedAt < 0;
        if (first) endedAt = clock_.now();
        if (c.ender == Ender::Quit) {
            if (!w.ContinuePressed()) w.Button("Quit_test")->click();
        } else if (first) {
            if (c.ender == Ender::Stop) RequestStop();
            else w.close();
        }
    });
    end.start(0);
    w.Button("Connector_Check")->click();
    end.stop();
    const double returnedAt = clock_.now();
    ClearWaitRequests();
    ASSERT_GE(endedAt, 0) << w.Text1();
    const int frozen = c.otherUnitFrozen ? 2 : 1;
    EXPECT_LE(returnedAt - endedAt, frozen * kClosingCommandMs / 1000.0 + 0.5) << w.Text1() << console.Text();
    // The unit has its connection back, for the console and the next checks.
    EXPECT_TRUE(Slots.BX_is_connected[1]);
    // Unit 111 is said once, as the closing found it: silent in the window's
    // last discovery (not waited for again), or, the window closed, in the
    // set-up's own discovery.
    const std::string said = console.Text();
    size_t sayings = 0;
    for (const std::string& line : testing_support::SplitCrLfLines(said))
        if (line.find(" Connector Check's end: ") != std::string::npos && line.find("(unit 111)") != std::string::npos)
            ++sayings;
    EXPECT_EQ(sayings, 1u) << said;
    EXPECT_NE(said.find(c.ender == Ender::CloseBox
                            ? " Connector Check's end: the unit did not answer (unit 111)"
                            : " Connector Check's end: the unit was not waited for: silent since \"OP5  111 5;\""),
              std::string::npos)
        << said;
    const std::string record = Record().substr(recordBefore.size());
    if (c.ender == Ender::CloseBox) {
        EXPECT_TRUE(w.Gone());
        EXPECT_NE(record.find(" Ostrel Connector Test " + std::string(kFailText) + "TEST ENDED EARLY - the window was closed"),
                  std::string::npos)
            << record;
        sim.setFrozen(0, false);
        sim.setFrozen(1, false);
        return;
    }
    EXPECT_EQ(w.ResultColour("Connector_check_results"), kFailedColour) << w.Text1();
    EXPECT_TRUE(w.Button("Connector_Check")->isEnabled());
    EXPECT_TRUE(w.Button("Exit_Ostrel_Final_Test")->isEnabled());
    if (c.ender == Ender::Quit) {
        EXPECT_EQ(record.rfind(" Ostrel Connector Test " + std::string(kFailText) + "\r\n", 0), 0u) << record;
        EXPECT_EQ(Count(record, " Failed or Not Tested \r\n"), 8u) << record;
        EXPECT_EQ(record.find("TEST ENDED EARLY"), std::string::npos) << record;
    } else {
        EXPECT_NE(record.find(" Ostrel Connector Test " + std::string(kFailText) + "TEST ENDED EARLY - stopped by the operator"),
                  std::string::npos)
            << record;
    }
    // Thawed, the units answer what they held late, and the next check finds
    // the scanners again (a prompt for a power cycle would be a failure: it is
    // quit, so that the test ends).
    sim.setFrozen(0, false);
    sim.setFrozen(1, false);
    QTimer quit;
    QuitAtThePowerCyclePrompt(quit, w);
    w.Button("Connector_Check")->click();
    quit.stop();
    EXPECT_EQ(w.ResultColour("Connector_check_results"), kPassedColour) << w.Text1() << console.Text();
}

INSTANTIATE_TEST_SUITE_P(Ends, ConnectorCheckEndedAtThePrompt,
                         ::testing::Values(EndAtThePrompt{"Quit", Ender::Quit, false},
                                           EndAtThePrompt{"QuitWithTheBenchFrozenWhole", Ender::Quit, true},
                                           EndAtThePrompt{"Stop", Ender::Stop, false},
                                           EndAtThePrompt{"CloseBox", Ender::CloseBox, false}),
                         [](const ::testing::TestParamInfo<EndAtThePrompt>& i) { return std::string(i.param.name); });

// scripts/run's bench frozen whole before a connector check: its scanner
// discovery has no answer, the operator quits at the power-cycle prompt,
// thaws the units (while the check's closing still runs, or later) and
// presses the accuracy test and the data scatter test. They run no
// point, and say what the connector check found: no scanner list from the
// unit, whatever scanners the console's own discovery at the check's end
// found once the units answered again.
class FrozenConnectorCheck : public Bench, public ::testing::WithParamInterface<bool> {};

TEST_P(FrozenConnectorCheck, TheAccuracyTestsAfterItSayItGotNoScannerList) {
    const bool thawInTheClosing = GetParam();
    StartBench();
    if (HasFatalFailure()) return;
    Link.ReplyTimeoutMs = 10000;
    Readiness.ReadyTimeoutMs = 10000;
    // The check's reconnect reaches the unit under test.
    Link.UnitPort = sim.tcpPort(0);
    Ostrel_Final_Test& w = OpenWindow();
    sim.setFrozen(0, true);
    sim.setFrozen(1, true);
    QTimer quit;
    QuitAtThePowerCyclePrompt(quit, w);
    QTimer thaw;
    QObject::connect(&thaw, &QTimer::timeout, [&] {
        if (!thawInTheClosing || console.Text().find(" Connector Check's end: ") == std::string::npos)
            return;
        sim.setFrozen(0, false);
        sim.setFrozen(1, false);
        thaw.stop();
    });
    thaw.start(0);
    w.Button("Connector_Check")->click();
    quit.stop();
    thaw.stop();
    sim.setFrozen(0, false);
    sim.setFrozen(1, false);
    ASSERT_EQ(w.ResultColour("Connector_check_results"), kFailedColour) << w.Text1();
    EXPECT_NE(w.Text1().find(" Scanner Discovery: no answer from the unit "), std::string::npos) << w.Text1();
    if (thawInTheClosing) {
        // Unit 111, found silent, is not waited for again; unit 112, thawed
        // by its turn, is discovered.
        EXPECT_NE(console.Text().find(" Dev =  2 Scanner #  1   64 Detected "), std::string::npos) << console.Text();
    }
    for (const auto& [button, title] : {std::pair{"Auto_Accuracy_Test", " Auto Accuracy Test "},
                                        std::pair{"Data_Scatter_Test", " Data Scatter Test "}}) {
        w.Button(button)->click();
        const std::string record = Record();
        EXPECT_NE(record.find(std::string(title) + kFailText +
                              "TEST ENDED EARLY - the Connector Check got no scanner list from the unit - no point "
                              "was run\r\n"),
                  std::string::npos)
            << record << console.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Thawed, FrozenConnectorCheck, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "InTheChecksClosing" : "AfterIt");
});

}  // namespace
}  // namespace trelwin
