#include "testing/reply_timeouts.h"
#include "trelwin/displays/ShowScanForm.h"

#include "platform/runtime/format.h"
#include "sim/unit/faults.h"
#include "trelwin/displays/displays_test_support.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/console/launchers.h"

#include <chrono>
#include <cmath>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace trelwin::testing_support {
namespace {

std::string Shown(QWidget& w, const char* name) {
    if (auto* l = w.findChild<QLabel*>(name)) return l->text().toStdString();
    if (auto* e = w.findChild<QLineEdit*>(name)) return e->text().toStdString();
    ADD_FAILURE() << "no control " << name;
    return {};
}

bool Enabled(QWidget& w, const std::string& name) {
    auto* c = w.findChild<QWidget*>(QString::fromStdString(name));
    return c && c->isEnabled();
}

// The scanner buttons shown as chosen.
std::vector<int> CheckedScanners(QWidget& w) {
    std::vector<int> out;
    for (int s = 0; s < 8; ++s)
        if (auto* b = w.findChild<QRadioButton*>(QString("optScanner_%1").arg(s)); b && b->isChecked()) out.push_back(s);
    return out;
}

class ShowScanTest : public DisplaysFixture {
protected:
    // Two units (rows 1 and 2, slots 1 and 2) whose scans hold
    // packetsPerScan frames (0: until AD0), paced in real time on a clock
    // that starts with the test, so that the units' clocks read 1 January
    // 2026 from midnight on; each takes readyMs to answer a readiness probe.
    void TwoUnits(int packetsPerScan, double rate = 2000, int readyMs = 0) {
        const auto start = std::chrono::steady_clock::now();
        sim::UnitConfig first = Unit(111, {0, 0, 16, 0, 0, 8}), second = Unit(112, {0, 4});
        if (readyMs > 0) first.replyDelayMs = second.replyDelayMs = {{"LA4", readyMs}};
        StartStreamingUnits({Streaming(first, rate, packetsPerScan), Streaming(second, rate, packetsPerScan)},
                            [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); });
        Device(1, kDeviceOstrel, 111, 1);
        Device(2, kDeviceOstrel, 112, 2);
    }
};

TEST_F(ShowScanTest, ScannersOfTheChosenUnitEnableTheirButtonsAndShowTheLowest) {
    TwoUnits(3);
    ShowScanForm w;
    w.Form_Load();
    w.Device_select_Click(0);
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(Enabled(w, "optScanner_" + std::to_string(s)), s == 1 || s == 4) << s;
    EXPECT_EQ(CheckedScanners(w), std::vector<int>{1});
    // Scanner 2 has 16 ports: its names, then blank labels up to 63.
    EXPECT_EQ(Shown(w, "PortId_0"), " 201");
    EXPECT_EQ(Shown(w, "PortId_15"), " 216");
    for (int j = 16; j < 64; ++j) EXPECT_EQ(Shown(w, ("PortId_" + std::to_string(j)).c_str()), "") << j;
    EXPECT_EQ(w.FirstPort, 1);
    EXPECT_EQ(w.LastPort, 16);
    EXPECT_EQ(Shown(w, "SSPortsInList"), " 24 ");
    EXPECT_EQ(Displays.ScanListLength[1], 24);
    EXPECT_EQ(Displays.ScannerPortTally[2], 16);
    EXPECT_EQ(Displays.ScannerPortTally[5], 8);
    EXPECT_EQ(Displays.ScannerPortTally[8 + 1], 4);
    // The unit of address 111 is the master copy.
    EXPECT_EQ(Displays.MasterScanListLength, 24);
    EXPECT_EQ(Displays.MasterScanList[17], 501);
    w.optScanner_Click(4);
    EXPECT_EQ(Shown(w, "PortId_7"), " 508");
    EXPECT_EQ(Shown(w, "PortId_8"), "");
    EXPECT_EQ(Commands(0, "OP5"), std::vector<std::string>{"OP5  111 1 ;"});
}

