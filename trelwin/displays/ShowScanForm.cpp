#include "trelwin/displays/ShowScanForm.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"
#include "trelwin/console/launchers.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>
#include "platform/ui/latin1.h"
#include "trelwin/displays/scan_grid.h"

namespace trelwin {

using rt::Format;
using rt::NumText;

namespace {

using ui::Q;
using ui::S;

const char* const kUnits[13] = {"User", "psi",  "inH2O", "Pa",  "kG/m2", "G/cm2", "ATM",
                                "mmHg", "mmH2O", "bar",  "kPa", "mBar",  "PSF"};

// The connection a unit's replies come on, as the acquisition loop reads them.
int16_t ReplySlot(int16_t row) { return SystemSetup.Gpib488Only ? int16_t{1} : RowSlot(row); }

// The units that owe a reply, for the console: "unit 112", "units 111, 112",
// and where fewer replies are owed than there are units behind a connection,
// "1 of units 111, 115" (its replies do not say which unit sent them).
std::string UnitsOwing(const std::map<int16_t, int>& owed) {
    auto listed = [](const std::vector<std::string>& units) {
        std::string text;
        for (const std::string& u : units) text += (text.empty() ? "" : ", ") + u;
        return text;
    };
    std::vector<std::string> whole, parts;
    for (const auto& [slot, count] : owed) {
        if (count <= 0) continue;
        std::vector<std::string> units;
        for (int16_t d : StreamingRows())
            if (ReplySlot(d) == slot)
                units.push_back(rt::Trim(NumText(SystemSetup.DeviceTable[static_cast<std::size_t>(d)][kDevCrs])));
        if (static_cast<std::size_t>(count) >= units.size()) whole.insert(whole.end(), units.begin(), units.end());
        else parts.push_back(rt::Trim(NumText(count)) + " of units " + listed(units));
    }
    if (!whole.empty()) parts.insert(parts.begin(), (whole.size() == 1 ? "unit " : "units ") + listed(whole));
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
}

// A header field as a whole number for a text (NaN and out-of-range values give 0).
long Whole(float v) { return std::isfinite(v) && std::fabs(v) < 1e9f ? std::lround(v) : 0; }

// The values a decoded data packet carries, bounded by what was decoded.
int ValuesCarried() {
    const float n = Packets.Header[8];
    if (!std::isfinite(n) || n < 0) return 0;
    return std::min(static_cast<int>(n), Packets.ValueCount);
}

}  // namespace

ShowScanForm::ShowScanForm(QWidget* parent)
    : ScanGridWindow("Device_select", "ExitShowScan", "Exit Data Display", parent) {
    setObjectName("ShowScanForm");
    setWindowTitle(" Display Data  (Acquire data from all scanners, display data from  one scanner)");
    auto* side = static_cast<QVBoxLayout*>(Side_->layout());
    auto add = [&](QWidget* w, const char* name) {
        w->setObjectName(name);
        side->insertWidget(side->count() - 3, w);
    };
    auto* l1 = new QLabel(" Scan List", Side_);
    add(l1, "Label1");
    CurScanList_ = new QLineEdit("  1", Side_);
    add(CurScanList_, "CurScanList");
    auto* l2 = new QLabel("# Ports in scan", Side_);
    add(l2, "Label2");
    SSPortsInList_ = new QLineEdit(" 32", Side_);
    add(SSPortsInList_, "SSPortsInList");
    auto* l3 = new QLabel("Units", Side_);
    add(l3, "Label3");
    UnitOfMeasure_ = new QComboBox(Side_);
    add(UnitOfMeasure_, "UnitOfMeasure");
    auto* frame = new QGroupBox("Px or Tx display", Side_);
    PxorTx_ = frame;
    add(frame, "PxorTx");
    auto* fl = new QHBoxLayout(frame);
    for (int i = 0; i < 2; ++i) {
        Option3_[static_cast<std::size_t>(i)] = new QRadioButton(i == 0 ? "Px" : "Tx", frame);
        Option3_[static_cast<std::size_t>(i)]->setObjectName(QString("Option3_%1").arg(i));
        fl->addWidget(Option3_[static_cast<std::size_t>(i)]);
        connect(Option3_[static_cast<std::size_t>(i)], &QRadioButton::clicked, this, [this, i] { Option3_Click(i); });
    }
    Text1_ = new QLineEdit("Text1", this);
    Text1_->setObjectName("Text1");
    // Under the grid, and wide enough for the longest packet number and time
    // stamp a run shows: a longer line scrolls the box and loses its start.
    Text1_->setMinimumWidth(Text1_->fontMetrics().horizontalAdvance(
                                "Pkt # =   9999999, Time Stamp: Yr  2026,  Mo  12,  Day  31,  Hr  23,  Min  59,  "
                                "Sec  59,  Msec  999") +
                            16);
    static_cast<QBoxLayout*>(layout()->itemAt(layout()->count() - 1)->layout())->addWidget(Text1_);

    connect(DeviceList_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!handling_ && row >= 0) RunGuarded([&] { Device_select_Click(row); });
    });
    connect(UnitOfMeasure_, &QComboBox::activated, this,
            [this](int i) { RunGuarded([&] { UnitOfMeasure_Click(i); }); });
    for (int i = 0; i < 2; ++i)
        connect(optLogDataToDisk_[static_cast<std::size_t>(i)], &QRadioButton::clicked, this,
                [this, i] { RunGuarded([&] { optLogDataToDisk_Click(i); }); });
    connect(Start_Stop_Toggle_, &QPushButton::clicked, this, [this] {
        if (!starting_) return Start_Stop_Toggle_Click();
        // Pressed before the window has started its run (its load and set-up
        // still under way): STOP is the operator's answer that no run starts,
        // a second press takes it back.
        stopAskedEarly_ = !stopAskedEarly_;
        Start_Stop_Toggle_->setText(stopAskedEarly_ ? " START " : " STOP ");
        if (stopAskedEarly_) Exit_->setEnabled(true);
    });
    connect(Exit_, &QPushButton::clicked, this, [this] { ExitShowScan_Click(); });
}

