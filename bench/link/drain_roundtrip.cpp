// The link's round trip against a raw client that, as a console does, drains
// whatever waits on its connection before each command (a look at the bytes
// waiting, and a receive of them if any), then sends the frame and blocks for
// the reply. The two take turns trip by trip on the same loopback peer, which
// answers each frame at once, then after 50 us. No idle waits: the process
// is the round trips alone, so that its own run time is theirs.
// Prints the median round trip of each and the calling thread's CPU a trip.
//   bench_link_drain_roundtrip [round trips]
#include "bench/link/loopback_peer.h"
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace roundtrip_bench;

void Measure(int n, unsigned short port, int delay) {
    net::Socket s = net::tcpSocket();
    net::connect(s, net::inetAddr("127.0.0.1"), port);
    net::setNoDelay(s, true);
    const std::string frame = trelwin::FrameCommand("LA4 111 ;");
    unsigned char buf[2048];
    auto rawTrip = [&] {
        for (;;) {
            int32_t waiting = 0;
            if (net::ioctlBytesWaiting(s, waiting) != 0 || waiting <= 0) break;
            if (net::recv(s, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(waiting))) <= 0) break;
        }
        net::send(s, frame);
        ReadReply(s, buf, sizeof buf);
    };
    trelwin::BX_connect(1);
    auto linkTrip = [] { LinkTrip(); };
    std::vector<double> raw, link;
    double rawCpu = 0, linkCpu = 0;
    auto timed = [](const auto& trip, std::vector<double>& times, double& cpu) {
        const double c0 = CpuSeconds();
        const auto t0 = Clock::now();
        trip();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        cpu += CpuSeconds() - c0;
    };
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            timed(rawTrip, raw, rawCpu);
            timed(linkTrip, link, linkCpu);
        } else {
            timed(linkTrip, link, linkCpu);
            timed(rawTrip, raw, rawCpu);
        }
    }
    net::closesocket(s);
    const double r = Median(raw), l = Median(link);
    std::printf("round trip, peer answering after %d us, %d trips (median)\n", delay, n);
    std::printf("  raw client, drain first  : %8.1f us   CPU a trip %6.1f us\n", r, 1e6 * rawCpu / n);
    std::printf("  link reply wait + decode : %8.1f us  (%.2fx)   CPU a trip %6.1f us (%.2fx)\n", l, l / r,
                1e6 * linkCpu / n, linkCpu / rawCpu);
}

}  // namespace

int main(int argc, char** argv) { return RunAgainstPeer(argc, argv, Measure); }