TEST_F(ShowScanTest, BadScanListCountsAndCodesIndexNothing) {
    StartStreamingUnits({Unit(111)});
    Device(1, kDeviceOstrel, 111, 1);
    // A count beyond the values carried, a NaN and a code of no scanner.
    const size_t before = sim.commandLog(0).size();
    sim.scriptReply(0, {sim::Action::send(sim::faults::LyingRowCount(sim::faults::ChannelCodes({101, NAN, 1250}), 900))});
    ShowScanForm w;
    w.Form_Load();
    w.Device_select_Click(0);
    EXPECT_EQ(Displays.ScanListLength[1], 3);
    EXPECT_EQ(w.PortIds[1][1], 101);
    EXPECT_EQ(w.PortIds[1][2], 0);
    EXPECT_EQ(w.PortIds[1][3], 0);
    EXPECT_EQ(Displays.ScannerPortTally[1], 1);
    EXPECT_EQ(w.LastPort, 1);
    EXPECT_NE(console.Text().find(" Bad scan list count from unit 111 : 900"), std::string::npos);
    // The scripted table answered the scan list's OP5.
    const auto log = sim.commandLog(0);
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log[before].rfind("OP5", 0), 0u) << log[before];
}

TEST_F(ShowScanTest, AutoCloseRunsOnePassThatEndsAfterBothUnitsEndReplies) {
    TwoUnits(3);
    ConsoleFlags.AutoClose = true;
    ShowScanForm w;
    w.Form_Load();
    w.Form_Activate();
    EXPECT_TRUE(Launchers.DisplayDone);
    EXPECT_FALSE(w.isVisible());
    for (int u = 0; u < 2; ++u) {
        EXPECT_EQ(Commands(u, "AD2"), std::vector<std::string>{"AD2  1   ;"}) << u;
        EXPECT_EQ(sim.framesSent(u), 3u);
    }
    const std::string trace = TraceText("pkttype.txt");
    EXPECT_EQ(trace.rfind("AD2 sent\r\n", 0), 0u) << trace;
    std::size_t data = 0, ends = 0;
    for (std::size_t at = 0; (at = trace.find("rcvd  250\r\n", at)) != std::string::npos; ++at) ++data;
    for (std::size_t at = 0; (at = trace.find("rcvd  102\r\n", at)) != std::string::npos; ++at) ++ends;
    EXPECT_EQ(data, 6u);
    EXPECT_EQ(ends, 2u);
    // The last packet of unit 111 shown: values of scanner 2, positions 1 to 16.
    EXPECT_EQ(Shown(w, "PortData_0"), " 0.2010 ");
    EXPECT_EQ(Shown(w, "PortData_15"), " 0.2160 ");
    EXPECT_EQ(Shown(w, "PortData_16"), "");
    EXPECT_EQ(Shown(w, "Text1").rfind("Pkt # =   3, Time Stamp: Yr  26,  Mo  1,  Day  1,  Hr ", 0), 0u);
    // After the run's set-up the lowest scanner alone is chosen, and the log
    // option keeps its own choice.
    EXPECT_EQ(CheckedScanners(w), std::vector<int>{1});
    EXPECT_NE(w.findChild<QRadioButton*>("optLogDataToDisk_1")->isChecked(),
              w.findChild<QRadioButton*>("optLogDataToDisk_0")->isChecked());
}

