// The final test's software-trigger throughput test on the real clock while
// every core of the machine is busy: it measures the unit's rate, not the
// PC's load. Run alone (RUN_SERIAL): it loads every core on purpose.
#include "trelwin/production/Ostrel_Final_Test.h"

#include "platform/runtime/cnumbers.h"
#include "sim/unit/options.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "testing/busy_cores.h"
#include "trelwin/production/data_rates_test_support.h"

#include <atomic>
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

// On the units scripts/run starts (trelwin-sim-unit --bench), unit 111 under test.
TEST_F(ThroughputUnderLoad, EveryStepPassesWhileEveryCoreIsBusy) {
    std::string error;
    const auto bench = sim::ParseSimUnitArgs({"--bench"}, error);
    ASSERT_TRUE(bench) << error;
    Start(sim::UnitConfigs(*bench));
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    BusyCores busy;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Throughput_Test_soft_trig");
    EXPECT_GT(busy.stop(), 0u);
    const std::string t = w.Text1();
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kPassedColour) << t;
    std::ifstream in(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt", std::ios::binary);
    std::ostringstream record;
    record << in.rdbuf();
    EXPECT_NE(record.str().find(" Software Trigger Throughput Test  -- Passed \r\n"), std::string::npos) << record.str();
    // Each step measures the pace its SD2 asked of the unit (650 Hz: the
    // fastest it reads 32 ports), within the half percent a step may lose.
    const std::vector<double> pace = {10, 20, 50, 100, 200, 500, 1000, 1250, 1000};
    const std::vector<double> limit = {9.95, 19.85, 49.75, 99.5, 199.0, 498.0, 995.0, 647.0, 995.0};
    const std::vector<double> rates = Rates(t);
    ASSERT_EQ(rates.size(), pace.size()) << t;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        EXPECT_NEAR(rates[i], pace[i], pace[i] * 0.005) << i;
        EXPECT_GT(rates[i], limit[i]) << i;
    }
}

}  // namespace
}  // namespace trelwin
