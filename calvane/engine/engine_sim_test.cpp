// The engine on the Devices drivers, as a test station runs it: the leak
// test, the pressure profile and TestStand.SetPressureController against the
// simulated CPC6000 over TCP, and the soak against the simulated EC1x chamber
// on a pseudo-terminal, all on the driven clock. Each case runs with the
// transports' default reply time-out (0, no limit) and with a short one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calvane/engine/Engine.h"
#include "calvane/engine/LeakTest.h"
#include "calvane/engine/PressureProfile.h"
#include "calvane/engine/TemperatureProfile.h"
#include "calvane/engine/profile_test_support.h"
#include "communications/TcpIp.h"
#include "devices/Devices.h"
#include "devices/chambers/chamber_test_support.h"

namespace calvane {
namespace {

using automation::Variant;
using instrumentation::PressureController;
using testing::RowSource;

// The station's catalog: psi (units 3); group 1 holds the range 0..50 psi,
// the leak test 5 (target 50, tolerances 0.5 % of full scale) and the
// profile 7 (points 10 and 20); temperature profile 9 soaks at 30 degrees.
std::shared_ptr<RowSource> Catalog(bool abortOnFailure) {
    const Variant day(automation::Date{46000});
    auto c = std::make_shared<RowSource>();
    c->rows["[Pressure Units]#3"] = {{"PressureUnitsID", 3}, {"Label", "psi"}, {"EngineeringUnit", true},
                                     {"PercentageType", Variant::Null()}};
    c->rows["[Group Test Definition]#1"] = {
        {"GroupTestDefinitionID", 1}, {"Label", "G"}, {"DateCreated", day}, {"DateModified", day},
        {"CalvaneID", 1}, {"PressureUnitsID", 3}, {"MinimumPressure", 0.0}, {"MaximumPressure", 50.0},
        {"ExcitationTestID", Variant::Null()}, {"LeakTestID", 5}, {"PressureProfileID", 7},
        {"Description", Variant::Null()}, {"VentPressurePoint", false}};
    c->rows["[Leak Test]#5"] = {
        {"LeakTestID", 5}, {"Label", "L"}, {"DateCreated", day}, {"DateModified", day}, {"CalvaneID", 1},
        {"PressureUnitsID", 3}, {"TargetPressure", 50.0}, {"SetTargetTimeout", 10}, {"DwellTime", 2},
        {"IsolationStabilityTime", 2}, {"FirstReadingDriftTolerance", 0.5}, {"TestTime", 3},
        {"SecondReadingDriftTolerance", 0.5}, {"AbortOnFailure", abortOnFailure}, {"VentTargetPressure", true},
        {"VentTargetTimeout", 10}};
    c->rows["[Pressure Profile]#7"] = {
        {"PressureProfileID", 7}, {"Label", "P7"}, {"DateCreated", day}, {"DateModified", day},
        {"CalvaneID", 1}, {"PressureUnitsID", 3}, {"Points", "10;20"}, {"SetPointTimeOut", 5},
        {"ReferenceTolerance", 1.0}, {"ReferenceTimeOut", 0}, {"HoldTime", 0}, {"VentTargetTimeout", 10}};
    c->rows["[Temperature Units]#1"] = {{"TemperatureUnitsID", 1}, {"Label", "C"}};
    c->rows["[Temperature Profile]#9"] = {
        {"TemperatureProfileID", 9}, {"Label", "T9"}, {"DateCreated", day}, {"DateModified", day},
        {"CalvaneID", 1}, {"TemperatureUnitsID", 1}, {"Points", "30:20:5:3"}, {"SetPointTimeOut", 600},
        {"ReferenceTolerance", 0.5}, {"ReferenceTimeOut", 0}, {"MinimumHoldTime", 300},
        {"MaximumHoldTime", 1800}, {"HoldSpecification", 1}, {"CheckDUTSpecification", "All"},
        {"MaximumDUTReadingsDrift", 0.1}, {"DUTReadingsInterval", 2}, {"DwellTime", 120}};
    return c;
}

class EngineOnSims : public devices::testing::ChamberBus, public ::testing::WithParamInterface<int> {
protected:
    // The CPC6000 on TCP, its driver connected and initialized; channel A
    // active, as the station set it up.
    std::shared_ptr<PressureController> Cpc() {
        cpc = std::make_unique<sim::MensorSim>(6000);
        server = std::make_unique<sim::TcpInstrumentServer>(*cpc);
        server->setReplyTerminator(sim::MensorSim::kTerminator);
        auto c = Tcp(server->port());
        std::dynamic_pointer_cast<communications::TcpIp>(c)->SetResponseTimeOut(GetParam());
        auto d = Driver(devices::PROGID_MENSORCPC6000);
        d->SetConnection(c);
        d->Initialize();
        d->SetActiveChannel(Variant("A"));
        return d;
    }
    // The EC1x on a pseudo-terminal and its driver.
    std::shared_ptr<instrumentation::TemperatureController> Ec1x() {
        pty = std::make_unique<sim::PtyInstrumentPort>(chamber);
        pty->setReplyTerminator(sim::SunEc1xSim::kTerminator);
        auto d = Chamber<devices::SunChamberEC1x>(devices::PROGID_SUNEC1X);
        auto c = Port(pty->slavePath(), "", "\n");
        // A port's own default (10 s) stands for "default" here: a read
        // time-out of 0 with no process-wide one set ends every read at once.
        std::dynamic_pointer_cast<communications::SerialPort>(c)->SetReadTimeOut(GetParam() == 0 ? 10000 : GetParam());
        d->SetConnection(c);
        return d;
    }
    void SetPressure(char channel, double pressure) {
        auto ch = cpc->channel(channel);
        ch.pressure = pressure;
        cpc->setChannel(channel, ch);
    }
    void SetStable(char channel, bool stable) {
        auto ch = cpc->channel(channel);
        ch.stable = stable;
        cpc->setChannel(channel, ch);
    }
    void ClearSetPoints() {
        for (char c : {'A', 'B'}) {
            auto ch = cpc->channel(c);
            ch.setPoint = 0;
            ch.pressure = 0;
            cpc->setChannel(c, ch);
        }
    }
    std::shared_ptr<GroupTestDefinition> Group(bool abortOnFailure) {
        auto g = NewGroupTestDefinition();
        EXPECT_TRUE(g->LoadRecord(1, Catalog(abortOnFailure), nullptr));
        return g;
    }
    std::shared_ptr<LeakTest> Leak(const std::shared_ptr<GroupTestDefinition>& g) {
        auto leak = std::dynamic_pointer_cast<LeakTest>(g->LeakTest());
        EXPECT_TRUE(leak);
        return leak;
    }
    size_t Sent(const std::string& line) const {
        size_t n = 0;
        for (const auto& l : cpc->log())
            if (l == line) ++n;
        return n;
    }

