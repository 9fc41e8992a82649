// The simulator thread's loop: each pass it sleeps on the wake pipe, the
// discovery socket and every unit's listener and clients, until one of them
// is ready or something falls due (a stream's next packet, a text whose line
// goes quiet, a reset unit's return, a unit's work, a packet nobody asked
// for); then it serves what came, the operations the test's thread queued,
// the streams, the work done and the unasked packets, and ends the texts
// whose line went quiet.
#include "sim/unit/simulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/system/thread_priority.h"
#include "sim/unit/simulated_unit.h"

namespace sim {

struct UnitSimulator::PollSet {
    std::vector<pollfd> fds;
    // What each pollfd stands for: -1 wake pipe, -2 discovery, else unit
    // index with client index (-1 = its listening socket).
    std::vector<std::pair<int, int>> what;
    int timeoutMs = -1;  // the poll's; -1: none
    // Until a running stream's next packet is due; -1: no stream runs.
    int64_t streamWaitUs = -1;
    // A text waits for its line to go quiet, or a unit works or sends of
    // itself: work that real time ends (doneOnTestClock).
    bool waitsOnRealTime = false;
};

namespace {

// The poll's time-out shortened to what falls due at `due`: the
// milliseconds left, rounded up.
void Sooner(int& timeoutMs, SteadyClock::time_point due, SteadyClock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    const int t = left < 0 ? 0 : static_cast<int>(left) + 1;
    timeoutMs = timeoutMs < 0 ? t : std::min(timeoutMs, t);
}

}  // namespace

void UnitSimulator::run() {
    // A unit sends on time, however busy the PC it sends to.
    sys::PreferThisThread();
    PollSet set;
    while (!stopping_) {
        fillPollSet(set);
        const int ready = sleepOn(set);
        if (ready < 0 && errno != EINTR) break;
        if (stopping_) break;
        serve(set, ready);
        doPending();
        sendStreams();
        finishWork();
        sendUnasked();
        endQuietTexts();
    }
}

void UnitSimulator::fillPollSet(PollSet& set) {
    set.fds.clear();
    set.what.clear();
    set.timeoutMs = -1;
    set.waitsOnRealTime = false;
    set.fds.push_back({wakePipe_[0], POLLIN, 0});
    set.what.emplace_back(-1, 0);
    if (discoverySock_ >= 0) {
        set.fds.push_back({discoverySock_, POLLIN, 0});
        set.what.emplace_back(-2, 0);
    }
    const auto now = SteadyClock::now();
    for (size_t ui = 0; ui < units_.size(); ++ui) {
        Unit& u = *units_[ui];
        if (u.down) {
            relisten(u, now);
            if (u.down) Sooner(set.timeoutMs, u.downUntil, now);
        }
        set.fds.push_back({u.listenSock, POLLIN, 0});
        set.what.emplace_back(static_cast<int>(ui), -1);
        for (size_t ci = 0; ci < u.clients.size(); ++ci) {
            Client& c = *u.clients[ci];
            set.fds.push_back({c.sock, static_cast<short>(c.held.empty() ? POLLIN : POLLIN | POLLOUT), 0});
            set.what.emplace_back(static_cast<int>(ui), static_cast<int>(ci));
            if (!c.in.empty()) {
                set.waitsOnRealTime = true;
                // An unframed text (or a stray byte) waits for the line to go quiet.
                Sooner(set.timeoutMs, c.lastData + std::chrono::milliseconds(opt_.textQuietMs), now);
            }
        }
    }
    set.streamWaitUs = streamWaitUs();
    // A unit at work answers when its work is done; a unit with traffic
    // nobody asked for sends it when due.
    for (auto& up : units_) {
        const int everyMs = unaskedEveryMs(*up);
        if (everyMs <= 0) continue;
        set.waitsOnRealTime = true;
        if (up->nextUnasked == SteadyClock::time_point{})
            up->nextUnasked = now + std::chrono::milliseconds(everyMs);
        Sooner(set.timeoutMs, up->nextUnasked, now);
    }
    for (auto& up : units_) {
        if (!up->work) continue;
        set.waitsOnRealTime = true;
        Sooner(set.timeoutMs, up->work->due, now);
    }
}

// Sleeps until a socket is ready or the time-out ends: to the microsecond
// when a stream's packet falls due first.
int UnitSimulator::sleepOn(PollSet& set) {
    std::vector<pollfd>& fds = set.fds;
    const int64_t us = set.streamWaitUs;
    int rc;
    parking(fds, set.waitsOnRealTime);
    if (us >= 0 && (set.timeoutMs < 0 || us < int64_t{set.timeoutMs} * 1000)) {
        const timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        rc = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    } else {
        rc = ::poll(fds.data(), fds.size(), set.timeoutMs);
    }
    woke(rc != 0);
    return rc;
}

void UnitSimulator::serve(const PollSet& set, int ready) {
    for (size_t i = 0; ready > 0 && i < set.fds.size(); ++i) {
        const short revents = set.fds[i].revents;
        if (!revents) continue;
        auto [ui, ci] = set.what[i];
        if (ui == -1) {
            char buf[64];
            while (::read(wakePipe_[0], buf, sizeof buf) > 0) {
            }
        } else if (ui == -2) {
            handleDiscovery();
        } else if (ci < 0) {
            acceptClient(*units_[static_cast<size_t>(ui)]);
        } else {
            Unit& u = *units_[static_cast<size_t>(ui)];
            if (static_cast<size_t>(ci) < u.clients.size()) {
                Client& c = *u.clients[static_cast<size_t>(ci)];
                if (revents & POLLOUT) sendOrDrop(c, {});
                if (c.sock >= 0 && (revents & ~POLLOUT)) readClient(u, c);
            }
        }
    }
}

// Operations asked for by the test thread.
void UnitSimulator::doPending() {
    std::deque<PendingOp> ops;
    {
        std::lock_guard<std::mutex> l(mu_);
        ops.swap(pending_);
    }
    for (auto& op : ops) {
        if (op.unit < 0 || static_cast<size_t>(op.unit) >= units_.size()) continue;
        Unit& u = *units_[static_cast<size_t>(op.unit)];
        if (op.actions.size() == 1 && op.actions[0].kind == Action::Drop) {
            dropUnit(u, op.actions[0].ms);
            continue;
        }
        for (auto& c : u.clients) doActions(u, *c, op.actions);
    }
}

// Texts whose line has gone quiet, then clients that are gone.
void UnitSimulator::endQuietTexts() {
    const auto after = SteadyClock::now();
    for (auto& up : units_) {
        Unit& u = *up;
        for (auto& c : u.clients)
            if (c->sock >= 0 && !c->in.empty() && after - c->lastData >= std::chrono::milliseconds(opt_.textQuietMs))
                processBuffer(u, *c, true);
        std::erase_if(u.clients, [](const std::unique_ptr<Client>& c) { return c->sock < 0; });
        u.clientCount = static_cast<int>(u.clients.size());
    }
}

}  // namespace sim
