// The final test's trigger throughput tests against a unit that sends the
// frames its last SD2 asked for: the nine steps' record table, the strict
// limits, the scan list of the lowest scanner and a stream cut short.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/throughput.h"

#include "platform/runtime/strings.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"

#include <QPushButton>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

TEST(PacketRate, EqualToTheLimitFailsAndNoElapsedTimeCountsAsOneSecond) {
    PacketRateRun run;
    run.completed = run.reachedStart = run.reachedEnd = true;
    run.startTime = 1.0f;
    run.endTime = 2.0f;
    EXPECT_FLOAT_EQ(PacketRate(run, 10, 1005), 995.0f);
    EXPECT_FALSE(RatePasses(run, PacketRate(run, 10, 1005), 995.0f));
    EXPECT_TRUE(RatePasses(run, PacketRate(run, 10, 1006), 995.0f));
    run.endTime = 1.0f;
    EXPECT_FLOAT_EQ(PacketRate(run, 10, 110), 100.0f);
    run.reachedEnd = false;  // the end packet came first
    EXPECT_FALSE(RatePasses(run, 1e6f, 9.95f));
}

class Throughput_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        Discovery.reset();
        UnitConnection.reset();
        SystemSetup.ZFTPath = scratch_ / "zft/";
        UnitConnection.QueryConnectIndex = 2;
        // Entry 2 is the default unit's: the address of slot 1.
        Discovery.QueryResponseCount = 2;
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Discovery.QueryIP[2] = "127.0.0.1";
        Discovery.QuerySerial[2] = 37;
        fs::create_directories(scratch_ / "zft/Ostrel/Sn0037");
        Start({Unit(111, {0, 0, 16, 0, 0, 16})});
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
        SystemSetup.MasterCrs = 111;
        ScanMirror.ScannerTable[2] = 16;
        ScanMirror.ScannerTable[5] = 16;
        auto frames = frames_;
        auto cut = cut_;
        auto version = version_;
        sim.setResponder([frames, cut, version](const std::string& c) -> std::optional<sim::Bytes> {
            if (c.rfind("LA4", 0) == 0 && !version->empty())
                return sim::MakeTextReply(sim::kTypeText, 0, "VERSION  " + *version);
            if (c.rfind("SD2", 0) == 0) {
                std::string rest = c;
                std::vector<std::string> words;
                std::istringstream in(rest);
                for (std::string w; in >> w;) words.push_back(w);
                *frames = words.size() > 5 ? std::stoi(words[5]) : 0;
            }
            if (c.rfind("AD2", 0) != 0) return std::nullopt;
            sim::Bytes out;
            sim::DataHeader h;
            h.status = 250;
            h.kind = 10;
            const int n = *frames == *cut ? *frames - 100 : *frames;
            for (int f = 0; f < n; ++f) {
                const auto b = sim::MakeDataPacket(h, {1.0});
                out.insert(out.end(), b.begin(), b.end());
            }
            const auto end = sim::MakeTextReply(sim::kTypeComplete, 0, "", 102);
            out.insert(out.end(), end.begin(), end.end());
            return out;
        });
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        Discovery.reset();
        UnitConnection.reset();
        sys::setClock(nullptr);
    }
    std::string Record() const {
        std::ifstream in(scratch_ / "zft/Ostrel/Sn0037/FT0037.txt", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::shared_ptr<int> frames_ = std::make_shared<int>(0);
    std::shared_ptr<int> cut_ = std::make_shared<int>(-1);
    std::shared_ptr<std::string> version_ = std::make_shared<std::string>();
    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(Throughput_, NineStepsWithTheirRecordTable) {
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Throughput_Test_soft_trig");
    const std::string r = Record();
    EXPECT_NE(r.find(" Software Trigger Throughput Test  -- Passed \r\n     Nominal Speed    10 Hz  Actual Speed "),
              std::string::npos)
        << r << w.Text1();
    for (const char* nominal : {"   20 Hz ", "   50 Hz ", "  100 Hz ", "  200 Hz ", "  500 Hz ", " 1000 Hz ", "  650 Hz "})
        EXPECT_NE(r.find(std::string("     Nominal Speed ") + nominal + " Actual Speed "), std::string::npos) << nominal;
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kPassedColour) << w.Text1();
    const std::string t = w.Text1();
    EXPECT_EQ(t.rfind(" scan list command : SD3  111 4 201-216;\r\n", 0), 0u) << t;
    EXPECT_NE(t.find(" SD3 command : SD3  111 4 201-232;\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" Testing 10 Hz - start of test,  SD2 command : SD2  111 4   1  0  200  100 free pam 3 ;\r\n"),
              std::string::npos)
        << t;
    EXPECT_TRUE(w.Button("Throughput_Test_soft_trig")->isEnabled());
}

TEST_F(Throughput_, AStepCutShortFails) {
    *cut_ = 4500;  // the 650 Hz step
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Throughput_Test_soft_trig");
    EXPECT_EQ(w.ResultColour("Soft_trig_results"), kFailedColour);
    EXPECT_NE(Record().find(" Software Trigger Throughput Test  ************ FAILED *********** \r\n"), std::string::npos);
    EXPECT_NE(Record().find("  650 Hz  Actual Speed "), std::string::npos);
    EXPECT_NE(w.Text1().find(" (too few packets)"), std::string::npos) << w.Text1();
}

TEST_F(Throughput_, ThermalUpdateFollowsTheFirmwareVersionAndFactoryMode) {
    struct Case {
        const char* version;
        bool factory;
        const char* sd5;  // nullptr: none sent
    } cases[] = {{"2.14", false, nullptr}, {"2.15", false, "SD5  111 -1  5000 ;"}, {"2.15", true, "SD5  111 -1  2 ;"}};
    SystemSetup.LowThermUpdate = 5000;
    for (const Case& c : cases) {
        *version_ = c.version;
        Startup.FactoryMode = c.factory;
        const size_t before = sim.commandLog(0).size();
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Hard_Trig_Test");
        auto log = sim.commandLog(0);
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
        const bool anySd5 = std::any_of(log.begin(), log.end(), [](const std::string& s) { return s.rfind("SD5", 0) == 0; });
        if (c.sd5) EXPECT_NE(std::find(log.begin(), log.end(), std::string(c.sd5)), log.end()) << c.version << c.factory;
        else EXPECT_FALSE(anySd5) << c.version;
    }
    Startup.FactoryMode = false;
}

TEST_F(Throughput_, HardwareTriggerPassesAndFailsWhenCutShort) {
    {
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Hard_Trig_Test");
        EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kPassedColour) << w.Text1();
        EXPECT_NE(Record().find(" Hardware Trigger Test  -- Passed \r\n"), std::string::npos);
    }
    *cut_ = 400;
    Ostrel_Final_Test w;
    w.Activate();
    w.Click("Hard_Trig_Test");
    EXPECT_EQ(w.ResultColour("Hard_Trig_Results"), kFailedColour) << w.Text1();
    EXPECT_NE(Record().find(" Hardware Trigger Test  ************ FAILED *********** \r\n"), std::string::npos);
}

}  // namespace
}  // namespace trelwin
