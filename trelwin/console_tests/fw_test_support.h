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

// Polls of the link's reply wait (1 ms) cost no time; longer waits and the
// unit's acquisitions move the clock. A unit that never answers must still
// trip the reply time-out: once the watched unit has taken no command and
// nothing has come from it for a minute of real time spent polling, each poll
// moves the clock on. The minute counts from the unit's last sign of life or
// from the start of the polling (the host busy elsewhere in between), not
// from the start of the test nor in polls, so that a long run on a busy
// machine, whose unit is slow but answers, keeps every time it writes exact.
class ReplyFreeClock : public sys::DrivenClock {
public:
    using DrivenClock::DrivenClock;
    // The simulator whose unit 0 the waits are for.
    void Watch(const sim::UnitSimulator& sim) { sim_ = &sim; }
    void waitForEvents(uint32_t ms) override {
        if (ms > 1) return DrivenClock::waitForEvents(ms);
        Poll(nullptr, 0);
    }
    void waitForSockets(const int* sockets, std::size_t count, uint32_t ms) override {
        if (ms > 1) return DrivenClock::waitForEvents(ms);
        Poll(sockets, count);
    }

private:
    void Poll(const int* sockets, std::size_t count) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        const auto now = std::chrono::steady_clock::now();
        const bool fresh = now - lastPoll_ > std::chrono::seconds(1);
        lastPoll_ = now;
        const bool alive = Arrived(sockets, count) || UnitTookACommand();
        if (fresh || alive) lastSign_ = now;
        else if (now - lastSign_ > std::chrono::seconds(60)) advance(10.0);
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

    const sim::UnitSimulator* sim_ = nullptr;
    std::size_t commands_ = 0;
    std::chrono::steady_clock::time_point lastSign_{}, lastPoll_{};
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
        std::ifstream f(folder_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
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
        std::ifstream f(std::string(FW_GOLDEN_DIR) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Compares with a golden file kept beside the tests.
    static void ExpectGolden(const std::string& actual, const std::string& name) {
        EXPECT_EQ(actual, Golden(name)) << name;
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
