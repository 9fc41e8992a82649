// The resistance thermometer over the generic meter and instrument classes,
// each on a simulated SCPI instrument on the simulated GPIB bus.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/chambers/chamber_test_support.h"
#include "platform/automation/propertybag.h"
#include "sim/instruments/scpi_engine.h"

namespace {

using automation::Variant;
using devices::ResistanceTemperatureDevice;
using devices::testing::RaisedError;

// Gives each test two simulated instruments on one bus, the meter at kPad and the support
// instrument at kPad + 1. Each has its own engine and log, so what goes to one can be checked
// apart from the other.
class Rtd : public devices::testing::ChamberBus {
protected:
    void SetUp() override {
        ChamberBus::SetUp();
        ctl.attach(kPad, std::make_shared<sim::ScpiGpibDevice>(meterSim));
        ctl.attach(kPad + 1, std::make_shared<sim::ScpiGpibDevice>(supportSim));
        meter = automation::CreateObjectAs<instrumentation::Multimeter>("Instrumentation.Multimeter");
        meter->SetConnection(Gpib(kPad));
        support = automation::CreateObjectAs<instrumentation::Instrument>("Instrumentation.Instrument");
        support->SetConnection(Gpib(kPad + 1));
        rtd = Chamber<ResistanceTemperatureDevice>(devices::PROGID_RTD);
        // The logs are emptied last, so that anything sent while connecting does not count as
        // traffic of the test.
        meterSim->clearLog();
        supportSim->clearLog();
    }
    // The messages of a log that are not error-queue housekeeping.
    static std::vector<std::string> Traffic(const sim::ScpiEngine& e) {
        // The order of the messages is kept, so a test can compare a whole sequence. The filter
        // drops any message that contains ERR, so a command text used in a test must not contain
        // those letters.
        std::vector<std::string> out;
        for (const auto& m : e.log())
            if (m != "*CLS" && m.find("ERR") == std::string::npos && m != ":SENSE:FUNCTION?") out.push_back(m);
        return out;
    }
    // The engines are shared with the devices attached to the bus, which lets a test set a reading
    // or look at the log while the driver uses the same instrument.
    std::shared_ptr<sim::ScpiEngine> meterSim = std::make_shared<sim::ScpiEngine>();
    std::shared_ptr<sim::ScpiEngine> supportSim = std::make_shared<sim::ScpiEngine>();
    std::shared_ptr<instrumentation::Multimeter> meter;
    std::shared_ptr<instrumentation::Instrument> support;
    std::shared_ptr<ResistanceTemperatureDevice> rtd;
};

// The default offset is 100 ohms and the default slope 0.38536 ohms per degree, so degrees = (ohms
// - 100) / 0.38536. For 138.536 that is 38.536 / 0.38536 = 100, and for 80.732 it is -19.268 /
// 0.38536 = -50.
TEST_F(Rtd, ConvertsResistanceWithTheLinearModel) {
    rtd->SetMultimeter(meter);
    struct Case {
        const char* ohms;
        double degrees;
    };
    for (const Case& c : {Case{"100.0", 0.0}, Case{"138.536", 100.0}, Case{"80.732", -50.0}}) {
        meterSim->setMeterReading(c.ohms);
        EXPECT_NEAR(rtd->Temperature(), c.degrees, 1e-9) << c.ohms;
    }
    // A zero slope has to end as the division by zero error, 0x800A000B, and not as an infinity or
    // NaN handed back as a temperature.
    rtd->SetSlope(0);
    meterSim->setMeterReading("100.0");
    EXPECT_EQ(RaisedError([&] { rtd->Temperature(); }).HResult(), 0x800A000Bu);
}

TEST_F(Rtd, OneReadingInItsOrderWithAutoRangingRestored) {
    rtd->SetMultimeter(meter);
    rtd->SetSupportInstrument(support);
    rtd->SetMultimeterPreReadCommands("MPRE");
    rtd->SetMultimeterPostReadCommands("MPOST");
    rtd->SetSupportInstrumentPreReadCommands("SPRE");
    rtd->SetSupportInstrumentPostReadCommands("SPOST");
    rtd->SetFourWireMeasurements(true);
    // Auto-ranging starts switched off so that the restore shows in the log: the reading turns it
    // on and must turn it off again. The log is cleared afterwards, because this setting sends
    // messages too.
    meter->SetAutoRanging(false);
    meterSim->clearLog();
    meterSim->setMeterReading("100.0");
    rtd->Temperature();
    // The pre-read text comes before everything else and the post-read text after the range is
    // restored. The old auto-range state has to be asked for before it is changed, or there would
    // be nothing to restore.
    const std::vector<std::string> want = {"MPRE", ":SENSE:FUNCTION 'FRESISTANCE'", ":SENSE:FRESISTANCE:RANGE:AUTO?",
                                           ":SENSE:FRESISTANCE:RANGE:AUTO 1", "FETCH?",
                                           ":SENSE:FRESISTANCE:RANGE:AUTO 0", "MPOST"};
    EXPECT_EQ(Traffic(*meterSim), want);
    // Separate logs show the order within each instrument, but not how the support texts
    // interleave with those of the meter.
    EXPECT_EQ(Traffic(*supportSim), (std::vector<std::string>{"SPRE", "SPOST"}));
    EXPECT_FALSE(meter->AutoRanging());
    // Auto-ranging that was on stays on; two-wire sends RESISTANCE.
    rtd->SetFourWireMeasurements(false);
    rtd->Temperature();
    meter->SetAutoRanging(true);
    rtd->Temperature();
    EXPECT_TRUE(meter->AutoRanging());
    // Searching for RESISTANCE would prove nothing, since FRESISTANCE contains it; the absence of
    // FRES is what shows the two-wire function.
    EXPECT_EQ(meterSim->meterFunction().find("FRES"), std::string::npos) << meterSim->meterFunction();
}

TEST_F(Rtd, WithoutAMeterNothingIsSentAndTheRestIsNotImplemented) {
    rtd->SetSupportInstrument(support);
    rtd->SetSupportInstrumentPreReadCommands("SPRE");
    auto e = RaisedError([&] { rtd->Temperature(); });
    EXPECT_EQ(e.HResult(), 0x80004005u);
    EXPECT_EQ(e.Description(), "An ohmmeter is required to read the RTD.");
    // The missing meter has to be noticed before the pre-read text goes out, so a failed reading
    // leaves the support instrument untouched.
    EXPECT_TRUE(supportSim->log().empty());
    // The calls go through the general controller interface, whose members this thermometer does
    // not all support. Those raise the "not implemented" code 0x80004001 with an empty
    // description.
    std::shared_ptr<instrumentation::TemperatureController> tc = rtd;
    for (auto f : std::vector<std::function<void()>>{[&] { tc->Key(); }, [&] { tc->Connection(); },
                                                     [&] { tc->TemperatureIsSet(); }, [&] { tc->ShutDown(); }}) {
        e = RaisedError(f);
        EXPECT_EQ(e.HResult(), 0x80004001u);
        EXPECT_EQ(e.Source(), "Devices.ResistanceTemperatureDevice");
        EXPECT_EQ(e.Description(), "");
    }
    // Support texts without a support instrument are skipped.
    rtd->SetSupportInstrument(nullptr);
    // SPRE is still set from the start of the test, so this reading shows that the text alone does
    // not demand an instrument to send it to.
    rtd->SetMultimeter(meter);
    meterSim->setMeterReading("100.0");
    EXPECT_NEAR(rtd->Temperature(), 0.0, 1e-12);
}

TEST_F(Rtd, ChangesAndTheBag) {
    std::vector<std::string> changes;
    auto sub = rtd->PropertyChangedEvent.Connect([&](const std::string& n) { changes.push_back(n); });
    // This is the slope the object already has, and setting an unchanged value raises no event.
    rtd->SetSlope(0.38536);
    EXPECT_TRUE(changes.empty());
    // Merely reading the Multimeter property raises its change event.
    rtd->Multimeter();
    EXPECT_EQ(changes, std::vector<std::string>{"Multimeter"});
    rtd->SetZeroOffset(99.5);
    automation::PropertyBag bag;
    rtd->WriteProperties(bag);
    EXPECT_EQ(bag.ReadProperty("Offset", Variant(0.0)).ToDouble(), 99.5);
    // Only the offset differs from its default, so it is the only name in the bag.
    EXPECT_EQ(bag.Names(), std::vector<std::string>{"Offset"});
    auto r = Chamber<ResistanceTemperatureDevice>(devices::PROGID_RTD);
    // An empty bag yields the default of 100.0; the filled one then replaces it with 99.5.
    r->ReadProperties(automation::PropertyBag());
    EXPECT_EQ(r->ZeroOffset(), 100.0);
    r->ReadProperties(bag);
    EXPECT_EQ(r->ZeroOffset(), 99.5);
}

}  // namespace
