// The final test's software-trigger throughput test on the real clock while
// every core of the machine is busy: it measures the rate at which the
// unit's data reaches the PC, not the PC's load. Run alone (RUN_SERIAL): it
// loads every core on purpose.
#include "trelwin/production/Ostrel_Final_Test.h"

#include "platform/runtime/cnumbers.h"
#include "sim/unit/options.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "testing/busy_cores.h"
#include "trelwin/production/data_rates_test_support.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

using ::testing_support::BusyCores;

class ThroughputUnderLoad : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        Discovery.reset();
        UnitConnection.reset();
        SystemSetup.ZFTPath = scratch_ / "zft/";
        UnitConnection.QueryConnectIndex = 2;
        Discovery.QueryResponseCount = 2;
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Discovery.QueryIP[2] = "127.0.0.1";
        Discovery.QuerySerial[2] = 37;
        fs::create_directories(scratch_ / "zft/Ostrel/Sn0037");
        SystemSetup.MasterCrs = 111;
        ScanMirror.ScannerTable[1] = 64;
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        Discovery.reset();
        UnitConnection.reset();
    }
    testsupport::ScratchDir scratch_;
};

// On the units scripts/run starts (trelwin-sim-unit --bench), unit 111 under
// test: every step passes at the pace its SD2 asked for; and a unit whose
// data comes a percent slower than it scans it, its stamps as scanned,
// fails every step whose bound is within that percent, with the rate its
// data came at.
TEST_F(ThroughputUnderLoad, EveryStepIsJudgedByItsDataWhileEveryCoreIsBusy) {
    std::string error;
    const auto bench = sim::ParseSimUnitArgs({"--bench"}, error);
    ASSERT_TRUE(bench) << error;
    Start(sim::UnitConfigs(*bench));
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    for (const double slow : {0.0, 0.01}) {
        SCOPED_TRACE(slow);
        sim.changeConfig(0, [slow](sim::UnitConfig& u) { u.deliverySlowBy = slow; });
        BusyCores busy;
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Throughput_Test_soft_trig");
        EXPECT_GT(busy.stop(), 0u);
        const std::string t = w.Text1();
        std::ifstream in(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt", std::ios::binary);
        std::ostringstream record;
        record << in.rdbuf();
        const std::vector<std::string> lines = RateLines(t);
        const std::vector<double> rates = Rates(t);
        for (const std::string& l : lines) std::printf("%s\n", l.c_str());
        ASSERT_EQ(rates.size(), kStepPace.size()) << t;
        bool allPass = true;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            // Within the half percent a step may lose.
            const double came = kStepPace[i] / (1 + slow);
            EXPECT_NEAR(rates[i], came, came * 0.005) << i;
            const bool fails = came <= kStepLimit[i];
            allPass = allPass && !fails;
            EXPECT_EQ(lines[i].find("FAILED") != std::string::npos, fails) << lines[i];
        }
        EXPECT_EQ(w.ResultColour("Soft_trig_results"), allPass ? kPassedColour : kFailedColour) << t;
        EXPECT_NE(record.str().rfind(allPass ? " Software Trigger Throughput Test  -- Passed \r\n"
                                             : " Software Trigger Throughput Test  ************ FAILED *********** \r\n"),
                  std::string::npos)
            << record.str();
    }
}

}  // namespace
}  // namespace trelwin
