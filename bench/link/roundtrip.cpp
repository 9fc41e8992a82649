// The link's reply wait against a raw blocking client on the same peer: a
// loopback peer that answers each frame after 50 us. Prints the median round
// trip of each, and the CPU an idle reply wait costs.
//   bench_link_roundtrip [round trips]
#include "trelwin/link/link_settings.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/slots.h"

#include "platform/net/net.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Answers every 4-byte-head frame with a 12-byte packet after 50 us.
void Peer(net::Socket listener, std::atomic<bool>& stop) {
    while (!stop) {
        net::Socket c = net::accept(listener);
        if (c == net::INVALID_SOCKET) return;
        net::setNoDelay(c, true);
        unsigned char head[4];
        std::vector<unsigned char> body;
        const unsigned char reply[12] = {11, 4, 0, 12, 0, 0, 0, 0, 'o', 'k', '!', 0};
        for (;;) {
            if (net::recv(c, head, 4) != 4) break;
            body.resize(static_cast<size_t>(head[2] * 256 + head[3] - 4));
            if (!body.empty() && net::recv(c, body.data(), body.size()) <= 0) break;
            const auto due = Clock::now() + std::chrono::microseconds(50);
            while (Clock::now() < due) {
            }
            net::send(c, reply, sizeof reply);
        }
        net::closesocket(c);
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    net::Socket listener = net::tcpSocket();
    net::bind(listener, net::inetAddr("127.0.0.1"), 0);
    net::listen(listener, 2);
    std::atomic<bool> stop{false};
    std::thread peer([&] { Peer(listener, stop); });

    // Raw blocking client: send the frame, recv the reply.
    std::vector<double> raw;
    {
        net::Socket s = net::tcpSocket();
        net::connect(s, net::inetAddr("127.0.0.1"), net::localPort(listener));
        net::setNoDelay(s, true);
        const std::string frame = trelwin::FrameCommand("LA4 111 ;");
        unsigned char buf[64];
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            net::send(s, frame);
            int got = 0;
            while (got < 12) got += net::recv(s, buf + got, sizeof buf - static_cast<size_t>(got));
            raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        net::closesocket(s);
    }

    // The link: framed send on slot 1 and its reply wait.
    std::vector<double> link;
    trelwin::Slots.UnitIPAddress[1] = "127.0.0.1";
    trelwin::Link.UnitPort = net::localPort(listener);
    trelwin::BX_connect(1);
    trelwin::Routing.CmdDestList = "LA4";
    trelwin::Routing.CmdDestRoute[1] = trelwin::kRouteTcp;
    for (int i = 0; i < n; ++i) {
        std::string cmd = "LA4 111 ;";
        const auto t0 = Clock::now();
        trelwin::SendSocketCmd(cmd, 1);
        trelwin::GetSocketResponse(1);
        link.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }

    // An idle reply wait: the peer is made to stay silent by sending nothing;
    // the wait runs into a 2 s time-out.
    trelwin::Link.ReplyTimeoutMs = 2000;
    double cpu = 0, wall = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const double cpu0 = CpuSeconds();
        const auto w0 = Clock::now();
        try {
            trelwin::GetSocketResponse(1);
        } catch (const trelwin::FunctionAborted&) {
        }
        wall = std::chrono::duration<double>(Clock::now() - w0).count();
        cpu = CpuSeconds() - cpu0;
        std::printf("idle pass %d: %.4f s CPU in %.3f s\n", pass + 1, cpu, wall);
    }

    std::printf("round trip, peer answering after 50 us, %d trips (median)\n", n);
    std::printf("  raw blocking client : %8.1f us\n", Median(raw));
    std::printf("  link reply wait     : %8.1f us  (%.2fx)\n", Median(link), Median(link) / Median(raw));
    std::printf("idle reply wait (last pass): %.4f s CPU in %.3f s = %.3f%% of a core\n", cpu, wall, 100.0 * cpu / wall);

    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    net::closesocket(listener);
    net::closesocket(trelwin::Slots.UnitTcpSocket[1]);
    peer.join();
    return 0;
}
