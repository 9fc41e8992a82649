#pragma once
// Simulated units with configurations of their own, connected slots, a
// routing file and a clock that a test drives, for the readiness, mirror and
// discovery tests.
#include "platform/system/clock.h"
#include "sim/unit/simulator.h"
#include "trelwin/link/link_test_support.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace trelwin::testing_support {

using sys::PacedClock;

inline constexpr const char* kAllRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";

// The three default scan sets the set-up files of the bench give, in force
// for a test of the discovery or of a closing set-up.
inline void SetBenchDefaultScanSets() {
    Defaults.reset();
    struct Set { int16_t v1, v2, v3, v4; const char* trigger; const char* mode; int16_t v7; };
    const Set sets[3] = {{64, 0, 600, 500, " FREE ", " PAM ", 3},
                         {1, 0, 0, 0, " FREE ", " PAM ", 2},
                         {1, 0, 0, 500, " ATRIG ", " PAM ", 2}};
    for (int s = 1; s <= 3; ++s) {
        auto& row = Defaults.DefaultScanSets[static_cast<std::size_t>(s)];
        const Set& k = sets[s - 1];
        row[1] = k.v1; row[2] = k.v2; row[3] = k.v3; row[4] = k.v4;
        row[5] = std::string(k.trigger); row[6] = std::string(k.mode); row[7] = k.v7;
    }
}

class UnitsFixture : public LinkTestBase {
protected:
    void SetUp() override {
        ResetLink();
        Readiness.reset();
        ConsoleFlags.reset();
        ScanMirror.reset();
    }
    void TearDown() override {
        // A clock no longer in force may be gone (a test's own, left with
        // its scope); one still in force forgets the units.
        if (pacedBy_ && &sys::clock() == pacedBy_) pacedBy_->setPeer(&sim, {});
        pacedBy_ = nullptr;
        CloseLink();
        Readiness.reset();
        ConsoleFlags.reset();
    }
    void Start(const std::vector<sim::UnitConfig>& configs, const std::string& routes = kAllRoutes) {
        for (const auto& c : configs) sim.addUnit(c);
        ASSERT_TRUE(sim.start()) << sim.error();
        // A paced clock in force waits for the units, once they follow it
        // (sim.setClock), only as long as they need rather than a fixed moment.
        if (auto* paced = dynamic_cast<sys::PacedClock*>(&sys::clock())) {
            pacedBy_ = paced;
            paced->setPeer(&sim, [this] { return sim.doneOnTestClock(); }, [this] { return sim.nextSendOnTestClock(); });
        }
        testsupport::ScratchDir scratch;
        const std::string path = scratch / "cmddest.txt";
        std::ofstream(path, std::ios::binary) << routes;
        SystemSetup.CmdDestFile = path;
        ReadCommandDestinations();
    }
    // Device row `row` of the given type and unit address on its own slot.
    static void Device(int row, int16_t type, int16_t crs, int16_t slot) {
        auto& r = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
        r[kDevType] = type;
        r[kDevCrs] = crs;
        r[kDevSlot] = slot;
        if (row > SystemSetup.DeviceCount) SystemSetup.DeviceCount = static_cast<int16_t>(row);
    }
    // The console's lines (split at CR LF; a final empty piece dropped).
    std::vector<std::string> Lines() const {
        return SplitCrLfLines(console.Text());
    }
    static sim::UnitConfig Unit(int crs, std::array<int, 9> scanners = {}) {
        sim::UnitConfig c;
        c.address = crs;
        c.scanners = scanners;
        return c;
    }

private:
    sys::PacedClock* pacedBy_ = nullptr;
};

}  // namespace trelwin::testing_support
