// The generic meter end to end over a GPIB device: the SCPI engine sits on the
// simulated bus behind a "++" controller on loopback, and the meter reaches it
// through Communications.GpibDevice exactly as a client program would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "communications/Connection.h"
#include "communications/GpibDevice.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/automation/variant.h"
#include "platform/gpib/gpib.h"
#include "testing/raised_error.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/scpi_engine.h"

namespace {

using automation::AutomationError;
using automation::Variant;
using testing_support::RaisedError;
using instrumentation::Multimeter;
using Log = std::vector<std::string>;

const std::string kErr = ":SYSTEM:ERROR?";
constexpr int kPad = 9;

class MultimeterOverGpib : public ::testing::Test {
protected:
    void SetUp() override {
        gpib::ResetForTests();
        ASSERT_TRUE(ctl.start());
        ctl.attach(kPad, std::make_shared<sim::ScpiGpibDevice>(engine));
        gpib::SetBoardController(0, ctl.where());
        gpib::SetListenerProbeMs(50);
    }
    void TearDown() override { gpib::ResetForTests(); }

    std::shared_ptr<communications::GpibDevice> NewDevice() {
        auto d = automation::CreateObjectAs<communications::GpibDevice>("Communications.GpibDevice");
        d->SetPrimaryAddress(kPad);
        // Made by class name, the device starts with EOI off and no EOS: the
        // instrument would never see where a message ends. A client turns EOI
        // on, as a board's GetDevice or a restored device would have it.
        d->SetEndOrIdentify(true);
        // A silent instrument must not hold the test up: the shortest useful time-out.
        d->SetTimeOut(gpib::T300ms);
        return d;
    }
    std::shared_ptr<Multimeter> NewMeter(const std::shared_ptr<communications::GpibDevice>& d) {
        auto mm = automation::CreateObjectAs<Multimeter>("Instrumentation.Multimeter");
        mm->SetConnection(std::dynamic_pointer_cast<communications::Connection>(d));
        return mm;
    }

    std::shared_ptr<sim::ScpiEngine> engine = std::make_shared<sim::ScpiEngine>("ACME,MODEL 2000,SN77,B02");
    sim::GpibControllerSim ctl;
};

TEST_F(MultimeterOverGpib, IdentityFunctionRangeReadingAndDeviceErrors) {
    auto d = NewDevice();
    ASSERT_TRUE(std::dynamic_pointer_cast<communications::Connection>(d)) << "a GPIB device is a connection";
    auto mm = NewMeter(d);
    EXPECT_TRUE(d->Initialized());
    EXPECT_EQ(mm->Key(), "Multimeter-Instrument-GpibDevice-GPIB0: PAD=9, SAD=NOSAD");
    EXPECT_EQ(mm->Manufacturer(), "ACME");
    EXPECT_EQ(mm->ModelNumber(), "2000");
    EXPECT_EQ(mm->SerialNumber(), "SN77");
    EXPECT_EQ(mm->Revision(), "B02");

    engine->clearLog();
    mm->SetMeasurementFunction(Variant("RES"));
    EXPECT_EQ(engine->meterFunction(), "RES");
    EXPECT_EQ(mm->MeasurementFunction().ToString(), "RES");
    mm->SetRange(1000);
    EXPECT_EQ(engine->meterRange("RES"), 1000.0);
    EXPECT_EQ(mm->Range(), 1000.0);
    engine->setMeterReading("+9.87650E+02");
    EXPECT_DOUBLE_EQ(mm->Reading(), 987.65);
    EXPECT_EQ(engine->log(), (Log{kErr, ":SENSE:FUNCTION 'RES'", kErr, ":SENSE:FUNCTION?", kErr,
                                  ":SENSE:FUNCTION?", ":SENSE:RES:RANGE:UPPER 1000", kErr, ":SENSE:FUNCTION?",
                                  ":SENSE:RES:RANGE:UPPER?", "FETCH?"}));
    EXPECT_EQ(d->Command(), "FETCH?");

    // A command the instrument refuses: its error code comes back as the number.
    struct Case { int code; uint32_t number; };
    for (Case c : {Case{-222, 0xFFFEFF22u}, Case{-113, 0xFFFEFF8Fu}, Case{7, 0xFFFE0007u}}) {
        engine->refuseCommand(":SENSE:RES:RANGE", c.code, "Data out of range");
        auto e = RaisedError([&] { mm->SetRange(1e12); });
        engine->clearRefusals();
        EXPECT_EQ(e.HResult(), c.number) << c.code;
        EXPECT_EQ(e.Source(), "Instrumentation.Multimeter");
        EXPECT_NE(e.Description().find("Description: Device error code: " + std::to_string(c.code) +
                                       "\r\nData out of range\r\n"),
                  std::string::npos)
            << e.Description();
    }
    // The queue was read empty: the next member goes through.
    EXPECT_EQ(engine->errorCount(), 0u);
    EXPECT_DOUBLE_EQ(mm->Reading(), 987.65);
}

TEST_F(MultimeterOverGpib, ASilentInstrumentGivesTheGpibTimeOut) {
    auto d = NewDevice();
    auto mm = NewMeter(d);
    ASSERT_EQ(mm->ModelNumber(), "2000");
    engine->setSilent(true);
    auto e = RaisedError([&] { mm->Reading(); });
    EXPECT_EQ(e.HResult(), 0xFFFF0006u);
    EXPECT_EQ(e.Source(), "Instrumentation.Multimeter");
    EXPECT_EQ(e.Description().rfind("An error in Instrumentation.Multimeter.Reading (read) property.\r\n", 0), 0u)
        << e.Description();
    EXPECT_NE(e.Description().find("ibrd error\r\nGPIB Status = C100\r\nEABO (6) - I/O operation aborted"),
              std::string::npos)
        << e.Description();
    EXPECT_NE(d->ibsta() & gpib::TIMO, 0);
    EXPECT_EQ(d->iberr(), gpib::EABO);
    // The instrument heard the query; once it speaks again the meter reads on.
    EXPECT_EQ(engine->log().back(), "FETCH?");
    engine->setSilent(false);
    engine->setMeterReading("-1.5E-03");
    EXPECT_DOUBLE_EQ(mm->Reading(), -0.0015);
}

}  // namespace
