#include "trelwin/displays/UDPSpeedDemoForm.h"

#include "platform/net/net.h"
#include "sim/unit/options.h"
#include "sim/unit/simulator.h"
#include "sim/unit/udp_data.h"
#include "trelwin/displays/displays_test_support.h"
#include "trelwin/link/console_flags.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "platform/system/events.h"
#include "trelwin/console/launchers.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace trelwin::testing_support {
namespace {

class UdpSpeedTest : public DisplaysFixture {
protected:
    void SetUp() override {
        DisplaysFixture::SetUp();
        DisplaysConfig.UdpPort = 0;          // the system picks
        DisplaysConfig.DisplayPeriodMs = 1;  // a refresh at every data datagram
        Device(1, kDeviceUdp, 111, 0);
        SystemSetup.DeviceIPAddress[1] = "127.0.0.1";
    }
    static bool Enabled(UDPSpeedDemoForm& w, int bank) {
        return w.findChild<QRadioButton*>(QString("optScanner_%1").arg(bank))->isEnabled();
    }
    static std::string Shown(UDPSpeedDemoForm& w, const char* name) {
        return w.findChild<QLabel*>(name)->text().toStdString();
    }
    sim::UdpDataSender sender;
};

TEST_F(UdpSpeedTest, DataIsShownAndLoggedAndAnEndDatagramStopsAndClosesTheWindow) {
    ConsoleFlags.AutoClose = true;
    sim::UdpDataSender stranger("127.0.0.2");
    ASSERT_TRUE(sender.ok() && stranger.ok());
    UDPSpeedDemoForm w;
    w.Form_Load();
    bool banks = false, otherNotShown = false;
    std::string first;
    Stages stages({{[&] { return w.BoundPort() != 0; },
                    [&] {
                        w.optLogDataToDisk_Click(0);  // logging on during the run
                        sender.send(w.BoundPort(), sim::MakeDataDatagram(250, 130, 1, 111, 14.0));
                    }},
                   {[&] { return !Shown(w, "PortData_0").empty(); },
                    [&] {
                        first = Shown(w, "PortData_0");
                        // Banks 2 and 3 become selectable for 130 channels.
                        w.optScanner_Click(1);
                        banks = Enabled(w, 1) && Enabled(w, 2) && !Enabled(w, 3);
                        sender.send(w.BoundPort(), sim::MakeDataDatagram(251, 16, 2, 111, 99.0));
                        stranger.send(w.BoundPort(), sim::MakeDataDatagram(250, 16, 3, 111, 55.0));
                        sender.send(w.BoundPort(), sim::Bytes{250, 19, 0});                 // short
                        sender.send(w.BoundPort(), sim::MakeDataDatagram(250, 2100, 4));    // over-long
                        sender.send(w.BoundPort(), sim::MakeDataDatagram(250, 130, 5, 111, 20.0));
                    }},
                   {[&] { return Shown(w, "PortData_0") != first; },
                    [&] {
                        otherNotShown = Shown(w, "PortData_0") == " 20.0650";
                        sender.send(w.BoundPort(), sim::MakeDataDatagram(100, 0));
                    }}});
    w.Form_Activate();
    EXPECT_TRUE(stages.done());
    EXPECT_EQ(first, " 14.0010");
    EXPECT_TRUE(banks);
    EXPECT_TRUE(otherNotShown);  // bank 2 of the second data datagram, not the 251's values
    EXPECT_TRUE(Launchers.DisplayDone);
    EXPECT_FALSE(w.LoopRunning());
    EXPECT_EQ(w.DatagramCount, 6);  // the stranger's is not counted
    EXPECT_EQ(w.RejectedCount, 1);
    EXPECT_EQ(w.DeviceDataCount[1], 2);
    EXPECT_NE(console.Text().find(" Datagram too long : 8424 bytes"), std::string::npos);
    EXPECT_NE(console.Text().find(" Short datagram : 3 bytes"), std::string::npos);
    // Records of the program's one layout: the two data datagrams and the 251.
    ASSERT_TRUE(FastLog.FastLogOpen);
    EXPECT_EQ(FastLog.FastLogRecordCount, 3);
    CloseFastLogFile();
    std::FILE* f = std::fopen(FastLogPath(FastLog.FastLogFileCounter).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<int> kinds;
    for (FastLogRecord r; ReadFastLogRecord(f, r);) {
        EXPECT_EQ(r.Flag, 1);
        EXPECT_EQ(r.Unit, UserInfo.UnitIndex);
        kinds.push_back(r.Packet[0]);
    }
    std::fclose(f);
    EXPECT_EQ(kinds, (std::vector<int>{250, 251, 250}));
}

TEST_F(UdpSpeedTest, StopAndStartBindAgainAndKeepTheDeviceCount) {
    UDPSpeedDemoForm w;
    w.Form_Load();
    int round = 0;
    Stages stages({{[&] { return w.BoundPort() != 0; },
                    [&] { sender.send(w.BoundPort(), sim::MakeDataDatagram(250, 16)); }},
                   {[&] { return w.DataDatagramCount == 1; }, [&] { w.Start_Stop_Toggle_Click(); }},
                   {[&] { return !w.LoopRunning(); },
                    [&] {
                        ++round;
                        QTimer::singleShot(0, [&] { w.Start_Stop_Toggle_Click(); });
                    }},
                   {[&] { return w.BoundPort() != 0 && w.LoopRunning(); },
                    [&] { sender.send(w.BoundPort(), sim::MakeDataDatagram(102, 0)); }}});
    w.Form_Activate();
    // The activation's run returned at STOP; the START run is still ours to wait for.
    for (int i = 0; i < 5000 && (!stages.done() || w.LoopRunning()); ++i) sys::waitWithEvents(1);
    EXPECT_TRUE(stages.done());
    EXPECT_FALSE(w.LoopRunning());
    EXPECT_EQ(round, 1);
    EXPECT_EQ(w.DataDatagramCount, 0);  // counted per acquisition
    EXPECT_EQ(w.DeviceDataCount[1], 1);  // over the window's life
    EXPECT_FALSE(Launchers.DisplayDone);
}

// The bench's unit, as scripts/run starts it, streams its ports on its own:
// the display shows a rate above zero and the unit's values.
TEST_F(UdpSpeedTest, TheBenchUnitsStreamShowsARate) {
    net::Socket probe = net::udpSocket();
    ASSERT_EQ(net::bind(probe, net::loopback(), 0), 0);
    const uint16_t port = net::localPort(probe);
    net::closesocket(probe);
    std::string error;
    const auto args = sim::ParseSimUnitArgs({"--bench", "--udp-data", std::to_string(port)}, error);
    ASSERT_TRUE(args) << error;
    sim::UnitSimulator unit;
    unit.addUnit(sim::UnitConfigs(*args).front());
    ASSERT_TRUE(unit.start()) << unit.error();
    DisplaysConfig.UdpPort = port;
    DisplaysConfig.DisplayPeriodMs = 200;
    UDPSpeedDemoForm w;
    w.Form_Load();
    auto* rate = w.findChild<QLineEdit*>("DataRate");
    ASSERT_NE(rate, nullptr);
    std::string shownRate, shownValue;
    Stages stages({{[&] { return rate->text() != "0" && !Shown(w, "PortData_0").empty(); },
                    [&] {
                        shownRate = rate->text().toStdString();
                        shownValue = Shown(w, "PortData_0");
                        w.Start_Stop_Toggle_Click();
                    }}});
    // Only ends a run that hangs: STOP pressed if no rate has come.
    QTimer::singleShot(60000, &w, [&] {
        if (!stages.done()) w.Start_Stop_Toggle_Click();
    });
    w.Form_Activate();
    ASSERT_TRUE(stages.done()) << "no rate shown";
    double hz = 0;
    const auto [end, ec] = std::from_chars(shownRate.data(), shownRate.data() + shownRate.size(), hz);
    EXPECT_TRUE(ec == std::errc() && end == shownRate.data() + shownRate.size()) << shownRate;
    EXPECT_GT(hz, 0.0) << shownRate;
    EXPECT_GT(w.DeviceDataCount[1], 0);
    // Port 101 of the bench unit reads about its offset, a little noise and a slow wave.
    EXPECT_NE(shownValue.find("0.00"), std::string::npos) << shownValue;
}

}  // namespace
}  // namespace trelwin::testing_support
