#pragma once
// Streaming units on loopback, connected slots, the displays' tables reset
// and their trace files in a scratch folder, for the display tests.
#include "sim/unit/simulator.h"
#include "testing/file_text.h"
#include "testing/scratch_dir.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/link/user_info.h"
#include "trelwin/link/wait.h"

#include <QTimer>

#include <array>
#include <cmath>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace trelwin::testing_support {

inline constexpr const char* kStreamRoutes = "LA4 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\nPC4 1\r\n";

// Runs the stages in turn on the event loop (every millisecond of real
// time): each waits for its condition, then acts.
class Stages {
public:
    struct Stage {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Stages(std::vector<Stage> stages) : stages_(std::move(stages)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (at_ >= stages_.size()) return timer_.stop();
            if (!stages_[at_].ready()) return;
            auto act = stages_[at_++].act;
            if (act) act();
        });
        timer_.start(1);
    }
    bool done() const { return at_ >= stages_.size(); }
    std::size_t at() const { return at_; }

private:
    std::vector<Stage> stages_;
    std::size_t at_ = 0;
    QTimer timer_;
};

class DisplaysFixture : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        ClearWaitRequests();
        Displays.reset();
        Launchers.reset();
        DisplaysConfig.reset();
        DisplaysConfig.TraceFolder = scratch.path() + "/traces";
        Dispatcher.reset();
        Startup.FactoryMode = false;
        UserInfo.UnitIndex = 1;
        TextLogs.reset();
        FastLog.reset();
        FastLog.FastLogFile = scratch / "fast";
    }
    void TearDown() override {
        FastLog.reset();
        TextLogs.reset();
        UnitsFixture::TearDown();
        ClearWaitRequests();
    }
    // A unit whose scan sets each stream `frames` frames (0: until AD0) at
    // `rate` frames a second of the pacing clock (whole milliseconds apart),
    // in engineering units; with temperatureEvery above 0 an excitation
    // packet first and a temperature packet every so many frames, otherwise
    // frames only. Each port reads its port address in thousandths. A unit
    // without scanners gets one of 16 ports at position 1.
    static sim::UnitConfig Streaming(sim::UnitConfig c, double rate, int frames, int temperatureEvery = 0) {
        if (c.scanners == std::array<int, 9>{}) c.scanners[1] = 16;
        const std::string crs = std::to_string(c.address);
        const long interval = std::lround(1000.0 / rate);
        for (int set = 1; set <= 5; ++set)
            c.startDefinitions.push_back("SD2 " + crs + " " + std::to_string(set) + " 1 0 " + std::to_string(frames) +
                                         " " + std::to_string(interval) + " FREE PAM " +
                                         (temperatureEvery > 0 ? "3" : "2") + " ;");
        if (temperatureEvery > 0) c.startDefinitions.push_back("SD5 " + crs + " -1 " + std::to_string(temperatureEvery) + " ;");
        for (int s = 1; s <= 8; ++s)
            for (int p = 1; p <= c.scanners[static_cast<std::size_t>(s)]; ++p)
                c.pressureOffsets[100 * s + p] = (100 * s + p) / 1000.0;
        return c;
    }
    // Stops the simulator when it goes, so that a clock the test's body
    // paces the units by (declared before it) is not read after its end.
    struct StopsSimulator {
        sim::UnitSimulator& s;
        ~StopsSimulator() { s.stop(); }
    };
    // Units that stream as the simulator's unit model paces them (by now;
    // empty: real time), each connected to slot index + 1. The units' clocks
    // follow now too; a clock of the test's body needs a StopsSimulator
    // declared after it.
    void StartStreamingUnits(const std::vector<sim::UnitConfig>& configs, sim::UnitSimulator::Seconds now = {}) {
        Start(configs, kStreamRoutes);
        if (now) sim.setClock(std::move(now));
        for (std::size_t i = 0; i < configs.size(); ++i) Connect(static_cast<int16_t>(i + 1), static_cast<int>(i));
    }
    // The commands a unit received that start with word.
    std::vector<std::string> Commands(int unit, const std::string& word) const {
        std::vector<std::string> out;
        for (const auto& c : sim.commandLog(unit))
            if (c.rfind(word, 0) == 0) out.push_back(c);
        return out;
    }
    std::string TraceText(const std::string& name) const {
        return ::testing_support::ReadAll(DisplaysConfig.TraceFolder + "/" + name);
    }

    testsupport::ScratchDir scratch;
};

}  // namespace trelwin::testing_support