    std::unique_ptr<sim::MensorSim> cpc;
    std::unique_ptr<sim::TcpInstrumentServer> server;
    sim::SunEc1xSim chamber;
    std::unique_ptr<sim::PtyInstrumentPort> pty;
};

// The drifts keep their sign and, without AbortOnFailure, are only reported.
// The first reading is what the controller reads after the isolation, the
// second what it reads at the end of the test time.
TEST_P(EngineOnSims, LeakTestJudgesTheDriftsTheControllerReads) {
    struct Case {
        const char* name;
        double first, second;
        bool abortOnFailure;
        int32_t result;
        std::vector<bool> judged;
    } cases[] = {
        {"reading above the target", 50.3, 50.3, true, RESULT_OK, {true, true}},
        {"pressure rise", 50, 50.5, true, RESULT_OK, {true, true}},
        {"1% leak, run on", 50, 49.5, false, RESULT_OK, {true, false}},
        {"both out, run on", 49.6, 49.1, false, RESULT_OK, {false, false}},
        {"1% leak", 50, 49.5, true, RESULT_FAIL, {true, false}},
        {"low first reading", 49.6, 49.6, true, RESULT_FAIL, {false}},
    };
    auto controller = Cpc();
    for (const auto& c : cases) {
        cpc->clearLog();
        auto g = Group(c.abortOnFailure);
        auto leak = Leak(g);
        ASSERT_TRUE(leak) << c.name;
        std::vector<bool> judged;
        auto isolate = leak->IsolatePressure.Connect(
            [&](const LeakTest::PressureControllerPtr&, const Variant&, int32_t&) { SetPressure('A', c.first); });
        auto leaking = leak->IsolatingTargetPressure.Connect([&](int32_t&, int32_t& remaining) {
            if (remaining == 0) SetPressure('A', c.second);
        });
        auto first = leak->PressureDriftFirstReadingTested.Connect(
            [&](const std::string& units, bool& in) {
                EXPECT_EQ(units, "psi");
                judged.push_back(in);
            });
        auto second = leak->PressureDriftSecondReadingTested.Connect(
            [&](const std::string&, bool& in) { judged.push_back(in); });
        EXPECT_EQ(leak->Execute(controller), c.result) << c.name;
        EXPECT_EQ(judged, c.judged) << c.name;
        EXPECT_DOUBLE_EQ(leak->PressureDriftFirstReading(), c.first) << c.name;
        if (c.judged.size() == 2) {
            EXPECT_DOUBLE_EQ(leak->PressureDriftSecondReading(), c.second) << c.name;
        }
        // What was judged came from the controller: the target went out, the
        // readings were asked for, and the controller was vented.
        EXPECT_EQ(Sent("SETPT 50"), 1u) << c.name;
        EXPECT_EQ(Sent("MEASURE"), 1u) << c.name;
        EXPECT_EQ(Sent("?"), c.judged.size()) << c.name;
        EXPECT_EQ(Sent("VENT"), 1u) << c.name;
        EXPECT_EQ(cpc->channel('A').mode, "VENT") << c.name;
    }
}

// The vent wait asks the whole controller whether it is busy, which walks
// both channels; the next run without a channel still sets the channel the
// station configured.
TEST_P(EngineOnSims, ASetPointReachesTheConfiguredChannelAfterAVent) {
    auto controller = Cpc();
    auto g = Group(true);
    auto leak = Leak(g);
    ASSERT_TRUE(leak);
    EXPECT_EQ(leak->Execute(controller), RESULT_OK);
    EXPECT_GT(Sent("STABLE?"), 2u);  // the vent wait was asked of both channels
    EXPECT_EQ(cpc->active(), 'A');
    ClearSetPoints();
    EXPECT_EQ(leak->Execute(controller), RESULT_OK);
    EXPECT_DOUBLE_EQ(cpc->channel('A').setPoint, 50);
    EXPECT_DOUBLE_EQ(cpc->channel('B').setPoint, 0);

    // The pressure profile: a point, a vent, the next point.
    auto profile = std::dynamic_pointer_cast<PressureProfile>(g->PressureProfile());
    ASSERT_TRUE(profile);
    ClearSetPoints();
    EXPECT_EQ(profile->SetPressurePoint(controller), RESULT_OK);
    EXPECT_DOUBLE_EQ(cpc->channel('A').setPoint, 10);
    EXPECT_EQ(profile->VentTargetPressure(controller), RESULT_OK);
    EXPECT_EQ(cpc->channel('A').mode, "VENT");
    EXPECT_EQ(profile->SetPressurePoint(controller), RESULT_OK);
    EXPECT_DOUBLE_EQ(cpc->channel('A').setPoint, 20);
    EXPECT_DOUBLE_EQ(cpc->channel('B').setPoint, 0);
    EXPECT_EQ(cpc->active(), 'A');

    // A test given a channel uses it, and the station's channel stays.
    ClearSetPoints();
    EXPECT_EQ(leak->Execute(controller, Variant("B")), RESULT_OK);
    EXPECT_DOUBLE_EQ(cpc->channel('B').setPoint, 50);
    EXPECT_DOUBLE_EQ(cpc->channel('A').setPoint, 0);
}

TEST_P(EngineOnSims, TestStandSetsThePressureAndWaitsForTheController) {
    auto controller = Cpc();
    auto stand = automation::CreateObjectAs<TestStand>(PROGID_TESTSTAND);
    std::vector<std::string> waits;
    auto progress = stand->WaitingForTargetPressure.Connect(
        [&](int32_t& elapsed, int32_t& remaining) { waits.push_back(testing::Pair(elapsed, remaining)); });

    double pressure = 30;
    Variant index("B");
    int32_t wait = 5;
    EXPECT_EQ(stand->SetPressureController(controller, pressure, index, wait), RESULT_OK);
    EXPECT_DOUBLE_EQ(cpc->channel('B').setPoint, 30);
    EXPECT_DOUBLE_EQ(cpc->channel('B').pressure, 30);
    EXPECT_GT(wait, 0);

    // A channel that never settles: five polls, then the time-out.
    SetStable('B', false);
    waits.clear();
    pressure = 40;
    wait = 5;
    EXPECT_EQ(stand->SetPressureController(controller, pressure, index, wait), RESULT_FAIL);
    EXPECT_EQ(wait, 0);
    EXPECT_EQ(waits, (std::vector<std::string>{"1,4", "2,3", "3,2", "4,1", "5,0"}));

    // No channel: the one the station made active.
    controller->SetActiveChannel(Variant("A"));
    Variant none;
    pressure = 20;
    wait = 5;
    EXPECT_EQ(stand->SetPressureController(controller, pressure, none, wait), RESULT_OK);
    EXPECT_DOUBLE_EQ(cpc->channel('A').setPoint, 20);

    // The controller refuses the set point: the client is asked, and the
    // default answer (Abort) stops without waiting.
    cpc->refuseCommand("SETPT", 0x0B, "Out of range");
    std::vector<std::string> asked;
    auto errors = stand->ErrorMessage.Connect(
        [&](int32_t, const std::string&, const std::string& d, int32_t&) { asked.push_back(d); });
    waits.clear();
    pressure = 25;
    wait = 5;
    EXPECT_EQ(stand->SetPressureController(controller, pressure, none, wait), RESULT_ABORT);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("The test stand failed to communicate with the pressure instrument.", 0), 0u);
    EXPECT_TRUE(waits.empty());
    cpc->clearRefusals();
}

// The extra hold ends at the first request for the devices' drift when the
// client leaves it at 0, and runs in full while the client reports a drift
// above the limit.
TEST_P(EngineOnSims, SoakOnTheChamberEndsTheExtraHoldAtTheFirstStableRequest) {
    struct Case {
        const char* name;
        double drift;  // negative: the client does not write it
        size_t holding, requests;
    } cases[] = {{"client leaves the drift", -1, 5 + 2, 1}, {"drift above the limit", 0.5, 5 + 12, 6}};
    for (const auto& c : cases) {
        auto controller = Ec1x();
        chamber.setTemperature(22);
        auto p = NewTemperatureProfile();
        ASSERT_TRUE(p->LoadRecord(9, Catalog(true), nullptr));
        size_t waiting = 0, holding = 0, dwelling = 0, requests = 0;
        auto advance = [&](size_t& counter) {
            return [&](double, double, const std::string&, int32_t&, int32_t&) {
                ++counter;
                chamber.advance(1);
            };
        };
        auto s1 = p->WaitingForTargetTemperature.Connect(advance(waiting));
        auto s2 = p->HoldingAtTargetTemperature.Connect(advance(holding));
        auto s3 = p->DwellingAtTargetTemperature.Connect(advance(dwelling));
        auto s4 = p->ReadDUTTemperatures.Connect([&](double& drift) {
            ++requests;
            if (c.drift >= 0) drift = c.drift;
        });
        EXPECT_EQ(p->SoakToTemperature(controller, nullptr), RESULT_OK) << c.name;
        EXPECT_DOUBLE_EQ(chamber.setPoint(), 30) << c.name;
        EXPECT_GT(waiting, 0u) << c.name;  // the chamber was polled while it ramped
        EXPECT_NEAR(chamber.temperature(), 30, 1) << c.name;
        EXPECT_EQ(holding, c.holding) << c.name;
        EXPECT_EQ(requests, c.requests) << c.name;
        EXPECT_EQ(dwelling, 3u) << c.name;
        pty.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyTimeOut, EngineOnSims, ::testing::Values(0, 1500),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Default") : "Ms" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace calvane