void ShowScanForm::Form_Load() {
    CurScanList_->setText(Q(NumText(1) + "  "));
    handling_ = true;
    FillDeviceList();
    handling_ = false;
    DeviceList_->setEnabled(true);
    Yield(2);
    GetScanPorts(1, 8, true);
    Running = true;
    ScanSetupPending = true;
    SelectLogOption(TextLogs.LogEnabled);
    optLogDataToDisk_Click(TextLogs.LogEnabled ? 0 : 1);
    SSPortsInList_->setText(Q(NumText(Displays.ScanListLength[1]) + " "));
    FirstPort = 1;
    LastPort = 0;
}

void ShowScanForm::showEvent(QShowEvent* e) {
    // Activation starts the display once the window is up, from the event loop.
    const auto load = [this] {
        // STOP pressed while the load's queries wait on a unit (a silent
        // one holds them for as long as the reply time-out lets it) ends
        // that wait at once; the window then goes on as after its load
        // and, the STOP kept, starts no run.
        bool loaded = false;
        {
            const EndWaitWhen pressed([this] { return stopAskedEarly_ || closing_; });
            loaded = RunGuarded([&] { Form_Load(); });
        }
        // A load ended otherwise (the window closed, the program ending) starts nothing.
        return loaded || (stopAskedEarly_ && !closing_ && !EndIsRequested());
    };
    OnFirstShow(e, load, [this] { Form_Activate(); });
}

void ShowScanForm::Form_Activate() {
    activated_ = true;
    // A unit query of the set-up (a unit of measure) is ended by a STOP as
    // the load's are.
    bool ok = false;
    {
        const EndWaitWhen pressed([this] { return stopAskedEarly_ || closing_; });
        ok = RunGuarded([&] {
            handling_ = true;
            UnitOfMeasure_->clear();
            for (const char* u : kUnits) UnitOfMeasure_->addItem(u);
            handling_ = false;
            UnitOfMeasure_->setEnabled(true);
            int u = UserInfo.UnitIndex;
            if (u < 0 || u > 12) u = 1;  // the list has no such entry: psi
            UserInfo.UnitIndex = 1;
            UnitOfMeasure_->setCurrentIndex(u);
            UnitOfMeasure_Click(u);
            ShowPx = true;
            PxorTx_->setVisible(Startup.FactoryMode);
            for (auto* b : Option3_) {
                b->setVisible(Startup.FactoryMode);
                b->setEnabled(Startup.FactoryMode);
            }
            if (Startup.FactoryMode) Option3_[0]->setChecked(true);
            SelectLogOption(TextLogs.LogEnabled);
            optLogDataToDisk_Click(TextLogs.LogEnabled ? 0 : 1);
            UnitOfMeasure_->setEnabled(false);
            Start_Stop_Toggle_->setText(" START ");
            Stopped = true;
            Start_Stop_Toggle_->setEnabled(true);
            DeviceList_->setEnabled(false);
            if (DeviceList_->count() > 0) {
                handling_ = true;
                DeviceList_->setCurrentRow(0);
                handling_ = false;
                Device_select_Click(0);
            }
            Yield(2);
        });
    }
    starting_ = false;
    // STOP, Exit or the close box used since the window first showed starts
    // no run: the operator has already asked to stop.
    if (!ok || stopAskedEarly_ || closing_ || EndIsRequested()) {
        ShowStopped();
        return;
    }
    Start_Stop_Toggle_Click();
}