TEST_F(ShowScanTest, StopSendsAd0ToEachUnitAndEndsAfterTheirReplies) {
    TwoUnits(0, 500);  // streams until AD0
    ShowScanForm w;
    w.Form_Load();
    Stages stages({{[&] { return sim.framesSent(0) >= 5 && sim.framesSent(1) >= 5; },
                    [&] { w.findChild<QPushButton*>("Start_Stop_Toggle")->click(); }},
                   // START while the run is ending starts nothing.
                   {[] { return true; }, [&] { w.Start_Stop_Toggle_Click(); }}});
    w.Form_Activate();
    EXPECT_TRUE(stages.done());
    EXPECT_FALSE(w.LoopRunning());
    EXPECT_FALSE(Launchers.DisplayDone);
    EXPECT_TRUE(Enabled(w, "ExitShowScan"));
    EXPECT_EQ(w.findChild<QPushButton*>("Start_Stop_Toggle")->text().toStdString(), " START ");
    for (int u = 0; u < 2; ++u) {
        EXPECT_EQ(Commands(u, "AD0"), std::vector<std::string>{"AD0;"}) << u;
        EXPECT_EQ(Commands(u, "AD2").size(), 1u);
        EXPECT_FALSE(sim.state(u).scanning);
    }
    EXPECT_NE(TraceText("pkttype.txt").find("AD0 "), std::string::npos);
}

// Exit, offered again at the end of a stopped run, clicked while the run
// still resynchronises the units (their ready answers come slowly): the
// window hands back and goes once the run has returned.
// Exit, or the frame's close box, used while the run is ending (the button is
// offered again before the closing resynchronisation) is carried out once the
// run has returned, never lost.
class ShowScanLeaveWhileEnding : public ShowScanTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ShowScanLeaveWhileEnding, IsCarriedOutWhenTheRunHasReturned) {
    const bool closeBox = GetParam();
    TwoUnits(0, 500, 20);
    ShowScanForm w;
    w.Form_Load();
    bool clickedWhileRunning = false;
    Stages stages({{[&] { return sim.framesSent(0) >= 5 && sim.framesSent(1) >= 5; },
                    [&] { w.findChild<QPushButton*>("Start_Stop_Toggle")->click(); }},
                   {[&] { return Enabled(w, "ExitShowScan"); },
                    [&] {
                        clickedWhileRunning = w.LoopRunning();
                        if (closeBox) w.close();
                        else w.findChild<QPushButton*>("ExitShowScan")->click();
                    }}});
    w.Form_Activate();
    EXPECT_TRUE(stages.done());
    EXPECT_TRUE(clickedWhileRunning);
    EXPECT_FALSE(w.LoopRunning());
    EXPECT_TRUE(Launchers.DisplayDone);
    // The run's closing resynchronisation and then the exit's own.
    for (int u = 0; u < 2; ++u) EXPECT_EQ(Commands(u, "LA4").size(), 3u) << u;
}

INSTANTIATE_TEST_SUITE_P(ExitOrCloseBox, ShowScanLeaveWhileEnding, ::testing::Bool());

// STOP with a unit that fails it: the run ends after the bounded wait, and
// the console names what did not come and from which unit; the unit that
// answered in full is not named.
struct StopFault {
    const char* name;
    bool silent;  // answers nothing at all; else answers AD0 but never ends its pass
    std::vector<std::string> lines;
};

void PrintTo(const StopFault& f, std::ostream* os) { *os << f.name; }

class ShowScanStopFault : public ShowScanTest, public ::testing::WithParamInterface<StopFault> {};

