/*
 * Runs one window's acquisition on the UI thread. Form_Activate, or a later START press, enters
 * UDP_ss_showdata, which binds the socket and loops until StopRequested is set. Each datagram
 * passes from Receive, which checks sender and size and copies it to Replies.PacketBuffer, to
 * TakeUp, which sorts it by its first byte, logs it and, once a display period has passed, calls
 * Refresh. Button handlers run inside the loop's own Yield calls, so they steer it only through
 * flags: StopRequested, Stopped, loopRunning_ and starting_.
 */
#include "trelwin/displays/UDPSpeedDemoForm.h"

#include "platform/net/net.h"
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"
#include "trelwin/console/launchers.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstring>
#include <vector>
#include "platform/ui/latin1.h"
#include "trelwin/link/line_end.h"
#include "trelwin/displays/scan_grid.h"

namespace trelwin {

using rt::Format;

namespace {

using ui::Q;

constexpr int kLargestDatagram = 65536;
// Bytes ahead of the values in a data datagram; each value after them takes 4 bytes.
constexpr int kHead = 24;

}  // namespace

UDPSpeedDemoForm::UDPSpeedDemoForm(QWidget* parent) : SpeedWindow("", parent) {
    setObjectName("UDPSpeedDemoForm");
    setWindowTitle(
        "  High Speed Data from UDP Broadcast Device  ( acquire data from all scanners, showing 64 ports at a time )");
    // No unit list: the sender is whatever unit broadcasts.
    Label4_->hide();
    DeviceList_->hide();
    DataArrive_ = new QLineEdit("Text1", Side_);
    DataArrive_->setObjectName("DataArrive");
    AddUnderCounters(DataArrive_);
    // Hidden only until Form_Activate clears and shows them.
    for (QWidget* w : {static_cast<QWidget*>(MissingPkts_), static_cast<QWidget*>(TotalTime_),
                       static_cast<QWidget*>(CumDataRate_)})
        w->hide();

    for (int i = 0; i < 2; ++i)
        connect(optLogDataToDisk_[static_cast<std::size_t>(i)], &QRadioButton::clicked, this,
                [this, i] { RunGuarded([&] { optLogDataToDisk_Click(i); }); });
    connect(Start_Stop_Toggle_, &QPushButton::clicked, this, [this] { RunGuarded([&] { Start_Stop_Toggle_Click(); }); });
    connect(Exit_, &QPushButton::clicked, this, [this] { ExitSpeedDemo_Click(); });
}

UDPSpeedDemoForm::~UDPSpeedDemoForm() { CloseSocket(); }

void UDPSpeedDemoForm::Form_Load() {
    Timer1_.Stop();
    for (int k = 0; k < kGridPorts; ++k) PortId_[static_cast<std::size_t>(k)]->setText(QString::number(k + 1));
}

void UDPSpeedDemoForm::showEvent(QShowEvent* e) {
    OnFirstShow(e, nullptr, [this] { Form_Activate(); });
}

void UDPSpeedDemoForm::Form_Activate() {
    activated_ = true;
    Exit_->setEnabled(false);
    Yield();
    // A STOP or close since the window first showed (the Yields here let
    // them through too) is kept: it is the operator's answer that no run
    // starts.
    DatagramCount = LastDatagramBytes = IntervalDatagramCount = ProcessedCount = 0;
    for (QPlainTextEdit* w : {MissingPkts_, TotalTime_, CumDataRate_}) {
        w->clear();
        w->show();
    }
    Yield();
    if (!StopRequested) {
        Start_Stop_Toggle_->setText(" STOP ");
        Stopped = false;
    }
    TimerTick = false;
    Yield();
    RunGuarded([&] {
        if (LogToDisk) {
            // setChecked does not emit clicked, so the handler has to be called by hand.
            optLogDataToDisk_[0]->setChecked(true);
            optLogDataToDisk_Click(0);
        } else if (!optLogDataToDisk_[1]->isChecked()) {
            optLogDataToDisk_[1]->setChecked(true);
            optLogDataToDisk_Click(1);
        }
    });
    optScanner_[0]->setEnabled(true);
    for (int k = 1; k < 8; ++k) optScanner_[static_cast<std::size_t>(k)]->setEnabled(false);
    FirstPort = 1;
    Yield();
    // Until now a START press only cleared StopRequested and left the run to this method. From
    // here on such a press starts a run itself. No Yield may come between this line and the test
    // below, or both could start one.
    starting_ = false;
    if (StopRequested || closing_) {
        ShowStopped();
        if (EndIsRequested()) Close();
        return;
    }
    RunGuarded([&] { UDP_ss_showdata(); });
    Yield();
    Exit_->setEnabled(true);
    Yield();
    if (EndIsRequested()) Close();
}

void UDPSpeedDemoForm::optScanner_Click(int index) {
    if (index < 0 || index > 7) return;
    const int n = std::max(lastChannels_, 64);
    optScanner_[0]->setEnabled(true);
    // Banks are only enabled here, never disabled. With 130 channels, banks 1 (130 > 64) and 2
    // (130 > 128) open and bank 3 (needs more than 192) stays as it was.
    for (int k = 1; k < 8; ++k)
        if (n > 64 * k) optScanner_[static_cast<std::size_t>(k)]->setEnabled(true);
    Yield();
    // Index 1 gives ports 65 to 128. The labels change at once; the values follow at the next
    // Refresh.
    FirstPort = 64 * index + 1;
    for (int k = 0; k < kGridPorts; ++k) PortId_[static_cast<std::size_t>(k)]->setText(QString::number(FirstPort + k));
    Yield(3);
}

void UDPSpeedDemoForm::optLogDataToDisk_Click(int i) {
    if (i == 1) {
        SwitchLogs(false);
        LogToDisk = false;
        return;
    }
    SwitchLogs(true);
    LogToDisk = true;
    // The open fast-log file takes the records; without one the next free
    // number is opened, so that no file is written over.
    if (!FastLog.FastLogOpen) {
        // LogToDisk stays true when the open fails, so TakeUp tests FastLogOpen as well before it
        // writes.
        if (!OpenFastLogFile())
            ConsolePrint(" Cannot open the fast-log file " + FastLogPath(FastLog.FastLogFileCounter));
        Yield();
    }
}

void UDPSpeedDemoForm::Start_Stop_Toggle_Click() {
    if (!Stopped) {
        // Only raises the flag. The loop is further down this same call stack and ends once
        // control returns to it.
        StopRequested = true;
        ShowStopped();
        Yield(4);
        return;
    }
    // A second loop started from within the first one's Yield would share its socket and timer.
    // The test also has to precede the clearing of StopRequested, which would otherwise set the
    // ending loop going again.
    if (loopRunning_) return;  // the earlier acquisition is still ending
    StopRequested = false;
    Start_Stop_Toggle_->setText(" STOP ");
    Stopped = false;
    // START after a STOP before the window has started its run: that run
    // begins as the window's own, not inside its start-up.
    if (starting_) return;
    Yield();
    UDP_ss_showdata();
    Yield();
    if (EndIsRequested()) Close();
}

void UDPSpeedDemoForm::ExitSpeedDemo_Click() {
    if (loopRunning_ && !Stopped) return;
    Leave();
}

void UDPSpeedDemoForm::closeEvent(QCloseEvent* e) {
    // The frame's close box ends a running acquisition, then the window;
    // closed before its run, the window starts none.
    StopRequested = true;
    Launchers.DisplayDone = true;
    e->accept();
}

// May be called repeatedly: the run's end, its Done guard and the destructor all come here, and -1
// marks a socket already closed.
void UDPSpeedDemoForm::CloseSocket() {
    if (socket_ >= 0) net::closesocket(socket_);
    socket_ = -1;
    boundPort_ = 0;
}

void UDPSpeedDemoForm::UDP_ss_showdata() {
    loopRunning_ = true;
    // Restores the idle state on every way out, an exception included; otherwise loopRunning_
    // would stay set and block START.
    struct Done {
        UDPSpeedDemoForm* w;
        ~Done() {
            w->Timer1_.Stop();
            w->CloseSocket();
            w->loopRunning_ = false;
        }
    } done{this};

    // Datagrams are taken only from the configured units.
    senders_.clear();
    // Devices are numbered from 1. The clamp bounds the setup's count before it serves as an
    // index.
    const int count = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
    for (int d = 1; d <= count; ++d) {
        const std::string& ip = SystemSetup.DeviceIPAddress[static_cast<std::size_t>(d)];
        if (ip.empty()) continue;
        const uint32_t a = net::resolveHost(ip);
        // An address that does not resolve is left out; if none resolves, every datagram is
        // rejected.
        if (a != net::AddrNone) senders_.insert(a);
    }
    socket_ = net::udpSocket();
    if (socket_ < 0 || net::bind(socket_, 0, DisplaysConfig.UdpPort) != 0) {
        ConsolePrint(" Cannot listen on UDP port" + rt::NumText(DisplaysConfig.UdpPort));
        CloseSocket();
        // Skips the loop but still goes through the normal ending below, so the buttons return to
        // their stopped state.
        StopRequested = true;
    } else {
        // Read back from the socket because a configured port of 0 lets the system pick one.
        boundPort_ = net::localPort(socket_);
    }
    Exit_->setEnabled(false);
    firstDatagram_ = firstData_ = true;
    // Counted per run, whereas DeviceDataCount goes on across STOP and START.
    DataDatagramCount = 0;
    Timer1_.Start(DisplaysConfig.DisplayPeriodMs);
    Yield();

    while (!StopRequested) {
        bool any = false;
        // Every datagram waiting is taken up, each in turn.
        while (!StopRequested && Receive()) any = true;
        // Only marks the period as over; the picture is drawn when the next datagram of kind 250
        // comes.
        if (Timer1_.Due()) TimerTick = true;
        if (!any && !StopRequested) WaitForSocket(socket_, Timer1_.MsToDue());
    }
    // The run's records are on disk when it ends.
    FlushFastLog();

    Yield();
    Timer1_.Stop();
    Yield();
    CloseSocket();
    Yield();
    ShowStopped();
    Yield(4);
    if (ConsoleFlags.AutoClose) {
        Yield();
        sys::waitWithEvents(100);
        Yield();
        // ExitSpeedDemo_Click tests this flag, and Done would clear it only after that call had
        // returned.
        loopRunning_ = false;
        ExitSpeedDemo_Click();
    }
}

// Returns true for every datagram read, even a rejected or overlong one, so that the caller keeps
// draining the socket; false means nothing could be read.
bool UDPSpeedDemoForm::Receive() {
    static std::vector<uint8_t> buffer(kLargestDatagram + 1);
    uint32_t from = 0;
    uint16_t port = 0;
    const int n = net::recvFrom(socket_, buffer.data(), buffer.size(), &from, &port, 0);
    if (n < 0) return false;
    if (!senders_.count(from)) {
        // Only the first rejection is printed, so a busy stranger cannot flood the console; later
        // ones are just counted.
        if (RejectedCount++ == 0) ConsolePrint(" Datagram from " + net::inetNtoa(from) + " is not from a configured unit");
        return true;
    }
    ++DatagramCount;
    ++IntervalDatagramCount;
    LastDatagramBytes = n;
    // More than the packet buffer holds is never copied into it.
    if (n > kPacketBufferSize) {
        ConsolePrint(" Datagram too long :" + rt::NumText(n) + " bytes");
        return true;
    }
    std::memcpy(Replies.PacketBuffer.data(), buffer.data(), static_cast<std::size_t>(n));
    SetResponseFromBuffer(std::min(n, kResponseStringSize));
    // Taken from the length, not from the announced count: 544 bytes give (544 - 24) / 4 = 130
    // channels.
    lastChannels_ = static_cast<int>(rt::RoundHalfEven((n - kHead) / 4.0));
    Yield();
    TakeUp(n);
    return true;
}

void UDPSpeedDemoForm::TakeUp(int bytes) {
    // The clocks start at the first datagram, so the wait for the unit does not lower the rates.
    if (firstDatagram_) {
        runStart_ = MonotonicSeconds();
        intervalStart_ = runStart_;
        firstDatagram_ = false;
    }
    if (++ProcessedCount > 4000000) ProcessedCount = 0;
    const uint8_t kind = Replies.PacketBuffer[0];
    // An end datagram is counted but never logged, as it returns before the log is written.
    if (kind == 100 || kind == 102) {
        StopRequested = true;
        return;
    }
    if (kind != 250 && kind != 251) return;
    if (kind == 250) {
        // The head and the values it announces must lie within the datagram.
        const auto& b = Replies.PacketBuffer;
        // The count is big-endian in bytes 6 and 7. For 130 values the datagram needs 24 + 4 * 130
        // = 544 bytes. One shorter than the head gets -1 and so fails the test below without those
        // bytes being read.
        const int announced = bytes >= kHead ? b[6] * 256 + b[7] : -1;
        if (announced < 0 || kHead + 4 * announced > bytes) {
            ConsolePrint(" Short datagram :" + rt::NumText(bytes) + " bytes");
            return;
        }
        // The first data datagram of each run puts the display back to bank 0, dropping a bank
        // chosen earlier.
        if (firstData_) {
            DecodePacket();
            optScanner_[0]->setEnabled(true);
            for (int k = 1; k < 8; ++k) optScanner_[static_cast<std::size_t>(k)]->setEnabled(false);
            FirstPort = 1;
            for (int k = 0; k < kGridPorts; ++k) PortId_[static_cast<std::size_t>(k)]->setText(QString::number(k + 1));
            firstData_ = false;
            Yield();
        }
        ++DataDatagramCount;
        // Slot 1 counts the data datagrams of all configured senders together.
        ++DeviceDataCount[1];
    }
    if (LogToDisk && FastLog.FastLogOpen) WriteFastLogRecord(1, sys::clock().perfCounter());
    // Tested here too, because under a steady stream the draining loop may not get back to the
    // outer loop's own test.
    if (Timer1_.Due()) TimerTick = true;
    // After a 251 the tick stays set and waits for the next 250.
    if (TimerTick && kind == 250) Refresh();
}

void UDPSpeedDemoForm::Refresh() {
    DataArrive_->setText(Q(std::to_string(DatagramCount) + " // " + std::to_string(LastDatagramBytes)));
    Yield();
    ShowPeriod(QString::number(IntervalDatagramCount), IntervalDatagramCount, PeriodSeconds(),
               QString::number(DataDatagramCount));
    IntervalDatagramCount = 0;
    MissingPkts_->setPlainText(QString::number(ProcessedCount));
    if (Launchers.ShowStats) {
        const double total = ShowTotalTime();
        CumDataRate_->setPlainText(Q(F10(DeviceDataCount[1] / total, " #####.## ") + kCrLf));
    }
    ProcessedCount = 0;
    Yield();
    // Refreshes Packets from the buffer, since only the first data datagram of a run was decoded
    // on arrival.
    DecodePacket();
    const int carried = Packets.ValueCount;
    for (int k = 0; k < kGridPorts; ++k) {
        const int p = FirstPort + k;
        // Ports beyond the values carried are blanked: with FirstPort 129 and 130 values, two
        // cells are filled and the rest are empty.
        SetPortData(k, p <= carried ? Format(Packets.PacketData[static_cast<std::size_t>(p)], " #####0.0000") : "");
    }
    Yield();
    TimerTick = false;
    Yield();
    intervalStart_ = MonotonicSeconds();
}

}  // namespace trelwin
