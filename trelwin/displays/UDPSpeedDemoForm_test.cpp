#include "trelwin/displays/UDPSpeedDemoForm.h"

#include "platform/net/net.h"
#include "sim/unit/options.h"
#include "sim/unit/simulator.h"
#include "sim/unit/udp_data.h"
#include "trelwin/displays/displays_test_support.h"
#include "trelwin/link/console_flags.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/system/events.h"
#include "trelwin/console/launchers.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

namespace trelwin::testing_support {
namespace {

// A datagram not taken by then is sent again (it was lost on loopback).
constexpr auto kResendAfter = std::chrono::seconds(5);
// Only ends a run that hangs.
constexpr auto kHangBound = std::chrono::seconds(60);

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
    // Datagrams go one at a time, each once the window has taken the one
    // before, and each again should it not be taken within a while: loopback
    // may drop a datagram on a busy machine, and nothing else would send it.
    // A data datagram whose values are to be shown goes once the display
    // period has passed (TimerTick): one taken within the period is counted,
    // not shown, until the next data datagram comes.
    const auto taken = [&w] { return w.DatagramCount + w.RejectedCount; };
    std::vector<Stages::Stage> script;
    int expected = 0;
    auto send = [&](sim::UdpDataSender& from, sim::Bytes datagram, std::function<bool()> when = {},
                    std::function<void()> before = {}) {
        const int after = expected++;
        auto lastSent = std::make_shared<std::chrono::steady_clock::time_point>();
        // The datagram before has been taken (and what this one waits for holds).
        script.push_back({[&taken, after, when] { return taken() == after && (!when || when()); },
                          [&from, datagram, before, lastSent, &w] {
                              if (before) before();
                              *lastSent = std::chrono::steady_clock::now();
                              from.send(w.BoundPort(), datagram);
                          }});
        // Taken; sent again after a while without it.
        script.push_back({[&from, datagram, lastSent, &taken, after, &w] {
                              if (taken() > after) return true;
                              if (std::chrono::steady_clock::now() - *lastSent > kResendAfter) {
                                  *lastSent = std::chrono::steady_clock::now();
                                  from.send(w.BoundPort(), datagram);
                              }
                              return false;
                          },
                          {}});
    };
    const auto tick = [&w] { return w.BoundPort() != 0 && w.TimerTick; };
    // Logging goes on during the run.
    send(sender, sim::MakeDataDatagram(250, 130, 1, 111, 14.0), tick, [&w] { w.optLogDataToDisk_Click(0); });
    // Shown: banks 2 and 3 become selectable for 130 channels.
    send(sender, sim::MakeDataDatagram(251, 16, 2, 111, 99.0), [&w] { return !Shown(w, "PortData_0").empty(); },
         [&] {
             first = Shown(w, "PortData_0");
             w.optScanner_Click(1);
             banks = Enabled(w, 1) && Enabled(w, 2) && !Enabled(w, 3);
         });
    send(stranger, sim::MakeDataDatagram(250, 16, 3, 111, 55.0));
    send(sender, sim::Bytes{250, 19, 0});               // short
    send(sender, sim::MakeDataDatagram(250, 2100, 4));  // over-long
    send(sender, sim::MakeDataDatagram(250, 130, 5, 111, 20.0), tick);
    send(sender, sim::MakeDataDatagram(100, 0), [&] { return Shown(w, "PortData_0") != first; },
         [&] { otherNotShown = Shown(w, "PortData_0") == " 20.0650"; });
    Stages stages(script);
    // Only ends a run that hangs, with what it waited for.
    std::string hung;
    QTimer::singleShot(kHangBound, &w, [&] {
        if (!w.LoopRunning()) return;
        hung = "at step " + std::to_string(stages.at()) + " of " + std::to_string(script.size()) + ", " +
               std::to_string(taken()) + " datagrams taken";
        w.Start_Stop_Toggle_Click();
    });
    w.Form_Activate();
    ASSERT_TRUE(hung.empty()) << "hung: " << hung;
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

// How the operator ends a run.
enum class OperatorEnd { WindowStop, CloseBox, MainStop };

struct StopCase {
    const char* name;
    OperatorEnd end;
    bool dataFirst;  // a data datagram came before the end datagram was lost
};

class UdpSpeedStop : public UdpSpeedTest, public ::testing::WithParamInterface<StopCase> {};

// The unit's end datagram is lost (or it never sends one): the window waits
// for datagrams as long as it runs, and the operator's STOP, its close box or
// the main window's Stop ends the run: its port is closed and the window
// offers what follows.
TEST_P(UdpSpeedStop, TheOperatorEndsARunWhoseEndDatagramWasLost) {
    const StopCase c = GetParam();
    UDPSpeedDemoForm w;
    w.Form_Load();
    auto press = [&w, c] {
        switch (c.end) {
            case OperatorEnd::WindowStop: w.Start_Stop_Toggle_Click(); break;
            case OperatorEnd::CloseBox: w.close(); break;
            case OperatorEnd::MainStop: RequestStop(); break;
        }
    };
    std::vector<Stages::Stage> script;
    if (c.dataFirst) {
        script.push_back({[&w] { return w.BoundPort() != 0; },
                          [this, &w] { sender.send(w.BoundPort(), sim::MakeDataDatagram(250, 16)); }});
        script.push_back({[&w] { return w.DataDatagramCount == 1; }, press});
    } else {
        script.push_back({[&w] { return w.BoundPort() != 0; }, press});
    }
    Stages stages(script);
    // Only ends a run that the press did not end.
    bool hung = false;
    QTimer::singleShot(kHangBound, &w, [&] {
        if (!w.LoopRunning()) return;
        hung = true;
        w.StopRequested = true;
        RequestStop();
    });
    w.Form_Activate();
    ClearWaitRequests();
    ASSERT_FALSE(hung) << "hung: " << c.name << " did not end the run";
    EXPECT_TRUE(stages.done());
    EXPECT_FALSE(w.LoopRunning());
    EXPECT_EQ(w.BoundPort(), 0) << "the port is still listened on";
    EXPECT_EQ(w.DataDatagramCount, c.dataFirst ? 1 : 0);
    if (c.end == OperatorEnd::WindowStop) {
        EXPECT_EQ(w.findChild<QPushButton*>("Start_Stop_Toggle")->text().trimmed().toStdString(), "START");
        EXPECT_TRUE(w.findChild<QPushButton*>("ExitSpeedDemo")->isEnabled());
    }
    if (c.end == OperatorEnd::CloseBox) {
        EXPECT_TRUE(Launchers.DisplayDone);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, UdpSpeedStop,
                         ::testing::Values(StopCase{"STOP", OperatorEnd::WindowStop, true},
                                           StopCase{"STOP before any datagram", OperatorEnd::WindowStop, false},
                                           StopCase{"the close box", OperatorEnd::CloseBox, true},
                                           StopCase{"the main window's Stop", OperatorEnd::MainStop, true},
                                           StopCase{"the main window's Stop before any datagram",
                                                    OperatorEnd::MainStop, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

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
