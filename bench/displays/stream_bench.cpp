// The speed displays' packet path against a plain socket reader of the same
// stream: a simulated unit streams 64-value frames at a set rate (a scan set
// of 64 ports, engineering units without the excitation and temperature
// packets, scanned until AD0, at a channel rate of 64 times that); the
// link reads each packet (the event-loop wait when nothing waits, the slot
// reader), decodes it and writes it to the binary fast log, as the speed
// demonstration does with logging on. The plain reader only receives the
// packets: once with a receive for each packet's head and one for its body,
// once with one receive that takes whatever has come, the packets cut from it. The unit drops the data packets its socket cannot take at once, so a
// reader that falls behind loses packets instead of slowing the stream down.
// Prints packets per second, lost packets and the reading thread's CPU per
// packet for each (and for a plain burst reader that writes the records a
// fast log would hold), and the CPU of a second of the displays' wait with nothing
// coming.
//   bench_displays_stream [packets per second] [seconds] [link|log]
#include "trelwin/displays/stream_io.h"

#include "platform/net/net.h"
#include "platform/system/clock.h"
#include "sim/unit/simulator.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/slots.h"
#include "platform/runtime/cnumbers.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
    long packets = 0;
    long lost = 0;
    long sent = 0;  // the data packets the unit sent
    double wall = 0;
    double cpu = 0;
};

// A count of lost packets says something only when the unit sent at the rate
// asked: a unit that fell short (a busy machine) is reported as such.
void Report(const char* name, const Result& r, double rate, double seconds) {
    const double sentRate = r.sent / seconds;
    std::printf("%-28s %9ld packets %8.0f packets/s %6ld lost  CPU %6.2f us/packet (%5.1f%% of a core)  unit sent "
                "%.0f/s%s\n",
                name, r.packets, r.packets / r.wall, r.lost,
                1e6 * r.cpu / static_cast<double>(r.packets ? r.packets : 1), 100.0 * r.cpu / r.wall, sentRate,
                sentRate < 0.95 * rate ? " -- BELOW THE RATE ASKED: the lost count does not hold" : "");
}

Result ThroughTheLink(sim::UnitSimulator& sim, double seconds) {
    using namespace trelwin;
    std::string ad2 = "AD2 2;";
    Result r;
    SendStreamCmd(ad2, 1);
    const auto start = Clock::now();
    const double cpu0 = CpuSeconds();
    bool stopped = false, ended = false;
    while (!ended) {
        if (!stopped && Clock::now() - start >= std::chrono::duration<double>(seconds)) {
            SendStreamCmd("AD0;", 1);
            stopped = true;
        }
        if (!BX_data_waiting(1)) {
            WaitForSlots({1}, 50);
            continue;
        }
        ReadSocketPacket(1);
        const auto& b = Replies.PacketBuffer;
        if (b[0] == 250) {
            ++r.packets;
            DecodePacket();
            WriteFastLogRecord(1, sys::clock().perfCounter());
        } else if (b[0] == 100) {
            ended = true;
        }
    }
    r.cpu = CpuSeconds() - cpu0;
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.sent = static_cast<long>(sim.framesSent(0));
    r.lost = r.sent - r.packets;
    return r;
}

// toFile: each packet also goes into the record the fast log writes for it
// (flag, date, time, counter, unit and the whole packet buffer, filled by the
// fast log's own record writer) and every 32 records are written to the file
// in one write, the least the file's format asks of any reader that keeps
// every packet.
Result PlainReader(sim::UnitSimulator& sim, double seconds, bool perBurst, const std::string& toFile = {}) {
    Result r;
    const net::Socket s = net::tcpSocket();
    net::connect(s, net::loopback(), sim.tcpPort(0));
    const auto ad2 = sim::FrameCommand("AD2 2;");
    net::send(s, ad2.data(), ad2.size());
    const auto start = Clock::now();
    const double cpu0 = CpuSeconds();
    // perBurst: one receive takes what has come, up to the size of the link's
    // own read-ahead; a packet cut at its end is finished by the next receive.
    // Otherwise a packet is a receive of its head and one of its body.
    std::vector<uint8_t> buf(64 * 1024);
    std::size_t have = 0;
    constexpr std::size_t kRecord = trelwin::kFastLogRecordSize, kGather = 32;
    std::vector<uint8_t> records(toFile.empty() ? 0 : kRecord * kGather);
    std::vector<uint8_t> packet(trelwin::kFastLogPacketSize);  // as the link's packet buffer
    std::size_t gathered = 0;
    const int file = toFile.empty() ? -1 : ::open(toFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0644);
    auto writeRecords = [&] {
        if (file >= 0 && gathered > 0 && ::write(file, records.data(), gathered * kRecord) < 0) std::perror("write");
        gathered = 0;
    };
    bool stopped = false, ended = false;
    while (!ended) {
        if (!stopped && Clock::now() - start >= std::chrono::duration<double>(seconds)) {
            const auto ad0 = sim::FrameCommand("AD0;");
            net::send(s, ad0.data(), ad0.size());
            stopped = true;
        }
        if (perBurst || have == 0) {
            // The records gathered go to the file before the reader sleeps.
            if (file >= 0 && gathered > 0 && net::waitReadable(s, 0) <= 0) writeRecords();
            if (net::waitReadable(s, 50) <= 0) continue;
        }
        const std::size_t want = !perBurst ? (have < 4 ? 4 - have : std::max<std::size_t>(buf[2] * 256u + buf[3], 4) - have)
                                           : buf.size() - have;
        const int got = net::recv(s, buf.data() + have, want);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        std::size_t at = 0;
        while (have - at >= 4) {
            const std::size_t length = std::max<std::size_t>(buf[at + 2] * 256u + buf[at + 3], 4);
            if (have - at < length) break;
            if (buf[at] == 250) {
                ++r.packets;
                if (file >= 0) {
                    std::memcpy(packet.data(), buf.data() + at, std::min(length, packet.size()));
                    trelwin::FillFastLogRecord(records.data() + gathered * kRecord, 1, sys::clock().perfCounter(),
                                               0, packet.data());
                    if (++gathered == kGather) writeRecords();
                }
            } else if (buf[at] == 100) {
                ended = true;
            }
            at += length;
        }
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
    }
    writeRecords();
    r.cpu = CpuSeconds() - cpu0;
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.sent = static_cast<long>(sim.framesSent(0));
    r.lost = r.sent - r.packets;
    net::closesocket(s);
    if (file >= 0) {
        ::close(file);
        std::filesystem::remove(toFile);
    }
    return r;
}

