#pragma once
// What the pressure drivers' tests share: connections made by ProgID as a
// client makes them (TCP to a loopback simulator, a serial port on a
// pseudo-terminal, a GPIB device on the simulated "++" controller), drivers
// made by ProgID, and a driven clock for the drivers' waits and timers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "communications/Connection.h"
#include "communications/GpibDevice.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "devices/frame/test_bus.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"
#include "platform/serial/serial.h"
#include "platform/system/clock.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/pressure_sims.h"

namespace devices::testing {

using Log = std::vector<std::string>;
using ConnectionPtr = std::shared_ptr<communications::Connection>;
using automation::Variant;

// What a simulator received once the line went quiet (at least n lines, or
// once a hung test ends): commands that answer nothing may still be on their
// way.
inline Log SettledLog(const sim::LoggingResponder& r, size_t n = 0) {
    r.waitForLines(n, 30000);
    size_t seen = r.log().size();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const size_t now = r.log().size();
        if (now == seen) break;
        seen = now;
    }
    return r.log();
}
// Starts a new log once the line went quiet.
inline void ClearLog(sim::LoggingResponder& r) {
    SettledLog(r);
    r.clearLog();
}

#define EXPECT_LOG(responder, ...)                                                   \
    do {                                                                             \
        const ::devices::testing::Log want_ = __VA_ARGS__;                           \
        EXPECT_EQ(::devices::testing::SettledLog(responder, want_.size()), want_);   \
    } while (0)

class PressureBus : public ::testing::Test {
protected:
    static constexpr int kPad = 5;
    static constexpr int kPort = 7;

    void SetUp() override {
        clock.setStepPerRead(0.0005);
        gpib::ResetForTests();
        ASSERT_TRUE(ctl.start());
        gpib::SetBoardController(0, ctl.where());
        gpib::SetListenerProbeMs(50);
    }
    void TearDown() override {
        gpib::ResetForTests();
        serial::ClearPortPaths();
    }

    static ConnectionPtr Tcp(uint16_t port) {
        auto t = automation::CreateObjectAs<communications::TcpIp>("Communications.TcpIp");
        t->SetRemoteHost("127.0.0.1");
        t->SetRemotePort(static_cast<int16_t>(port));
        t->SetResponseTimeOut(3000);
        return std::dynamic_pointer_cast<communications::Connection>(t);
    }
    ConnectionPtr Serial(const std::string& path) {
        serial::SetPortPath(kPort, path);
        auto p = automation::CreateObjectAs<communications::SerialPort>("Communications.SerialPort");
        p->SetCommPort(kPort);
        p->SetSettings("9600,n,8,1");
        p->SetReadTimeOut(2000);
        return std::dynamic_pointer_cast<communications::Connection>(p);
    }
    ConnectionPtr Gpib(int pad = kPad) {
        auto d = automation::CreateObjectAs<communications::GpibDevice>("Communications.GpibDevice");
        d->SetPrimaryAddress(pad);
        d->SetEndOrIdentify(true);
        d->SetTimeOut(gpib::T1s);
        return std::dynamic_pointer_cast<communications::Connection>(d);
    }
    template <class I = instrumentation::PressureController>
    static std::shared_ptr<I> Driver(const char* progId) {
        return automation::CreateObjectAs<I>(progId);
    }

    sim::GpibControllerSim ctl;
    sys::DrivenClock clock;
    sys::ScopedClock clockScope{clock};
};

}  // namespace devices::testing
