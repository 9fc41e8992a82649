#include "trelwin/displays/stream_io.h"

#include "platform/net/net.h"
#include "platform/runtime/error.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "platform/system/clock.h"
#include "platform/system/host.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/senders.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace trelwin {

DisplayTables Displays;
DisplaySettings DisplaysConfig;

std::string DisplayTraceFolder() {
    std::string f = DisplaysConfig.TraceFolder;
    if (f.empty()) f = sys::ProgramFolder() + "/data-test";
    if (f.back() != '/') f += '/';
    return f;
}

void SendStreamCmd(const std::string& text, int16_t slot) {
    std::string cmd = text;
    if (slot < 0 || slot >= kSlotCount) {
        // A row whose slot the link has no table entry for cannot be reached.
        ConsolePrint(" No connection slot" + std::to_string(slot) + " for " + cmd);
        return;
    }
    const bool tcp = slot >= 0 && slot < kSlotCount && Slots.BX_is_connected[static_cast<std::size_t>(slot)] &&
                     !SystemSetup.Gpib488Only && LookUpRoute(cmd) == kRouteTcp;
    if (!tcp) {
        SendSocketCmd(cmd, slot);
        return;
    }
    // The stream's own packets wait on the slot: they are read, not dropped.
    const KeepWaitingReplies keep;
    BX_send_command(slot, cmd);
}

std::vector<int16_t> ConnectedSlots(const std::vector<int16_t>& slotList) {
    std::vector<int16_t> out;
    for (int16_t s : slotList)
        if (s >= 1 && s < kSlotCount && Slots.BX_is_connected[static_cast<std::size_t>(s)] &&
            std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(s);
    return out;
}

namespace {

bool HasEventLoop() {
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread());
}

void WaitOnSockets(const std::vector<int>& sockets, uint32_t ms, uint32_t paceMs) {
    CheckWaitRequests();
    sys::Clock& c = sys::clock();
    std::vector<pollfd> fds;
    for (int s : sockets)
        if (s >= 0) fds.push_back({s, POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0) return;
    // Fast-log records gathered from a stream are written once it pauses, not
    // each time the reader catches up with it.
    constexpr int kStreamPauseMs = 2;
    if (!fds.empty() && FastLogHasGathered() && dynamic_cast<sys::RealClock*>(&c) &&
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min<uint32_t>(ms, kStreamPauseMs))) > 0)
        return;
    FlushFastLogWhenIdle();
    // A driven clock is moved on, not slept on: the test's time runs by the waits.
    if (!dynamic_cast<sys::RealClock*>(&c)) {
        c.waitForSockets(sockets.data(), sockets.size(), paceMs);
        return;
    }
    if (!HasEventLoop()) {
        if (fds.empty()) c.sleep(ms);
        else ::poll(fds.data(), fds.size(), static_cast<int>(ms));
        return;
    }
    // The event loop sleeps until a socket turns readable, an event of the
    // window is handled (a STOP click, a close: the loop that waits sees it at
    // once) or the time is up; an idle wait wakes at most once a second.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (const pollfd& p : fds)
        notifiers.push_back(std::make_unique<QSocketNotifier>(static_cast<qintptr>(p.fd), QSocketNotifier::Read));
    c.waitForEvents(std::clamp<uint32_t>(ms, 1, 1000));
}

}  // namespace

void WaitForSlots(const std::vector<int16_t>& slotList, uint32_t ms, uint32_t paceMs) {
    std::vector<int> sockets;
    for (int16_t s : slotList)
        if (s >= 0 && s < kSlotCount) sockets.push_back(Slots.UnitTcpSocket[static_cast<std::size_t>(s)]);
    WaitOnSockets(sockets, ms, paceMs);
}

void WaitForSocket(int socket, uint32_t ms, uint32_t paceMs) { WaitOnSockets({socket}, ms, paceMs); }

double MonotonicSeconds() { return sys::counterSeconds(); }

void ClockTimer::Start(uint32_t intervalMs) {
    enabled_ = true;
    interval_ = intervalMs;
    last_ = sys::clock().tickCount();
}

uint32_t ClockTimer::MsToDue() const {
    if (!enabled_ || interval_ == 0) return UINT32_MAX;
    const uint32_t spent = sys::clock().tickCount() - last_;
    return spent >= interval_ ? 0 : interval_ - spent;
}

uint32_t MsLeft(uint32_t start, uint32_t bound) {
    const uint32_t spent = sys::clock().tickCount() - start;
    return spent >= bound ? 0 : bound - spent;
}

bool ClockTimer::Due() {
    if (!enabled_ || interval_ == 0) return false;
    const uint32_t now = sys::clock().tickCount();
    if (now - last_ < interval_) return false;
    // Ticks that fell due meanwhile come as one, as a busy window's timer does.
    last_ = now - (now - last_) % interval_;
    return true;
}

bool TraceFile::Open(const std::string& name, bool append) {
    Close();
    const std::string folder = DisplayTraceFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    f_ = std::fopen((folder + name).c_str(), append ? "ab" : "wb");
    return f_ != nullptr;
}

void TraceFile::Line(const std::string& text) {
    if (!f_) return;
    std::fwrite(text.data(), 1, text.size(), f_);
    std::fwrite("\r\n", 1, 2, f_);
}

void TraceFile::Close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
}

int PacketUnitAddress() {
    const auto& b = Replies.PacketBuffer;
    return b[8] * 100 + b[9] * 10 + b[10];
}

}  // namespace trelwin