void ShowScanForm::Device_select_Click(int listIndex) {
    ChooseUnit(listIndex);
    if (SelectedDeviceRow >= 1 && SelectedDeviceRow < kScanListRows)
        SSPortsInList_->setText(Q(NumText(Displays.ScanListLength[static_cast<std::size_t>(SelectedDeviceRow)]) + " "));
    Yield();
    VisitScannerButtons();
    DeviceList_->setEnabled(true);
}

void ShowScanForm::UnitOfMeasure_Click(int index) {
    int u = index;
    if (u < 0 || u > 12) u = 1;
    if (u == UserInfo.UnitIndex) return;
    UserInfo.UnitIndex = static_cast<int16_t>(u);
    const int count = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
    for (int d = 1; d <= count; ++d) {
        const auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(d)];
        const int16_t t = row[kDevType];
        if (t == kDeviceOstrel || t == kDeviceGwn || t == kDevice5206Sp || t == kDevicePelliomSp) {
            std::string cmd = "PC4 1 " + NumText(u) + " ;";
            int16_t slot = row[kDevSlot];
            SendSocketCmd(cmd, slot);
            GetSocketResponse(slot);
        } else if (t == kDevice524XPcu) {
            std::string cmd = "PC4 " + NumText(row[kDevCrs]) + " " + NumText(u) + " ;";
            SendCmd(cmd);
            GetResponse();
        }
    }
    Yield(2);
}

void ShowScanForm::optLogDataToDisk_Click(int i) { SwitchLogs(i == 0); }

void ShowScanForm::Start_Stop_Toggle_Click() {
    Yield(500);
    if (Stopped) {
        // A START while the earlier run is still ending is not a second run.
        if (loopRunning_) return;
        StopRequested = false;
        exitPending_ = false;
        Exit_->setEnabled(false);
        Yield();
        Running = true;
        Start_Stop_Toggle_->setText(" STOP ");
        Yield();
        Stopped = false;
        UnitOfMeasure_->setEnabled(false);
        Yield();
        RunGuarded([&] { ss_showdata(); });
        Yield(2);
        if (EndIsRequested()) {
            Close();
            return;
        }
        if (ConsoleFlags.AutoClose) {
            ClosingResyncAll("Resynchronisation after the display");
            Yield(2);
            Launchers.DisplayDone = true;
            Yield(5);
            Close();
        } else if (exitPending_) {
            exitPending_ = false;
            ExitShowScan_Click();
        }
    } else {
        StopRequested = true;
        Start_Stop_Toggle_->setText(" START ");
        Yield();
        Stopped = true;
        UnitOfMeasure_->setEnabled(true);
        Yield();
    }
}

void ShowScanForm::ExitShowScan_Click() {
    if (loopRunning_) {
        // The button is disabled while acquiring; once offered at the run's
        // end, a click during the closing resynchronisation is carried out
        // when the run has returned, not lost (the window would stay).
        if (Exit_->isEnabled()) exitPending_ = true;
        return;
    }
    // Known at once: a load or set-up that runs while this click lets the
    // window's messages through starts no run.
    closing_ = true;
    Yield(3);
    sys::waitWithEvents(250);
    Yield(5);
    // A unit that has gone silent holds the window only for a short while,
    // and one known silent not at all; the pauses that let the units settle
    // after the resynchronisation are not made for a unit that did not
    // answer it, so the window goes within one closing bound.
    const bool answered = ClosingResyncAll("Resynchronisation after Exit");
    Yield();
    if (answered) sys::waitWithEvents(250);
    Yield();
    Launchers.DisplayDone = true;
    Yield();
    if (answered) sys::waitWithEvents(250);
    Yield(4);
    Close();
}

