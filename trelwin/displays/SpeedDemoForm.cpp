#include "trelwin/displays/SpeedDemoForm.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/unit_stop.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/unit_wait.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"
#include "trelwin/console/launchers.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cmath>
#include "platform/ui/latin1.h"
#include "trelwin/link/line_end.h"
#include "trelwin/displays/scan_grid.h"

namespace trelwin {

using rt::Format;
using rt::NumText;

namespace {

using ui::Q;
using ui::S;

// Most packets read from one unit back to back before the others are polled.
constexpr int kMaxBurst = 64;

std::vector<int16_t> SpeedRows() {
    std::vector<int16_t> rows = StreamingRows();
    if (const int16_t only = ConsoleFlags.SpeedOnlyUnit; only != 0)
        std::erase_if(rows, [only](int16_t d) {
            return SystemSetup.DeviceTable[static_cast<std::size_t>(d)][kDevCrs] != only;
        });
    return rows;
}

bool SlotInTable(int16_t s) { return s >= 0 && s <= 20; }

}  // namespace

SpeedDemoForm::SpeedDemoForm(QWidget* parent) : SpeedWindow("0", parent) {
    setObjectName("SpeedDemoForm");
    setWindowTitle("  High Speed Data  ( acquire data from all scanners, showing one scanner at a time )");
    idle_cnt_box_ = new QPlainTextEdit(Side_);
    idle_cnt_box_->setObjectName("idle_cnt_box");
    AddUnderCounters(idle_cnt_box_);

    connect(DeviceList_, &QListWidget::currentRowChanged, this, [this](int r) {
        if (!handling_ && r >= 0) Device_list_Click(r);
    });
    for (int i = 0; i < 2; ++i)
        connect(optLogDataToDisk_[static_cast<std::size_t>(i)], &QRadioButton::clicked, this,
                [this, i] { RunGuarded([&] { optLogDataToDisk_Click(i); }); });
    connect(Start_Stop_Toggle_, &QPushButton::clicked, this, [this] {
        // The operator's STOP: whoever runs the display (the final test's
        // noise check) learns that its run was not let come to its end.
        if (!Stopped) Launchers.DisplayStopped = true;
        RunGuarded([&] { Start_Stop_Toggle_Click(); });
    });
    connect(Exit_, &QPushButton::clicked, this, [this] {
        if (!ranToEnd_ && !(loopRunning_ && !Stopped)) Launchers.DisplayStopped = true;
        ExitSpeedDemo_Click();
    });
}

void SpeedDemoForm::Form_Load() {
    Timer1_.Stop();
    handling_ = true;
    FillDeviceList();
    handling_ = false;
    GetScanPorts(Dispatcher.AcqSetNumber, 20, false);
    if (DeviceList_->count() > 0) {
        handling_ = true;
        DeviceList_->setCurrentRow(0);
        handling_ = false;
        Device_list_Click(0);
        Device_list_Click(0);
    }
    Yield(2);
    DeviceList_->setEnabled(true);
    // The first range shown: the positions of scanner "# 1".
    const int k = std::clamp(ScannerPortCount[1] / 100, 0, 7);
    FirstPort = 1;
    LastPort = ScannerPortCount[static_cast<std::size_t>(k)];
    int j = 0;
    for (int p = 1; p <= LastPort && j < kGridPorts; ++p, ++j)
        PortId_[static_cast<std::size_t>(j)]->setText(Q(PortLabel[static_cast<std::size_t>(p)]));
    for (; j < kGridPorts; ++j) {
        PortId_[static_cast<std::size_t>(j)]->clear();
        PortData_[static_cast<std::size_t>(j)]->clear();
    }
}

void SpeedDemoForm::showEvent(QShowEvent* e) {
    const auto load = [this] {
        // STOP pressed while the load's queries wait on a unit (a silent
        // one holds them for as long as the reply time-out lets it) ends
        // that wait at once; the window then goes on as after its load,
        // and the readying that follows sees the STOP: no run starts.
        bool loaded = false;
        std::string linkEnded;
        {
            const EndWaitWhen pressed([this] { return stopAsked_ || closing_ || left_; });
            loaded = RunGuarded([&] { NotingLinkEnd(linkEnded, [this] { Form_Load(); }); });
        }
        if (!loaded && LeaveOnLinkEnd(linkEnded)) return false;
        // A load ended otherwise (the window closed, the program ending) starts nothing.
        return loaded || (stopAsked_ && !closing_ && !left_ && !EndIsRequested());
    };
    OnFirstShow(e, load, [this] { Form_Activate(); });
}

void SpeedDemoForm::Form_Activate() {
    activated_ = true;
    // A STOP pressed since the window first showed (during its load too) is
    // kept: it is the operator's answer to whether this run starts.
    std::string linkEnded;
    const bool ok = RunGuarded([&] {
        NotingLinkEnd(linkEnded, [&] {
            // STOP, Exit or the close box pressed while the units are readied
            // (a silent unit holds it for as long as the reply time-out lets
            // it) ends that wait at once; the units are left stopped.
            const OnEarlyEnd stopUnits([] {
                for (int16_t d : SpeedRows()) StopUnitStream(RowSlot(d));
            });
            const EndWaitWhen pressed([this] { return stopAsked_ || closing_ || left_; });
            ResyncAll();
        });
        MissingPkts_->clear();
        TotalTime_->clear();
        Yield();
        CumDataRate_->clear();
        IntervalPacketsSlot1 = IntervalPacketsSlot2 = MultiPacketReads = 0;
        Yield();
        StopUnitsAtEnd = false;
        if (!stopAsked_) {
            Start_Stop_Toggle_->setText(" STOP ");
            Stopped = false;
        }
        DisplayDue = false;
        Yield();
        LogToDisk = TextLogs.LogEnabled;
        SelectLogOption(LogToDisk);
        optLogDataToDisk_Click(LogToDisk ? 0 : 1);
        // Opened once, under the next free number: a file of an earlier run is
        // never written over.
        if (TextLogs.LogEnabled && !FastLog.FastLogOpen && !OpenFastLogFile())
            ConsolePrint(" Cannot open the fast-log file " + FastLogPath(FastLog.FastLogFileCounter));
        Yield();
    });
    readying_ = false;
    if (!ok && LeaveOnLinkEnd(linkEnded)) return;
    // STOP, Exit or the close box used while the units were being readied
    // starts no run: the operator has already asked to stop.
    if (!ok || stopAsked_ || closing_ || left_) {
        ShowStopped();
        if (ok && EndIsRequested()) Close();
        return;
    }
    RunGuarded([&] { Speed_ss_showdata(); });
    Yield();
    if (EndIsRequested()) Close();
}

void SpeedDemoForm::Device_list_Click(int listIndex) {
    ChooseUnit(listIndex);
    VisitScannerButtons();
}

void SpeedDemoForm::optLogDataToDisk_Click(int i) {
    SwitchLogs(i == 0);
    LogToDisk = i == 0;
}

void SpeedDemoForm::Start_Stop_Toggle_Click() {
    if (Stopped) {
        // A START while the earlier run is still ending is not a second run.
        if (loopRunning_) return;
        if (readying_) {
            // START after a STOP while the units are still being readied:
            // the run begins once they are, not inside their wait.
            stopAsked_ = false;
            Start_Stop_Toggle_->setText(" STOP ");
            Stopped = false;
            return;
        }
        Start_Stop_Toggle_->setText(" STOP ");
        Stopped = false;
        Yield();
        StopUnitsAtEnd = true;
        Speed_ss_showdata();
        Yield();
        if (EndIsRequested()) Close();
        return;
    }
    StopUnitsAtEnd = false;
    stopAsked_ = true;
    if (!loopRunning_) {
        // No run yet: no unit streams, and an AD0 sent in the middle of the
        // readying would put its reply where the readying awaits its own.
        ShowStopped();
        return;
    }
    // One AD0 per unit, on the unit's own connection.
    for (int16_t d : SpeedRows()) {
        const int16_t slot = RowSlot(d);
        if (SlotInTable(slot)) StreamActive[static_cast<std::size_t>(slot)] = 1;
        SendStreamCmd("AD0;", slot);
    }
    StopTrace = true;
    stopAt_ = sys::clock().tickCount();
    Yield();
    ShowStopped();
    Yield(5);
}

void SpeedDemoForm::ExitSpeedDemo_Click() {
    if (loopRunning_ && !Stopped) return;
    // Known at once: a load or readying that runs while this click lets the
    // window's messages through starts no run.
    closing_ = true;
    Leave();
}

void SpeedDemoForm::closeEvent(QCloseEvent* e) {
    // The frame's close box before the run's own end is the operator's stop.
    if (!closing_ && !ranToEnd_ && !EndIsRequested()) Launchers.DisplayStopped = true;
    if (loopRunning_ && !EndIsRequested()) {
        // The frame's close box while streaming stops the units; the window
        // leaves as Exit would once their replies are in (or their bound has
        // passed) and the run has returned.
        leaveAfterRun_ = true;
        if (!Stopped) RunGuarded([&] { Start_Stop_Toggle_Click(); });
        if (closing_) Launchers.DisplayDone = true;
        e->ignore();
        return;
    }
    Launchers.DisplayDone = true;
    left_ = true;
    e->accept();
}

void SpeedDemoForm::Speed_ss_showdata() {
    loopRunning_ = true;
    struct Done {
        SpeedDemoForm* w;
        ~Done() {
            w->Timer1_.Stop();
            w->trace_.Close();
            w->loopRunning_ = false;
            w->ShowStopped();
        }
    } done{this};

    const std::vector<int16_t> polled = StartStreams();
    AllStopped = false;
    PollStreams(polled);
    FinishRun();
}

std::vector<int16_t> SpeedDemoForm::StartStreams() {
    Exit_->setEnabled(false);
    firstPacket_ = true;
    autoStopArmed_ = ConsoleFlags.AutoStop;
    autoStopDone_ = false;
    TotalDataPackets = 0;
    IdleCount = 0;
    IntervalPackets.fill(0);
    SlotPacketTotal.fill(0);
    StreamActive.fill(0);
    LostPackets.fill(0);
    lastNumber_.fill(-1);
    if (!trace_.Open("Fast-pkttype.txt", false)) ConsolePrint(" Cannot open the packet trace in " + DisplayTraceFolder());
    Yield();
    trace_.Line("start fast");
    StopTrace = false;
    Yield();
    Timer1_.Start(DisplaysConfig.DisplayPeriodMs);
    Yield();
    const std::string start = "AD2 " + NumText(Dispatcher.AcqSetNumber) + " ;";
    trace_.Line("AD2 sent");
    StopTrace = false;
    Yield();
    StreamingCount = 0;
    std::vector<int16_t> slotList;
    // A STOP pressed while the run got ready (the Yields above let it
    // through) has already sent the units their AD0: an AD2 after it would
    // leave them streaming once the run has taken the AD0 replies and ended.
    if (!Stopped) {
        for (int16_t d : SpeedRows()) {
            const int16_t slot = RowSlot(d);
            if (SlotInTable(slot)) {
                StreamActive[static_cast<std::size_t>(slot)] = 1;
                heardAt_[static_cast<std::size_t>(slot)] = sys::clock().tickCount();
            }
            ++StreamingCount;
            SendStreamCmd(start, slot);
        }
    }
    const int count = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
    for (int d = 1; d <= count; ++d) slotList.push_back(RowSlot(static_cast<int16_t>(d)));
    return ConnectedSlots(slotList);
}

void SpeedDemoForm::PollStreams(const std::vector<int16_t>& polled) {
    const int count = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
    while (!AllStopped) {
        bool read = false;
        for (int d = 1; d <= count && !AllStopped; ++d) {
            const int16_t slot = RowSlot(static_cast<int16_t>(d));
            // A row whose slot has no connection in the table is not polled.
            if (std::find(polled.begin(), polled.end(), slot) == polled.end()) continue;
            if (!BX_data_waiting(slot)) continue;
            bool firstOfBurst = true;
            for (int n = 0; n < kMaxBurst && BX_data_waiting(slot); ++n) {
                if (!firstOfBurst) ++MultiPacketReads;
                firstOfBurst = false;
                HandlePacket(slot);
                read = true;
            }
        }
        if (Timer1_.Due()) Timer1_Timer();
        if (!Stopped && !AllStopped) StopIfUnitSilent();
        if (Stopped && !AllStopped) {
            // After STOP the run ends once every stopped unit has answered,
            // at once when none was streaming, and after the bounded wait
            // when one never answers.
            int active = 0;
            for (int i = 1; i <= 20; ++i) active += StreamActive[static_cast<std::size_t>(i)];
            if (active == 0) {
                AllStopped = true;
            } else if (sys::clock().tickCount() - stopAt_ > DisplaysConfig.CloseWaitMs) {
                ConsolePrint(" No stop reply from the units");
                AllStopped = true;
            }
        }
        if (!read && !AllStopped) {
            ++IdleCount;
            uint32_t ms = Timer1_.MsToDue();
            if (Stopped) ms = std::min(ms, MsLeft(stopAt_, DisplaysConfig.CloseWaitMs + 1));
            else ms = std::min(ms, MsToSilence());
            WaitForSlots(polled, ms);
        }
    }
}

void SpeedDemoForm::FinishRun() {
    if (!Stopped) ranToEnd_ = true;
    // The run's records are on disk when it ends (the noise test reads them).
    FlushFastLog();

    Yield();
    Timer1_.Stop();
    Yield();
    ClosingExchange();
    if (StopUnitsAtEnd) StopAllScanners();
    ShowStopped();
    Yield(4);
    if (ConsoleFlags.AutoClose || leaveAfterRun_) {
        Yield();
        sys::clock().sleep(100);
        Yield();
        loopRunning_ = false;
        trace_.Close();
        ExitSpeedDemo_Click();
    }
    trace_.Close();
    Yield(2);
}

void SpeedDemoForm::HandlePacket(int16_t slot) {
    ReadSocketPacket(slot);
    const auto& b = Replies.PacketBuffer;
    if (firstPacket_) {
        runStart_ = intervalStart_ = MonotonicSeconds();
        firstPacket_ = false;
    }
    if (slot == 1) ++IntervalPacketsSlot1;
    if (slot == 2) ++IntervalPacketsSlot2;
    if (SlotInTable(slot)) heardAt_[static_cast<std::size_t>(slot)] = sys::clock().tickCount();
    const int code = b[0];
    const int second = b[1];
    const std::string prefix = StopTrace ? "ad0flag &" : "";
    if (code == 100 || code == 102) {
        trace_.Line(prefix + (code == 100 ? " AD0 " : " AD2 ") + NumText(second) + " dev " + NumText(slot));
        Yield();
        Acknowledged(slot);
    } else if (code == 250 || code == 251) {
        if (StopTrace) {
            trace_.Line("ad0flag &" + NumText(code) + " dev " + NumText(slot) + " CRS " + NumText(PacketUnitAddress()));
            Yield();
        }
        DataPacket(slot, code);
    }
}

void SpeedDemoForm::Acknowledged(int16_t slot) {
    if (Replies.PacketBuffer[1] == 4 && SlotInTable(slot)) StreamActive[static_cast<std::size_t>(slot)] = 0;
    StreamingCount = 0;
    for (int i = 1; i <= 20; ++i) StreamingCount += StreamActive[static_cast<std::size_t>(i)];
    if (StreamingCount > 0) return;
    AllStopped = true;
    if (Launchers.ShowStats) StatisticsLines();
    const double dt = PeriodSeconds();
    const int32_t n = SlotInTable(slot) ? IntervalPackets[static_cast<std::size_t>(slot)] : 0;
    ShowPeriod(Q(NumText(n)), n, dt, Q(NumText(TotalDataPackets)));
    idle_cnt_box_->setPlainText(Q(NumText(IdleCount) + " " + NumText(StreamingCount)));
    Yield();
    Timer1_.Stop();
    Yield();
}

void SpeedDemoForm::DataPacket(int16_t slot, int code) {
    const auto& b = Replies.PacketBuffer;
    const bool inTable = SlotInTable(slot);
    if (code == 250) {
        ++TotalDataPackets;
        if (inTable) {
            auto i = static_cast<std::size_t>(slot);
            ++SlotPacketTotal[i];
            ++IntervalPackets[i];
            // Packets missing between two numbers (16 bits, wrapping).
            const int number = b[4] * 256 + b[5];
            if (lastNumber_[i] >= 0) LostPackets[i] += (number - lastNumber_[i] - 1 + 65536) % 65536;
            lastNumber_[i] = number;
        }
    }
    if (autoStopArmed_ && !autoStopDone_) {
        bool all = true;
        const int count = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
        for (int d = 1; d <= count && all; ++d) {
            const int16_t s = RowSlot(static_cast<int16_t>(d));
            all = SlotInTable(s) && SlotPacketTotal[static_cast<std::size_t>(s)] >= ConsoleFlags.AutoStopCount;
        }
        if (all) {
            Stopped = false;
            Start_Stop_Toggle_Click();
            Yield();
            autoStopDone_ = true;
            Yield();
        }
    }
    if (LogToDisk) {
        if (FastLog.FastLogOpen) WriteFastLogRecord(slot, sys::clock().perfCounter());
    }
    if (Timer1_.Due()) Timer1_Timer();
    if (DisplayDue && code == 250) Refresh();
}

void SpeedDemoForm::StatisticsLines() {
    MissingPkts_->setPlainText(Q(F10(LostPackets[1], " #######0 ") + kCrLf + F10(LostPackets[2], " #######0 ") + kCrLf));
    const double el = ShowTotalTime();
    CumDataRate_->setPlainText(Q(F10(SlotPacketTotal[1] / el, " #####.## ") + kCrLf +
                                 F10(SlotPacketTotal[2] / el, " #####.## ") + kCrLf));
}

void SpeedDemoForm::Refresh() {
    const double dt = PeriodSeconds();
    const int16_t sel = SelectedDeviceRow > 0 ? RowSlot(SelectedDeviceRow) : 0;
    const int32_t n = SlotInTable(sel) ? IntervalPackets[static_cast<std::size_t>(sel)] : 0;
    ShowPeriod(Q(NumText(n)), n, dt, Q(NumText(TotalDataPackets)));
    MissingPkts_->clear();
    TotalTime_->clear();
    CumDataRate_->clear();
    if (Launchers.ShowStats) StatisticsLines();
    MissingPkts_->setPlainText(MissingPkts_->toPlainText() + Q(NumText(IntervalPacketsSlot1)));
    TotalTime_->setPlainText(TotalTime_->toPlainText() + Q(NumText(IntervalPacketsSlot2)));
    CumDataRate_->setPlainText(CumDataRate_->toPlainText() + Q(NumText(MultiPacketReads)));
    idle_cnt_box_->setPlainText(Q(NumText(IdleCount) + " " + NumText(StreamingCount)));
    IntervalPacketsSlot1 = IntervalPacketsSlot2 = MultiPacketReads = IdleCount = 0;
    DecodePacket();
    if (std::lround(Packets.Header[9]) == SelectedCrs) {
        int j = 0;
        const int carried = Packets.ValueCount;
        for (int p = FirstPort; p >= 1 && p <= LastPort && j < kGridPorts; ++p, ++j)
            SetPortData(j, p <= carried ? Format(Packets.PacketData[static_cast<std::size_t>(p)], " #####0.0000") : "");
        for (; j < kGridPorts; ++j) SetPortData(j, "");
        Yield();
        DisplayDue = false;
        IntervalPackets.fill(0);
        intervalStart_ = MonotonicSeconds();
    }
}

void SpeedDemoForm::NotingLinkEnd(std::string& why, const std::function<void()>& step) {
    try {
        step();
    } catch (const FunctionAborted& e) {
        why = e.what();
        throw;
    }
}

bool SpeedDemoForm::LeaveOnLinkEnd(const std::string& why) {
    if (!ConsoleFlags.SpeedEndsOnSilence || why.empty() || stopAsked_ || closing_ || left_ || StopIsRequested() ||
        EndIsRequested())
        return false;
    Launchers.DisplaySilence = why;
    ExitSpeedDemo_Click();
    return true;
}

uint32_t SpeedDemoForm::SilenceBound() { return ConsoleFlags.SpeedEndsOnSilence ? ReplyTimeoutInForce() : 0; }

uint32_t SpeedDemoForm::MsToSilence() const {
    const uint32_t bound = SilenceBound();
    if (bound == 0) return UINT32_MAX;
    uint32_t left = UINT32_MAX;
    for (int i = 1; i <= 20; ++i)
        if (StreamActive[static_cast<std::size_t>(i)] != 0)
            left = std::min(left, MsLeft(heardAt_[static_cast<std::size_t>(i)], bound));
    return left;
}

void SpeedDemoForm::StopIfUnitSilent() {
    const uint32_t bound = SilenceBound();
    if (bound == 0) return;
    const uint32_t now = sys::clock().tickCount();
    for (int16_t d : SpeedRows()) {
        const int16_t slot = RowSlot(d);
        if (!SlotInTable(slot)) continue;
        const auto i = static_cast<std::size_t>(slot);
        if (StreamActive[i] == 0 || now - heardAt_[i] < bound) continue;
        // Named by the unit: a check that ends on it says which unit it was.
        const std::string why =
            "unit " + rt::PlainText(SystemSetup.DeviceTable[static_cast<std::size_t>(d)][kDevCrs]) + " stopped sending";
        ConsolePrint(" The " + why + " : nothing came within" + NumText(bound) + " ms : socket =" + NumText(slot));
        Launchers.DisplaySilence = why;
        Start_Stop_Toggle_Click();
        return;
    }
}

void SpeedDemoForm::ClosingExchange() {
    std::string text = S(idle_cnt_box_->toPlainText());
    for (int16_t d : SpeedRows()) {
        const int16_t slot = RowSlot(d);
        SendStreamCmd("LA4 100 ;", slot);
        StopTrace = true;
        // Bounded: a unit that never answers LA4 does not hold the window.
        const uint32_t start = sys::clock().tickCount();
        while (StopTrace) {
            if (!(slot >= 1 && slot < kSlotCount && BX_data_waiting(slot))) {
                if (sys::clock().tickCount() - start > DisplaysConfig.CloseWaitMs) {
                    text += " no LA4 reply on " + NumText(d) + kCrLf;
                    StopTrace = false;
                    break;
                }
                WaitForSlots({slot}, MsLeft(start, DisplaysConfig.CloseWaitMs + 1));
                continue;
            }
            ReadSocketPacket(slot);
            DecodePacket();
            trace_.Line("device " + NumText(d) + " pkt type " + NumText(std::lround(Packets.Header[1])));
            if (std::lround(Packets.Header[1]) == 154) {
                StopTrace = false;
                text += " no problem on " + NumText(d) + kCrLf;
            } else {
                text += " **EXTRA ON*** " + NumText(d) + kCrLf;
            }
        }
    }
    idle_cnt_box_->setPlainText(Q(text));
}

}  // namespace trelwin
