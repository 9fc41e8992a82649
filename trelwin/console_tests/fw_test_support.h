#pragma once
// A firmware-validation bench: one simulated unit with the firmware model on
// slot 1, every unit command routed over TCP, a folder of its own as the
// current folder and the data folder, scripted message boxes, a stand-in
// status box, and a driven clock on which polling for a reply takes no time
// (so every time the run writes is exact) while waits and the unit's
// acquisitions move it.
#include "platform/system/clock.h"
#include "platform/ui/ui.h"
#include "sim/unit/firmware.h"
#include "testing/file_text.h"
#include "trelwin/console/macro_test_support.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/link_test_support.h"
#include "trelwin/link/utilities.h"
#include "trelwin/console_tests/console_tests.h"
#include "trelwin/console_tests/firmware_validate.h"

#include <QCoreApplication>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace trelwin::fwtesting {

// Polls of the link's reply wait (1 ms on the unit's socket) cost no time;
// every other wait, however short, and the unit's acquisitions move the clock
// (a WaitSeconds whose last millisecond cost nothing would never end). A unit
// that never answers must still trip the reply time-out: once the polling
// has seen no sign of life for the give-up time of real time, each poll moves
// the clock on. Signs of life: something arrived on a socket polled, the
// watched unit took a command, or the clock moved since the last poll (the
// test did something timed in between, so a new wait begins). Gaps between
// polls (a busy machine) do not start the time again: a wait whose unit is
// silent gives up after that much real time however loaded the host is. A
// long run whose unit is slow but answers keeps every time it writes exact.
class ReplyFreeClock : public sys::DrivenClock {
public:
    using DrivenClock::DrivenClock;
    static constexpr std::chrono::seconds kGiveUp{60};
    // The simulator whose unit 0 the waits are for.
    void Watch(const sim::UnitSimulator& sim) { sim_ = &sim; }
    // The real time of polling without a sign of life before the clock moves
    // on by itself.
    void SetGiveUp(std::chrono::milliseconds t) { giveUp_ = t; }
    // What the clock gave up waiting for (empty while it never did): a bench
    // whose reply did not come, and whose time was made up by the clock.
    const std::string& GaveUpOn() const { return gaveUpOn_; }
    void ClearGiveUp() { gaveUpOn_.clear(); }
    void waitForEvents(uint32_t ms) override { DrivenClock::waitForEvents(ms); }
    void waitForSockets(const int* sockets, std::size_t count, uint32_t ms) override {
        if (ms > 1) return DrivenClock::waitForEvents(ms);
        Poll(sockets, count);
    }

private:
    void Poll(const int* sockets, std::size_t count) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        const auto now = std::chrono::steady_clock::now();
        const double driven = this->now();
        const bool moved = driven != lastDriven_;
        const bool alive = Arrived(sockets, count) || UnitTookACommand();
        if (moved || alive) {
            lastSign_ = now;
        } else if (now - lastSign_ > giveUp_) {
            if (gaveUpOn_.empty()) gaveUpOn_ = Awaited();
            advance(10.0);
        }
        lastDriven_ = this->now();
    }
    static bool Arrived(const int* sockets, std::size_t count) {
        std::vector<pollfd> fds;
        for (std::size_t i = 0; i < count; ++i)
            if (sockets[i] >= 0) fds.push_back({sockets[i], POLLIN, 0});
        return !fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0;
    }
    bool UnitTookACommand() {
        if (!sim_ || sim_->unitCount() == 0) return false;
        if (!sim_->waitForCommands(0, commands_, 0)) commands_ = 0;  // the log was cleared
        if (!sim_->waitForCommands(0, commands_ + 1, 0)) return false;
        ++commands_;
        return true;
    }
    // The reply of the unit's last command, which the wait was for.
    std::string Awaited() const {
        const std::vector<std::string> log = sim_ && sim_->unitCount() > 0 ? sim_->commandLog(0) : std::vector<std::string>{};
        return log.empty() ? std::string("a reply (no command reached the unit)")
                           : "the reply to \"" + log.back() + "\"";
    }

    const sim::UnitSimulator* sim_ = nullptr;
    std::size_t commands_ = 0;
    std::chrono::milliseconds giveUp_ = kGiveUp;
    std::string gaveUpOn_;
    double lastDriven_ = -1;
    std::chrono::steady_clock::time_point lastSign_{};
};

