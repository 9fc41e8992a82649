#pragma once
// The final test's trigger throughput check against a unit that sends the
// frames its last SD2 asked for, on the test's paced clock: the fixture of
// its tests and what they judge a step by.
#include "testing/reply_timeouts.h"
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/reply_loop.h"
#include "trelwin/production/throughput.h"
#include "trelwin/link/arrivals.h"

#include "platform/runtime/strings.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "platform/runtime/cnumbers.h"
#include "trelwin/production/data_rates_test_support.h"
#include "trelwin/production/production_test_support.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace trelwin::throughputtest {

using namespace testing_support;
namespace fs = std::filesystem;

// On the test's clock the watch looks just before each frame the unit
// sends and at the moment it comes: every step is timed to within a
// thousandth of its rate at its first try, and judged there, at every pace
// (1000 Hz included), unless a test holds the PC up on purpose.
inline void ExpectJudgedAtTheFirstTry(const std::vector<ThroughputStep>& steps, std::size_t from = 0) {
    for (std::size_t i = from; i < steps.size(); ++i) {
        const ThroughputStep& s = steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i + 1 << ", " << s.nominal << " Hz");
        EXPECT_EQ(s.tries, 1);
        EXPECT_EQ(s.kept, 1);
        EXPECT_NE(s.verdict, StepVerdict::NotJudged);
        EXPECT_TRUE(TimedTightly(s.slowest, s.fastest, s.rate)) << s.slowest << " to " << s.fastest;
    }
}

class Throughput_ : public productiontest::FinalTestUnit_ {
protected:
    void SetUp() override {
        SetUpUnits();
        FindDefaultUnit();
        fs::create_directories(UnitDir());
        SystemSetup.MasterCrs = 111;
        ScanMirror.ScannerTable[2] = 16;
        ScanMirror.ScannerTable[5] = 16;
    }
    // The simulated unit paces its streams on the test's clock; a faulty one
    // ends a stream after `framesBeforeEnd` frames.
    void StartUnit(int framesBeforeEnd = -1, double triggerHz = 20.0,
                   const std::function<void(sim::UnitConfig&)>& more = {}) {
        sim::UnitConfig c = Unit(111, {0, 0, 32, 0, 0, 32});
        c.framesBeforeEnd = framesBeforeEnd;
        c.hardwareTriggerHz = triggerHz;
        if (more) more(c);
        StartDefaultUnit({c});
    }
    void TearDown() override {
        TearDownUnits();
        sys::setClock(nullptr);
    }
};

// How often `part` stands in `text`.
inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace trelwin::throughputtest
