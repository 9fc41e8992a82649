// The link's reply wait against a raw blocking client on the same peer, the
// two taking turns trip by trip: a loopback peer that answers each frame at
// once, then one that answers after 50 us. The link's trip includes decoding the reply, as every caller does.
// Prints the median round trip of each and the CPU a trip costs (the calling
// thread's own, and the whole process's with the peer's share, which is the
// same for both clients), and the CPU and wake-ups of an idle reply wait, alone
// and with window events arriving meanwhile.
//   bench_link_roundtrip [round trips]
#include "bench/link/loopback_peer.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/slots.h"

#include "platform/net/net.h"

#include <QCoreApplication>
#include <QTimer>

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

// CPU of the calling thread and of the whole process from a start.
struct CpuSince {
    double thread0 = CpuSeconds(RUSAGE_THREAD);
    double process0 = CpuSeconds(RUSAGE_SELF);
    double thread() const { return CpuSeconds(RUSAGE_THREAD) - thread0; }
    double process() const { return CpuSeconds(RUSAGE_SELF) - process0; }
};

struct Trips {
    double raw = 0;
    double link = 0;
    // CPU per trip (us): the calling thread's, the whole process's.
    double rawThread = 0, rawProcess = 0;
    double linkThread = 0, linkProcess = 0;
};

// The raw client and the link take turns, trip by trip (which goes first
// alternates too), so that whatever the machine does meanwhile falls on both
// alike.
Trips Measure(int n, unsigned short port) {
    Trips t;
    // Raw blocking client: send the frame, recv the reply.
    net::Socket s = net::tcpSocket();
    net::connect(s, net::inetAddr("127.0.0.1"), port);
    net::setNoDelay(s, true);
    const std::string frame = trelwin::FrameCommand("LA4 111 ;");
    unsigned char buf[64];
    auto rawTrip = [&] {
        net::send(s, frame);
        ReadReply(s, buf, sizeof buf);
    };
    trelwin::BX_connect(1);
    auto linkTrip = [] { LinkTrip(); };
    std::vector<double> raw, link;
    double rawThread = 0, rawProcess = 0, linkThread = 0, linkProcess = 0;
    auto timed = [](const auto& trip, std::vector<double>& times, double& thread, double& process) {
        const CpuSince cpu;
        const auto t0 = Clock::now();
        trip();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        thread += cpu.thread();
        process += cpu.process();
    };
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            timed(rawTrip, raw, rawThread, rawProcess);
            timed(linkTrip, link, linkThread, linkProcess);
        } else {
            timed(linkTrip, link, linkThread, linkProcess);
            timed(rawTrip, raw, rawThread, rawProcess);
        }
    }
    net::closesocket(s);
    t.rawThread = 1e6 * rawThread / n;
    t.rawProcess = 1e6 * rawProcess / n;
    t.linkThread = 1e6 * linkThread / n;
    t.linkProcess = 1e6 * linkProcess / n;
    t.raw = Median(raw);
    t.link = Median(link);
    return t;
}

// A reply wait on a silent unit running into a 2 s time-out; with eventsPerSecond
// > 0 a timer delivers that many window events meanwhile (a pointer moving over
// the window).
void Idle(const char* name, int eventsPerSecond) {
    trelwin::Link.ReplyTimeoutMs = 2000;
    QTimer events;
    if (eventsPerSecond > 0) events.start(1000 / eventsPerSecond);
    double cpu = 0, wall = 0;
    long wakes = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const double cpu0 = CpuSeconds();
        const long wakes0 = WakeUps();
        const auto w0 = Clock::now();
        try {
            trelwin::GetSocketResponse(1);
        } catch (const trelwin::FunctionAborted&) {
        }
        wall = std::chrono::duration<double>(Clock::now() - w0).count();
        cpu = CpuSeconds() - cpu0;
        wakes = WakeUps() - wakes0;
    }
    std::printf("idle reply wait, %-22s: %.3f%% of a core, %.1f wake-ups/s beyond the %d events/s\n", name,
                100.0 * cpu / wall, wakes / wall - eventsPerSecond, eventsPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
    return RunAgainstPeer(
        argc, argv,
        [](int n, unsigned short port, int delay) {
            const Trips t = Measure(n, port);
            std::printf("round trip, peer answering after %d us, %d trips (median)\n", delay, n);
            std::printf("  raw blocking client      : %8.1f us   CPU a trip %6.1f us (process %6.1f us)\n", t.raw,
                        t.rawThread, t.rawProcess);
            std::printf("  link reply wait + decode : %8.1f us  (%.2fx)   CPU a trip %6.1f us (%.2fx; process %6.1f us, %.2fx)\n",
                        t.link, t.link / t.raw, t.linkThread, t.linkThread / t.rawThread, t.linkProcess,
                        t.linkProcess / t.rawProcess);
        },
        [] {
            Idle("no events", 0);
            Idle("events arriving", 20);
        });
}
