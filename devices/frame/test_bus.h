#pragma once
// What the drivers' tests share: simulated Keithley meters on a simulated
// "++" GPIB controller on loopback, GPIB device connections made by ProgID as
// a client makes them, drivers made by ProgID, and a driven clock for the
// drivers' waits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "communications/Connection.h"
#include "communications/GpibDevice.h"
#include "testing/raised_error.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"
#include "platform/system/clock.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/keithley_meter.h"

namespace devices::testing {

using testing_support::RaisedError;

// Every member of a meter that reads the machine status raises on a status
// that does not hold what it reads (0x80004005, "... holds no digit ..."),
// and none selects a range on it. log and clearLog: the meter's commands.
inline void ExpectStatusReadersRaise(instrumentation::Multimeter& dmm, const std::function<std::vector<std::string>()>& log,
                                     const std::function<void()>& clearLog, const std::string& context) {
    using M = instrumentation::Multimeter;
    const std::pair<const char*, std::function<void(M&)>> readers[] = {
        {"AutoRanging", [](M& m) { m.AutoRanging(); }},
        {"AutoRanging let True", [](M& m) { m.SetAutoRanging(true); }},
        {"AutoRanging let False", [](M& m) { m.SetAutoRanging(false); }},
        {"MeasurementFunction", [](M& m) { m.MeasurementFunction(); }},
        {"Range", [](M& m) { m.Range(); }},
        {"Range let", [](M& m) { m.SetRange(1); }},
    };
    for (const auto& [name, call] : readers) {
        clearLog();
        const auto e = RaisedError([&] { call(dmm); });
        EXPECT_EQ(e.HResult(), 0x80004005u) << context << " " << name;
        EXPECT_NE(e.Description().find("holds no digit"), std::string::npos) << context << " " << name << ": " << e.Description();
        for (const auto& l : log()) EXPECT_NE(l.front(), 'R') << context << " " << name << " selected " << l;
    }
}

class MeterBus : public ::testing::Test {
protected:
    static constexpr int kPad = 12;

    void SetUp() override {
        gpib::ResetForTests();
        ASSERT_TRUE(ctl.start());
        gpib::SetBoardController(0, ctl.where());
        gpib::SetListenerProbeMs(50);
    }
    void TearDown() override { gpib::ResetForTests(); }

    std::shared_ptr<sim::KeithleyMeterSim> Plug(int model, int pad = kPad) {
        auto m = std::make_shared<sim::KeithleyMeterSim>(model);
        ctl.attach(pad, m);
        return m;
    }
    // A GPIB device at pad with EOI on, as a board's device list hands it out,
    // and a short time-out so that a silent meter does not hold a test up.
    std::shared_ptr<communications::Connection> Device(int pad = kPad) {
        auto d = automation::CreateObjectAs<communications::GpibDevice>("Communications.GpibDevice");
        d->SetPrimaryAddress(pad);
        d->SetEndOrIdentify(true);
        d->SetTimeOut(gpib::T300ms);
        return std::dynamic_pointer_cast<communications::Connection>(d);
    }
    template <class I = instrumentation::Multimeter>
    static std::shared_ptr<I> Driver(const char* progId) {
        return automation::CreateObjectAs<I>(progId);
    }

    sim::GpibControllerSim ctl;
    // The drivers' 500 ms waits run on driven time.
    sys::DrivenClock clock;
    sys::ScopedClock clockScope{clock};
};

}  // namespace devices::testing
