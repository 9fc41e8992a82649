#pragma once
// The loopback peer and the figures both link round-trip benches share.
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/slots.h"

#include "platform/net/net.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace roundtrip_bench {

using Clock = std::chrono::steady_clock;

// Answers every 4-byte-head frame with a 12-byte packet after delayUs, with
// the status byte of the command it answers (the reply the link owes), each
// connection on a thread of its own (the raw client and the link are served
// side by side).
inline void Serve(net::Socket c, std::atomic<int>& delayUs) {
    net::setNoDelay(c, true);
    unsigned char head[4];
    std::vector<unsigned char> body;
    unsigned char reply[12] = {0, 4, 0, 12, 0, 0, 0, 0, 'o', 'k', '!', 0};
    for (;;) {
        if (net::recv(c, head, 4) != 4) break;
        body.resize(static_cast<size_t>(head[2] * 256 + head[3] - 4));
        if (!body.empty() && net::recv(c, body.data(), body.size()) <= 0) break;
        reply[0] = trelwin::ReplyStatusOf(std::string(body.begin(), body.end()));
        const auto due = Clock::now() + std::chrono::microseconds(delayUs.load());
        while (Clock::now() < due) {
        }
        net::send(c, reply, sizeof reply);
    }
    net::closesocket(c);
}

inline void Peer(net::Socket listener, std::atomic<bool>& stop, std::atomic<int>& delayUs) {
    std::vector<std::thread> served;
    while (!stop) {
        net::Socket c = net::accept(listener);
        if (c == net::INVALID_SOCKET) break;
        served.emplace_back(Serve, c, std::ref(delayUs));
    }
    for (auto& t : served) t.join();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times the thread was put to sleep and woken again.
inline long WakeUps() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

inline double CpuSeconds(int who = RUSAGE_THREAD) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The raw client's wait for the peer's 12-byte reply.
inline void ReadReply(net::Socket s, unsigned char* buf, std::size_t size) {
    int got = 0;
    while (got < 12) got += net::recv(s, buf + got, size - static_cast<std::size_t>(got));
}

// The link's trip: the framed send on slot 1, its reply wait and the decode.
inline void LinkTrip() {
    std::string cmd = "LA4 111 ;";
    trelwin::SendSocketCmd(cmd, 1);
    trelwin::GetSocketResponse(1);
    trelwin::DecodePacket();
}

// The bench's frame: a loopback peer on a port the OS picks, the link's
// slot 1 pointed at it (LA4 by TCP), then each(trips, port, delay) with the
// peer answering at once and after 50 us (the link's connection closed
// before each), then after(); argv[1]: the trips (5000).
inline int RunAgainstPeer(int argc, char** argv, const std::function<void(int, unsigned short, int)>& each,
                          const std::function<void()>& after = {}) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    net::Socket listener = net::tcpSocket();
    net::bind(listener, net::inetAddr("127.0.0.1"), 0);
    net::listen(listener, 4);
    std::atomic<bool> stop{false};
    std::atomic<int> delayUs{0};
    std::thread peer([&] { Peer(listener, stop, delayUs); });
    const unsigned short port = net::localPort(listener);

    trelwin::Slots.UnitIPAddress[1] = "127.0.0.1";
    trelwin::Link.UnitPort = port;
    trelwin::Routing.CmdDestList = "LA4";
    trelwin::Routing.CmdDestRoute[1] = trelwin::kRouteTcp;
    for (int delay : {0, 50}) {
        delayUs = delay;
        if (trelwin::Slots.UnitTcpSocket[1] != net::INVALID_SOCKET) {
            net::closesocket(trelwin::Slots.UnitTcpSocket[1]);
            trelwin::Slots.UnitTcpSocket[1] = net::INVALID_SOCKET;
        }
        each(n, port, delay);
    }
    if (after) after();

    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    net::closesocket(listener);
    net::closesocket(trelwin::Slots.UnitTcpSocket[1]);
    peer.join();
    return 0;
}

}  // namespace roundtrip_bench