void ShowScanForm::closeEvent(QCloseEvent* e) {
    if (closing_ || EndIsRequested()) {
        if (!loopRunning_) {
            e->accept();
            return;
        }
    }
    if (loopRunning_) {
        // The frame's close box while acquiring stops the units (when not yet
        // stopped) and leaves as Exit would once the run has returned.
        exitPending_ = true;
        if (!Stopped) Start_Stop_Toggle_Click();
        e->ignore();
        return;
    }
    // Closed while stopped: the same hand-back as Exit (a set-up still under
    // way then starts no run).
    closing_ = true;
    Launchers.DisplayDone = true;
    e->accept();
}

std::string ShowScanForm::StatusLine() {
    const auto& h = Packets.Header;
    return "Pkt # =  " + NumText(Whole(h[7])) + ", Time Stamp: Yr " + NumText(Whole(h[13])) + ",  Mo " +
           NumText(Whole(h[14])) + ",  Day " + NumText(Whole(h[15])) + ",  Hr " + NumText(Whole(h[16])) +
           ",  Min " + NumText(Whole(h[17])) + ",  Sec " + NumText(Whole(h[18])) + ",  Msec " + NumText(Whole(h[19]));
}

std::vector<std::string> ShowScanForm::DataLogFields(float counterSeconds) {
    const auto& h = Packets.Header;
    std::vector<std::string> f;
    f.push_back(rt::DateText());
    f.push_back(rt::TimeText());
    f.push_back(Format(counterSeconds, " ######0.0##"));
    for (int i : {1, 10, 8, 9}) f.push_back(Format(h[static_cast<std::size_t>(i)], " ##### "));
    f.push_back(Format(h[7], " ###### "));
    for (int i = 13; i <= 18; ++i) f.push_back(Format(h[static_cast<std::size_t>(i)], " ## "));
    f.push_back(Format(h[19], " ##### "));
    const int n = ValuesCarried();
    for (int k = 1; k <= n; ++k) f.push_back(Format(Packets.PacketData[static_cast<std::size_t>(k)], " ###0.0000 "));
    return f;
}

void ShowScanForm::ServeStop(const char* traceText) {
    if (!StopRequested) return;
    passCommand_ = "AD0;";
    stopsOutstanding_ = 0;
    stopsOwed_.clear();
    for (int16_t d : StreamingRows()) {
        SendStreamCmd("AD0;", RowSlot(d));
        trace_.Line(traceText ? traceText : "");
        ++stopsOutstanding_;
        ++stopsOwed_[ReplySlot(d)];
    }
    stopSent_ = sys::clock().tickCount();
    stopServed_ = true;
    Running = false;
    StopRequested = false;
}

void ShowScanForm::SayWhatDidNotCome() const {
    // The units may well have answered the stop and owe only the end of the
    // pass they were in: the line names what did not come, and from whom.
    if (const std::string units = UnitsOwing(stopsOwed_); !units.empty())
        ConsolePrint(" No stop reply (AD0) from " + units);
    if (const std::string units = UnitsOwing(passEndsOwed_); !units.empty())
        ConsolePrint(" No end reply of the scan pass (AD2) from " + units);
}

void ShowScanForm::ShowValues() {
    int j = 0;
    for (int k = FirstPort; k >= 1 && k <= LastPort && j < kGridPorts; ++k, ++j) {
        SetPortData(j, Format(Packets.PacketData[static_cast<std::size_t>(k)], " ###0.0000 "));
        Yield();
    }
    for (; j < kGridPorts; ++j) SetPortData(j, "");
}