// A unit whose scan set 2 sends `rate` frames of 64 values a second until
// AD0, dropping what its host's socket cannot take at once.
sim::UnitConfig StreamingUnit(double rate) {
    sim::UnitConfig unit;
    unit.scanners = {0, 64};
    unit.startDefinitions = {"SD2 111 2 1 0 0 0 FREE PAM 2 ;", "SD3 111 2 101-164 ;"};
    unit.channelRate = 64 * rate;
    unit.dropUnreadData = true;
    return unit;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double rate = argc > 1 ? rt::CAtof(argv[1]) : 12000;
    const double seconds = argc > 2 ? rt::CAtof(argv[2]) : 2;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "bench-displays-stream";
    std::filesystem::create_directories(folder);

    std::printf("stream: one unit, 64 values per packet (280 bytes), %.0f packets/s for %.1f s\n", rate, seconds);
    // A third argument "link" runs the link alone (for a profiler); "log"
    // writes rate x seconds records of a 280-byte packet to the fast log with
    // no socket at all (what the log itself costs a packet).
    const bool linkOnly = argc > 3 && std::strcmp(argv[3], "link") == 0;
    if (argc > 3 && std::strcmp(argv[3], "log") == 0) {
        using namespace trelwin;
        FastLog.FastLogFile = (folder / "fast").string();
        if (!OpenFastLogFile()) return 1;
        Replies.PacketBuffer.fill(0);
        const long records = static_cast<long>(rate * seconds);
        const double cpu0 = CpuSeconds();
        for (long i = 0; i < records; ++i) {
            for (std::size_t b = 0; b < 280; ++b) Replies.PacketBuffer[b] = static_cast<uint8_t>(i + b);
            WriteFastLogRecord(1, i);
        }
        FlushFastLog();
        const double cpu = CpuSeconds() - cpu0;
        std::printf("%-28s %9ld records  CPU %6.2f us/record\n", "fast log alone", records, 1e6 * cpu / records);
        CloseFastLogFile();
        std::filesystem::remove_all(folder);
        return 0;
    }
    for (const int plainKind : {0, 1, 2}) {
        if (linkOnly) break;
        const bool perBurst = plainKind > 0;
        sim::UnitSimulator sim;
        sim.addUnit(StreamingUnit(rate));
        if (!sim.start()) return 1;
        Result plain = PlainReader(sim, seconds, perBurst, plainKind == 2 ? (folder / "plain").string() : "");
        Report(plainKind == 0   ? "plain reader, 2 recv a packet"
               : plainKind == 1 ? "plain reader, burst a recv"
                                : "plain burst + records to file",
               plain, rate, seconds);
    }
    {
        using namespace trelwin;
        sim::UnitSimulator sim;
        sim.addUnit(StreamingUnit(rate));
        if (!sim.start()) return 1;
        const std::string routes = (folder / "cmddest.txt").string();
        std::ofstream(routes) << "AD0 1\r\nAD2 1\r\nLA4 1\r\n";
        SystemSetup.CmdDestFile = routes;
        ReadCommandDestinations();
        Slots.UnitIPAddress[1] = "127.0.0.1";
        Link.UnitPort = sim.tcpPort(0);
        BX_connect(1);
        FastLog.FastLogFile = (folder / "fast").string();
        if (!OpenFastLogFile()) return 1;
        Result link = ThroughTheLink(sim, seconds);
        Report("link + decode + fast log", link, rate, seconds);
        // A display with nothing coming sleeps on the sockets (the first wait
        // after the stream settles the event loop and is not counted).
        WaitForSlots({1}, 50);
        const double cpu0 = CpuSeconds();
        const auto idleStart = Clock::now();
        long wakes = 0;
        while (Clock::now() - idleStart < std::chrono::seconds(1)) {
            WaitForSlots({1}, 50);
            ++wakes;
        }
        std::printf("%-28s CPU %.2f ms over 1 s of waiting (%ld wake-ups)\n", "idle display wait",
                    1e3 * (CpuSeconds() - cpu0), wakes);
        CloseFastLogFile();
        net::closesocket(Slots.UnitTcpSocket[1]);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
