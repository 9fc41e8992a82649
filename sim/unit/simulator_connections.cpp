// A unit's connections and their framing: the listener (closed while a
// reset unit is down, opened again after), the accepted clients, the
// framed commands ("VK", length, text) and unframed texts they send, the
// command logs, and what goes back: the actions of a reply, and a dropping
// unit's sends that never wait for the host.
#include "sim/unit/simulator.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/net/net.h"
#include "sim/unit/simulated_unit.h"

namespace sim {

namespace {

// A frame longer than the largest packet a unit accepts is not believed.
constexpr size_t kMaxFrame = 8193;

}  // namespace

// A reset unit listens again on its own port once its time is up; it
// tries again every 10 ms while the port is not free.
void UnitSimulator::relisten(Unit& u, SteadyClock::time_point now) {
    if (now < u.downUntil) return;
    u.listenSock = net::tcpSocket();
    if (u.listenSock != net::INVALID_SOCKET) {
        net::setReuseAddress(u.listenSock, true);
        if (net::bind(u.listenSock, net::inetAddr(opt_.bindAddress), u.port) != 0 || net::listen(u.listenSock, 4) != 0) {
            ::close(u.listenSock);
            u.listenSock = -1;
        }
    }
    u.down = u.listenSock < 0;
    if (u.down) u.downUntil = now + std::chrono::milliseconds(10);
}

void UnitSimulator::acceptClient(Unit& u) {
    int s = net::accept(u.listenSock);
    if (s == net::INVALID_SOCKET) return;
    net::setNoDelay(s, true);  // so that scripted pauses split what the host receives
    auto c = std::make_unique<Client>();
    c->sock = s;
    {
        std::lock_guard<std::mutex> l(mu_);
        c->ordinal = u.connectionLogs.size();
        u.connectionLogs.emplace_back();
    }
    u.clients.push_back(std::move(c));
    u.clientCount = static_cast<int>(u.clients.size());
}

void UnitSimulator::closeClient(Client& c) {
    if (c.sock >= 0) ::close(c.sock);
    c.sock = -1;
    c.in.clear();
}

void UnitSimulator::readClient(Unit& u, Client& c) {
    uint8_t buf[4096];
    int n = net::recv(c.sock, buf, sizeof buf, 0);
    if (n <= 0) {
        if (n == 0 || net::lastError() != net::WSAETIMEDOUT) closeClient(c);
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    c.lastData = SteadyClock::now();
    processBuffer(u, c, false);
}

void UnitSimulator::processBuffer(Unit& u, Client& c, bool quiet) {
    while (c.sock >= 0 && !c.in.empty()) {
        const bool framedStart = c.in[0] == 'V' && (c.in.size() < 2 || c.in[1] == 'K');
        if (framedStart) {
            if (c.in.size() < 4) {
                if (!quiet) return;  // the rest of the head is on its way
                logCommand(u, "<bad frame: short head>", &c);
                c.in.clear();
                return;
            }
            const size_t len = static_cast<size_t>(c.in[2]) << 8 | c.in[3];
            if (len < 4 || len > kMaxFrame) {
                logCommand(u, "<bad frame: length " + std::to_string(len) + ">", &c);
                c.in.clear();
                return;
            }
            if (c.in.size() < len) {
                if (!quiet) return;
                logCommand(u, "<bad frame: length " + std::to_string(len) + ", got " +
                                  std::to_string(c.in.size()) + ">", &c);
                c.in.clear();
                return;
            }
            std::string cmd(c.in.begin() + 4, c.in.begin() + static_cast<long>(len));
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(len));
            logCommand(u, cmd, &c);
            answer(u, c, cmd, true);
            continue;
        }
        // Unframed text: up to the next frame, once the line is quiet.
        size_t end = c.in.size();
        for (size_t i = 1; i + 1 < c.in.size(); ++i)
            if (c.in[i] == 'V' && c.in[i + 1] == 'K') {
                // "VK" inside a text (a guard word such as "VK01") starts no
                // frame unless a possible frame length follows it.
                if (i + 3 < c.in.size()) {
                    const size_t len = static_cast<size_t>(c.in[i + 2]) << 8 | c.in[i + 3];
                    if (len < 4 || len > kMaxFrame) continue;
                }
                end = i;
                break;
            }
        if (end == c.in.size() && !quiet) return;
        std::string text(c.in.begin(), c.in.begin() + static_cast<long>(end));
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(end));
        logCommand(u, text, &c);
        answer(u, c, text, false);
    }
}

void UnitSimulator::logCommand(Unit& u, const std::string& text, const Client* c) {
    {
        std::lock_guard<std::mutex> l(mu_);
        u.log.push_back(text);
        if (c && c->ordinal < u.connectionLogs.size()) u.connectionLogs[c->ordinal].push_back(text);
    }
    logChanged_.notify_all();
}

void UnitSimulator::doActions(Unit& u, Client& c, const std::vector<Action>& actions) {
    for (const auto& a : actions) {
        if (c.sock < 0) return;
        switch (a.kind) {
        case Action::Send:
            if (!c.held.empty()) {
                // What a dropping unit still holds goes first, or the
                // framing is lost.
                if (net::send(c.sock, c.held.data(), c.held.size()) < 0) {
                    closeClient(c);
                    break;
                }
                c.held.clear();
            }
            if (!a.bytes.empty() && net::send(c.sock, a.bytes.data(), a.bytes.size()) < 0) closeClient(c);
            break;
        case Action::SendOrDrop:
            sendOrDrop(c, a.bytes);
            break;
        case Action::Close:
            closeClient(c);
            break;
        case Action::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(a.ms));
            break;
        case Action::Drop:
            dropUnit(u, a.ms);
            return;
        }
    }
}

void UnitSimulator::sendOrDrop(Client& c, const Bytes& b) {
    // A fast unit never waits for its host: what the socket takes at once
    // goes; the rest of a packet it took in part is held and finished when
    // the socket takes more (the host would lose the framing otherwise); of
    // the rest, the data packets are dropped and the others are held, in
    // order, behind what is held already.
    auto trySend = [this, &c](const uint8_t* p, std::size_t n) -> std::size_t {
        if (n == 0 || c.sock < 0) return 0;
        const ssize_t r = ::send(c.sock, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            closeClient(c);
            return 0;
        }
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    };
    if (!c.held.empty()) {
        const std::size_t gone = trySend(c.held.data(), c.held.size());
        c.held.erase(c.held.begin(), c.held.begin() + static_cast<std::ptrdiff_t>(gone));
    }
    if (c.sock < 0) return;
    const std::size_t sent = c.held.empty() ? trySend(b.data(), b.size()) : 0;
    if (c.sock < 0) return;
    std::size_t at = 0;
    while (at < b.size()) {
        std::size_t length = b.size() - at;
        if (length >= 4) length = std::clamp<std::size_t>(b[at + 2] * 256u + b[at + 3], 4, length);
        const std::size_t end = at + length;
        const bool data = b[at] == 250 || b[at] == 251;
        if (end > sent && (at < sent || !data))
            c.held.insert(c.held.end(), b.begin() + static_cast<std::ptrdiff_t>(std::max(at, sent)),
                          b.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
}

void UnitSimulator::dropUnit(Unit& u, int ms) {
    // The listener goes first: a client that sees its connection close must
    // not get a new one from the old listener.
    if (u.listenSock >= 0) ::close(u.listenSock);
    u.listenSock = -1;
    for (auto& c : u.clients) closeClient(*c);
    u.down = true;
    u.downUntil = SteadyClock::now() + std::chrono::milliseconds(ms);
}

}  // namespace sim