void ShowScanForm::PrepareRun() {
    // The diagnostic files are a help, not a condition of the display.
    if (!trace_.Open("pkttype.txt", false)) ConsolePrint(" Cannot open the packet trace in " + DisplayTraceFolder());
    if (Dispatcher.ShowScanTsLog && !stamps_.Open("time-stamp-log.txt", true))
        ConsolePrint(" Cannot open the time-stamp log in " + DisplayTraceFolder());
    {
        // The units are brought into step before the run. STOP or the close
        // box pressed meanwhile (a silent unit holds it for as long as the
        // reply time-out lets it) ends that wait at once and starts no run;
        // the units are left stopped as after a run.
        const OnEarlyEnd stopUnits([] {
            for (int16_t d : StreamingRows()) StopUnitStream(RowSlot(d));
        });
        const EndWaitWhen pressed([this] { return StopRequested || closing_; });
        ResyncAll();
    }
    CurScanList_->setText(Q(NumText(ScanListNumberOf(S(CurScanList_->text()))) + "  "));
    ScanSetupPending = true;
    Exit_->setEnabled(false);
    stopsOutstanding_ = 0;
    stopsOwed_.clear();
    passEndsOwed_.clear();
    stopServed_ = false;
}

void ShowScanForm::SetUpScanPass() {
    CurScanList_->setText(Q(NumText(ScanListNumberOf(S(CurScanList_->text()))) + "  "));
    passCommand_ = "AD2 " + S(CurScanList_->text()) + " ;";
    {
        // STOP or the close box pressed while a silent unit holds the
        // set-up's queries ends them at once and the run with them:
        // no pass has gone out, so nothing streams to be stopped.
        const EndWaitWhen pressed([this] { return StopRequested || closing_; });
        GetScanPorts(1, 8, true);
    }
    EnableScannerButtons();
    Yield();
    ScanSetupPending = false;
}

ShowScanForm::PassWait ShowScanForm::SendPass(const std::vector<int16_t>& rows) {
    // A stop served before the pass went out: the AD0 replies are all
    // this pass waits for (the units got no AD2 to answer).
    PassWait wait;
    passEndsOwed_.clear();
    if (Running) {
        for (int16_t d : rows) {
            SendStreamCmd(passCommand_, RowSlot(d));
            ++wait.unitsInPass;
            ++passEndsOwed_[ReplySlot(d)];
        }
        trace_.Line("AD2 sent");
    } else {
        wait.passAnswered = true;
        wait.stopsAnswered = stopsOutstanding_ <= 0;
    }
    return wait;
}

void ShowScanForm::AwaitPass(PassWait& wait, const std::vector<int16_t>& polled) {
    for (;;) {
        if (wait.stopsAnswered && wait.passAnswered) break;
        ServeStop("AD0 sent");
        // A unit that goes on sending after its stop does not hold the run.
        if (stopServed_ && sys::clock().tickCount() - stopSent_ > DisplaysConfig.CloseWaitMs) {
            SayWhatDidNotCome();
            break;
        }
        const int16_t slot = SystemSetup.Gpib488Only ? int16_t{1} : NextSlotWithData(polled, wait);
        if (slot != 0) TakePacket(slot, wait);
        ServeStop("AD0 @2 sent");
    }
}

int16_t ShowScanForm::NextSlotWithData(const std::vector<int16_t>& polled, PassWait& wait) {
    // Waits on the units' sockets; the silence limit counts the
    // clock's time, not the wake-ups of the window's events.
    const uint32_t limit = DisplaysConfig.ScanPollMs * static_cast<uint32_t>(DisplaysConfig.ScanPollLimit);
    const uint32_t start = sys::clock().tickCount();
    int16_t slot = BX_next_unit_with_data();
    while (slot == 0) {
        // A STOP pressed while the units send nothing goes out at
        // once, not after the silence limit.
        ServeStop("AD0 sent");
        const bool stopOver = stopServed_ && sys::clock().tickCount() - stopSent_ > DisplaysConfig.CloseWaitMs;
        if (stopOver) SayWhatDidNotCome();
        if (stopOver || sys::clock().tickCount() - start > limit) {
            wait.stopsAnswered = wait.passAnswered = true;
            return 0;
        }
        Yield();
        uint32_t ms = MsLeft(start, limit + 1);
        if (stopServed_) ms = std::min(ms, MsLeft(stopSent_, DisplaysConfig.CloseWaitMs + 1));
        WaitForSlots(polled, ms);
        slot = BX_next_unit_with_data();
    }
    return slot;
}