// The unit's clock on the test's driven clock.
class DrivenTimeSource : public sim::UnitTimeSource {
public:
    explicit DrivenTimeSource(sys::DrivenClock& c) : clock_(c) {}
    double now() override {
        std::tm t = clock_.localTime();
        const double s = clock_.secondsSinceMidnight();
        return static_cast<double>(timegm(&t)) + (s - std::floor(s));
    }
    void pass(double seconds) override { clock_.advance(seconds); }

private:
    sys::DrivenClock& clock_;
};

inline constexpr const char* kUnitCommands = "SD1SD2SD3SD4SD5AD0AD1AD2OD0OD1OD4OD9LA4SP5";

class FirmwareBench : public testing_support::LinkTestBase {
protected:
    void SetUp() override {
        ResetLink();
        Link.ReplyTimeoutMs = 120000;  // longer than the longest acquisition of a test
        FirmwareValidation.reset();
        ResetKeywordHandlers();
        RegisterConsoleTests();
        sys::setClock(&clock_);
        clock_.Watch(sim);
        SetMacroHost(&host);
        ui::SetBackend(&boxes);
        std::string pattern = ::testing::TempDir() + "fwtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        oldFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
        SystemSetup.BasePath = folder_ + "/";
        Routing.CmdDestList = kUnitCommands;
        for (std::size_t i = 1; i <= Routing.CmdDestList.size() / 3; ++i) Routing.CmdDestRoute[i] = kRouteTcp;
    }
    void TearDown() override {
        ExpectNoGiveUp(clock_);
        if (auto* inForce = dynamic_cast<ReplyFreeClock*>(&sys::clock()); inForce && inForce != &clock_)
            ExpectNoGiveUp(*inForce);
        CloseLink();
        firmware_.reset();
        std::filesystem::current_path(oldFolder_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        ui::SetBackend(nullptr);
        SetMacroHost(nullptr);
        sys::setClock(nullptr);
        ResetKeywordHandlers();
        FirmwareValidation.reset();
        Routing.reset();
        SystemSetup.reset();
    }
    // The unit with this firmware, connected on slot 1.
    void Start(sim::FirmwareConfig cfg = {}) {
        cfg.time = &time_;
        firmware_ = std::make_unique<sim::UnitFirmware>(cfg);
        sim.addUnit();
        firmware_->InstallOn(sim, 0);
        ASSERT_TRUE(sim.start()) << sim.error();
        Connect(1, 0);
    }
    // One console line through the dispatcher.
    void Run(const std::string& l) {
        std::string line = l;
        ProcessCmd(line);
    }
    std::string Read(const std::string& name) const {
        return ::testing_support::ReadAll(folder_ + "/" + name);
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }
    // The result file, with an empty file in place first so no box asks.
    void CreateResultFile() const { Write("FirmTest.txt", ""); }
    static std::vector<std::string> SplitLines(const std::string& t) {
        return testing_support::SplitCrLfLines(t);
    }
    static std::string Golden(const std::string& name) {
        return ::testing_support::ReadAll(std::string(FW_GOLDEN_DIR) + "/" + name);
    }
    // Compares with a golden file kept beside the tests.
    static void ExpectGolden(const std::string& actual, const std::string& name) {
        EXPECT_EQ(actual, Golden(name)) << name;
    }

    // A reply the bench waited for never came, and only the clock's give-up
    // ended the wait: whatever the case found, it did not see the unit answer.
    // A case that means its unit to stay silent clears the give-up itself.
    static void ExpectNoGiveUp(ReplyFreeClock& c) {
        if (c.GaveUpOn().empty()) return;
        ADD_FAILURE() << c.GaveUpOn() << " never came: the bench's clock gave up waiting for it";
        c.ClearGiveUp();
    }

    ReplyFreeClock clock_;
    DrivenTimeSource time_{clock_};
    std::unique_ptr<sim::UnitFirmware> firmware_;
    macrotest::TestHost host;
    ui::ScriptedBackend boxes;
    std::string folder_;
    std::filesystem::path oldFolder_;
};

}  // namespace trelwin::fwtesting
