// The engine against a real meter driver: a Keithley 196 on the simulated
// GPIB bus, created by ProgID as a client creates it.
#include <gtest/gtest.h>

#include "calvane/engine/Engine.h"
#include "devices/Devices.h"
#include "devices/frame/test_bus.h"

namespace calvane {
namespace {

class EngineOnBus : public devices::testing::MeterBus {
protected:
    // Keeps the simulated meter in the fixture and returns the driver, so a test can change the
    // instrument behind the driver's back.
    std::shared_ptr<instrumentation::Multimeter> Meter() {
        meter = Plug(196);
        auto dmm = Driver(devices::PROGID_KEITHLEY196);
        dmm->SetConnection(Device());
        return dmm;
    }
    std::shared_ptr<sim::KeithleyMeterSim> meter;
};

TEST_F(EngineOnBus, ReadsTheMeterAndAsksWhenItIsSilent) {
    auto dmm = Meter();
    auto stand = automation::CreateObjectAs<TestStand>(PROGID_TESTSTAND);
    meter->setReading(4.75);
    double reading = 0;
    EXPECT_EQ(stand->ReadMultimeter(dmm, reading), RESULT_OK);
    EXPECT_DOUBLE_EQ(reading, 4.75);

    // A silent meter makes the driver's read fail, which is what brings up the question below.
    meter->setSilent(true);
    std::vector<std::string> asked;
    auto sub = stand->ErrorMessage.Connect([&](int32_t, const std::string&, const std::string& d, int32_t& r) {
        asked.push_back(d);
        // Only the first question is answered with Retry, after the meter has been revived. A
        // second one would keep its preset answer, so a fault shows up as a failed check and not
        // as an endless loop.
        if (asked.size() == 1) {
            meter->setSilent(false);
            meter->setReading(5.0);
            r = vbRetry;
        }
    });
    EXPECT_EQ(stand->ReadMultimeter(dmm, reading), RESULT_OK);
    ASSERT_EQ(asked.size(), 1u);
    // rfind from position 0 tests for a prefix; the text after the line break is left open.
    EXPECT_EQ(asked[0].rfind("The test stand failed to communicate with the multimeter.\r\n", 0), 0u);
    EXPECT_DOUBLE_EQ(reading, 5.0);

    automation::Variant function("VOLT:DC"), autoRanging(true);
    EXPECT_EQ(stand->SetMultimeterFunction(dmm, function, autoRanging), RESULT_OK);
    EXPECT_EQ(dmm->MeasurementFunction().ToString(), "VOLT:DC");
}

}  // namespace
}  // namespace calvane
