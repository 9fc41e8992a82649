#pragma once
// What the tests of the GPIB layer share: a simulated controller hosting a scanner at 5, a
// chamber at 6 and a device at 7 with secondary address 96, and the calls the
// tests make on them. The road to the controller (TCP or a pseudo-terminal) is
// the subclass's choice.
#include "platform/gpib/gpib.h"
#include "sim/gpib/gpib_sim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace gpibtest {

// Answers every write with a fixed byte string.
class ScriptedDevice : public sim::GpibBusDevice {
public:
    explicit ScriptedDevice(std::string reply) : reply_(std::move(reply)) {}
    void onWrite(const std::string& bytes, bool eoi) override {
        last = bytes;
        lastEoi = eoi;
        queueReply(reply_, true);
    }
    std::string last;
    bool lastEoi = false;

private:
    std::string reply_;
};

class BusTest : public ::testing::Test {
protected:
    // Hosts the devices; the subclass then points board 0 at the controller.
    void HostDevices() {
        gpib::ResetForTests();
        ctl.attach(5, scanner);
        ctl.attach(6, chamber);
        ctl.attach(7, 96, secondary);
        gpib::SetListenerProbeMs(50);
    }
    void TearDown() override { gpib::ResetForTests(); }

    int dev(int pad, int tmo = gpib::T1s, int eos = 0, int sad = 0) {
        int ud = gpib::ibdev(0, pad, sad, tmo, 1, eos);
        EXPECT_GE(ud, 0) << gpib::GetGpibStatusText(0, 0);
        return ud;
    }
    std::string readAll(int ud, long count = 512) {
        std::string buf(static_cast<size_t>(count), '\0');
        gpib::ibrd(ud, buf.data(), count);
        buf.resize(static_cast<size_t>(gpib::ThreadIbcntl()));
        return buf;
    }
    void write(int ud, const std::string& s) {
        int sta = gpib::ibwrt(ud, s.data(), static_cast<long>(s.size()));
        EXPECT_EQ(sta & gpib::ERR, 0) << gpib::GetGpibStatusText(sta, 0);
        EXPECT_EQ(gpib::ThreadIbcnt(), static_cast<int>(s.size()));
    }

    sim::GpibControllerSim ctl;
    std::shared_ptr<sim::EchoIdnDevice> scanner = std::make_shared<sim::EchoIdnDevice>("ACME,SCANNER,5,1.0");
    std::shared_ptr<sim::EchoIdnDevice> chamber = std::make_shared<sim::EchoIdnDevice>("ACME,CHAMBER,6,1.0");
    std::shared_ptr<sim::EchoIdnDevice> secondary = std::make_shared<sim::EchoIdnDevice>("ACME,SAD,7,1.0");
};

}  // namespace gpibtest