TEST_P(ShowScanStopFault, EndsAfterTheBoundedWaitNamingWhatDidNotCome) {
    const StopFault f = GetParam();
    TwoUnits(0, 500);
    if (!f.silent) sim.changeConfig(1, [](sim::UnitConfig& c) { c.sendsEndReply = false; });
    // Short against the faulty unit, long enough that the unit that answers
    // is never taken for one that did not on a busy machine.
    DisplaysConfig.CloseWaitMs = ::testing_support::kShortReplyTimeoutMs;
    Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;  // the closing resynchronisation of the silent unit
    ShowScanForm w;
    w.Form_Load();
    Stages stages({{[&] { return sim.framesSent(1) >= 5; },
                    [&] {
                        if (f.silent) {
                            sim.setSilent(1, true);
                            sim.haltStream(1);
                        }
                        w.Start_Stop_Toggle_Click();
                    }}});
    w.Form_Activate();
    EXPECT_FALSE(w.LoopRunning());
    EXPECT_EQ(Commands(1, "AD0").size(), 1u);
    const std::string text = console.Text();
    for (const std::string& line : f.lines) EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << line << "\n" << text;
    std::size_t said = 0;
    for (const char* kind : {" No stop reply", " No end reply"})
        for (std::size_t at = 0; (at = text.find(kind, at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, f.lines.size()) << text;
    EXPECT_EQ(text.find("111"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ShowScanStopFault,
    ::testing::Values(StopFault{"Silent", true,
                                {" No stop reply (AD0) from unit 112", " No end reply of the scan pass (AD2) from unit 112"}},
                      StopFault{"NoPassEnd", false, {" No end reply of the scan pass (AD2) from unit 112"}}),
    [](const ::testing::TestParamInfo<StopFault>& info) { return std::string(info.param.name); });

// Exit after a wait on a silent unit was ended early (the load's scan-list
// query, ended by STOP): the unit is not waited for again beyond one closing
// bound of silence, nor are the pauses that let answering units settle made
// for it, so the window goes within one closing bound of the press; the
// console names the unit once. Pressed well after the unit went silent, the
// unit is not waited for at all, and the console says so, and since when.
class ShowScanExitAfterSilence : public ShowScanTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ShowScanExitAfterSilence, ReturnsWithinOneClosingBoundAndNamesTheUnitOnce) {
    const bool wellAfter = GetParam();
    sys::PacedClock clock;
    sys::ScopedClock scoped(clock);
    Start({Unit(111, {0, 64})}, kStreamRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    sim.setSilent(0, true);
    {
        const WaitDeadline stopped(300, " the load ended", "ended early");
        std::string cmd = "OP5 111 ;";
        SendSocketCmd(cmd, 1);
        EXPECT_THROW(GetSocketResponse(1), WaitTimedOut);
    }
    if (wellAfter) clock.advance(3);
    ShowScanForm w;
    const uint32_t pressed = clock.tickCount();
    w.ExitShowScan_Click();
    EXPECT_LE(clock.tickCount() - pressed, kClosingCommandMs) << console.Text();
    if (wellAfter) {
        EXPECT_LT(clock.tickCount() - pressed, kClosingCommandMs) << console.Text();
    }
    EXPECT_TRUE(Launchers.DisplayDone);
    // A probe sent without waiting may reach the unit a moment later.
    EXPECT_TRUE(sim.waitForCommands(0, 2, 10000));
    EXPECT_EQ(Commands(0, "LA4").size(), 1u);
    const std::string line = wellAfter ? " Resynchronisation after Exit: the unit was not waited for: silent since \"OP5 111 ;\" at "
                                       : " Resynchronisation after Exit: the unit did not answer (unit 111)\r\n";
    const std::string text = console.Text();
    EXPECT_NE(text.find(line), std::string::npos) << text;
    std::size_t named = 0;
    for (std::size_t at = 0; (at = text.find("(unit 111)\r\n", at)) != std::string::npos; ++at) ++named;
    EXPECT_EQ(named, 1u) << text;
}

INSTANTIATE_TEST_SUITE_P(SoonOrWellAfter, ShowScanExitAfterSilence, ::testing::Bool());

TEST_F(ShowScanTest, EveryPacketIsLoggedAsOneDataLogLine) {
    sys::PacedClock clock;
    sys::ScopedClock scoped(clock);
    clock.advance(5123.45);
    StopsSimulator stopsFirst{sim};
    StartStreamingUnits({Streaming(Unit(111, {0, 0, 16, 0, 0, 8}), 2000, 2), Unit(112, {0, 4})},
                        [&] { return clock.now(); });
    Device(1, kDeviceOstrel, 111, 1);
    Device(2, kDevice5238Fiu, 112, 2);  // listed, not acquiring
    ConsoleFlags.AutoClose = true;
    Dispatcher.ShowScanTsLog = true;
    TextLogs.DataLog = std::make_shared<TextLogFile>();
    TextLogs.DataLog->FileName(scratch / "data.csv");
    TextLogs.LogEnabled = true;
    ShowScanForm w;
    w.Form_Load();
    w.Form_Activate();
    TextLogs.DataLog->CloseFile();
    std::ifstream in(scratch / "data.csv", std::ios::binary);
    std::string first;
    std::getline(in, first);
    std::string values;
    for (int p = 1; p <= 24; ++p) values += ", " + rt::Format((p <= 16 ? 200 + p : 500 + p - 16) / 1000.0, "###0.0000") + " ";
    // Field 3 is the counter when the record was written, field 15 the
    // milliseconds of the unit's stamp.
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t comma = first.find(',', at);
        fields.push_back(first.substr(at, comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    ASSERT_EQ(fields.size(), 15u + 24u);
    EXPECT_EQ(fields[2].substr(0, 4), " 512");
    EXPECT_EQ(fields[14].front(), ' ');
    fields[2] = fields[14] = "";
    std::string rest;
    for (const auto& f : fields) rest += f + ",";
    EXPECT_EQ(rest, "01-01-2026,13:25:23,, 250 , 10 , 24 , 111 , 1 , 26 , 1 , 1 , 1 , 25 , 23 ,," + values.substr(1) + "\r,");
    std::size_t lines = 1;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, 2u);  // the two data packets; replies are not data
    // The time-stamp file: one line per data packet of the unit.
    EXPECT_EQ(TraceText("time-stamp-log.txt").substr(0, 23), "111,250,26,1,1,1,25,23,");
    EXPECT_TRUE(Commands(1, "AD2").empty());
}

TEST(ShowScanRecord, FieldsOfADataLogRecord) {
    sys::DrivenClock clock;
    sys::ScopedClock scoped(clock);
    Packets.reset();
    auto& h = Packets.Header;
    h[1] = 250, h[10] = 0, h[8] = 2, h[9] = 111, h[7] = 7, h[13] = 26, h[14] = 1, h[15] = 2, h[16] = 3, h[17] = 4,
    h[18] = 5, h[19] = 600;
    Packets.PacketData[1] = 1.5f;
    Packets.PacketData[2] = 0;
    Packets.ValueCount = 2;
    const auto f = ShowScanForm::DataLogFields(5123.45f);
    std::string line;
    for (const auto& x : f) line += (line.empty() ? "" : ",") + x;
    // A zero shows no digit under " ##### ": two blanks.
    EXPECT_EQ(line, "01-01-2026,12:00:00, 5123.45, 250 ,  , 2 , 111 , 7 , 26 , 1 , 2 , 3 , 4 , 5 , 600 , 1.5000 , 0.0000 ");
}

TEST_F(ShowScanTest, TraceFilesThatCannotBeOpenedAreTolerated) {
    TwoUnits(1);
    ConsoleFlags.AutoClose = true;
    std::ofstream(scratch / "blocker") << "a file where the folder should be";
    DisplaysConfig.TraceFolder = scratch / "blocker";
    ShowScanForm w;
    w.Form_Load();
    w.Form_Activate();
    EXPECT_TRUE(Launchers.DisplayDone);
    EXPECT_NE(console.Text().find(" Cannot open the packet trace in "), std::string::npos);
}

TEST_F(ShowScanTest, UnitChoiceSendsPc4OnlyForAChangedUnit) {
    TwoUnits(1);
    ShowScanForm w;
    w.Form_Load();
    w.UnitOfMeasure_Click(1);  // psi, the unit in force
    EXPECT_TRUE(Commands(0, "PC4").empty());
    w.UnitOfMeasure_Click(3);
    EXPECT_EQ(Commands(0, "PC4"), std::vector<std::string>{"PC4 1  3 ;"});
    EXPECT_EQ(Commands(1, "PC4"), std::vector<std::string>{"PC4 1  3 ;"});
    EXPECT_EQ(UserInfo.UnitIndex, 3);
}

}  // namespace
}  // namespace trelwin::testing_support