void ShowScanForm::TakePacket(int16_t slot, PassWait& wait) {
    ReadSocketPacket(slot);
    DecodePacket();
    const int code = static_cast<int>(Whole(Packets.Header[1]));
    trace_.Line("rcvd " + NumText(code));
    if (code == 100) {
        // Only an AD0 that was sent is answered: a stray reply
        // cannot end a stop that is still outstanding.
        if (stopsOutstanding_ > 0) --stopsOutstanding_;
        if (stopsOutstanding_ <= 0) wait.stopsAnswered = true;
        if (auto owed = stopsOwed_.find(slot); owed != stopsOwed_.end() && owed->second > 0) --owed->second;
    } else if (code == 102) {
        if (auto owed = passEndsOwed_.find(slot); owed != passEndsOwed_.end() && owed->second > 0) --owed->second;
        --wait.unitsInPass;
        if (wait.unitsInPass <= 0) {
            wait.passAnswered = true;
            if (stopsOutstanding_ <= 0) wait.stopsAnswered = true;
            Yield();
            if (ConsoleFlags.AutoClose) Running = false;
        }
    } else {
        RecordAndShowData(code);
    }
}

void ShowScanForm::RecordAndShowData(int code) {
    const long unit = Whole(Packets.Header[9]);
    if (Dispatcher.ShowScanTsLog) {
        std::string line = std::to_string(unit) + "," + std::to_string(code);
        for (int i = 13; i <= 19; ++i) line += "," + std::to_string(Whole(Packets.Header[static_cast<std::size_t>(i)]));
        stamps_.Line(line);
    }
    if (TextLogs.LogEnabled && TextLogs.DataLog) {
        const auto f = DataLogFields(static_cast<float>(MonotonicSeconds()));
        // The packet's row in one write.
        TextLogs.DataLog->WriteItemsLine(std::vector<LogItem>(f.begin(), f.end()));
    }
    if (code == 250 && ShowPx && SelectedCrs == unit) {
        ShowValues();
        Text1_->setText(Q(StatusLine()));
        Yield();
    } else if (code == 251 && Whole(Packets.Header[10]) == 11 && !ShowPx && SelectedCrs == unit) {
        ShowValues();
    }
}

void ShowScanForm::ResyncPelliomUnits() {
    // The closing resynchronisation of the Pelliom units, bounded.
    for (int16_t d : DeviceRowsOfType({kDevicePelliomSp})) {
        const int16_t slot = RowSlot(d);
        SendStreamCmd("LA4 100;", slot);
        trace_.Line("new resync: LA4 100 sent");
        const uint32_t start = sys::clock().tickCount();
        for (;;) {
            if (slot >= 1 && slot < kSlotCount && BX_data_waiting(slot)) {
                ReadSocketPacket(slot);
                DecodePacket();
                trace_.Line("rcvd " + NumText(Whole(Packets.Header[1])));
                if (Whole(Packets.Header[1]) == 154) break;
                continue;
            }
            if (sys::clock().tickCount() - start > DisplaysConfig.CloseWaitMs) {
                ConsolePrint(" No LA4 reply from device" + NumText(d));
                break;
            }
            WaitForSlots({slot}, MsLeft(start, DisplaysConfig.CloseWaitMs + 1));
        }
    }
}

void ShowScanForm::ss_showdata() {
    loopRunning_ = true;
    struct Done {
        ShowScanForm* w;
        ~Done() {
            w->trace_.Close();
            w->stamps_.Close();
            w->loopRunning_ = false;
            w->Running = false;
            w->Exit_->setEnabled(true);
            if (!w->Stopped) {
                // A run that ended by itself offers START again.
                w->Start_Stop_Toggle_->setText(" START ");
                w->Stopped = true;
                w->UnitOfMeasure_->setEnabled(true);
            }
        }
    } done{this};

    PrepareRun();
    const std::vector<int16_t> rows = StreamingRows();
    std::vector<int16_t> slotList;
    for (int16_t d : rows) slotList.push_back(RowSlot(d));
    const std::vector<int16_t> polled = ConnectedSlots(slotList);

    while (Running) {
        ServeStop(nullptr);
        // A stop served before the first pass needs no set-up: the run ends
        // once the units have answered it.
        if (ScanSetupPending && Running) SetUpScanPass();
        PassWait wait = SendPass(rows);
        AwaitPass(wait, polled);
    }

    Exit_->setEnabled(true);
    Yield();
    ResyncPelliomUnits();
    trace_.Close();
    Yield();
    stamps_.Close();
    Yield(2);
    ClosingResyncAll("Resynchronisation after the display");
}

}  // namespace trelwin
