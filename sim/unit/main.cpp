// trelwin-sim-unit: simulated scanner units on loopback for scripts/run.
// Unit k (1, 2, ...) listens on 127.0.0.k, all on the same command port, so
// that a client with one unit port reaches each by its own address; unit 1
// takes the discovery query and every unit's reply comes from its own
// address. Prints the ports it uses on one line, then serves until SIGINT or
// SIGTERM. Each unit streams its scan sets as a unit does (UnitSimulator):
// AD2 paced by the set's SD2, AD1 then OD1, pressures that follow CA1.
// With --pcu a calibration unit sits behind each unit, so that the final
// test's accuracy and data scatter tests have an output to set and read.
// Its own lines (a stream whose sender fell behind its schedule) go to
// standard error, or with --log to a file.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include <pthread.h>
#include <signal.h>

#include "platform/net/net.h"
#include "sim/unit/options.h"
#include "sim/unit/packets.h"
#include "sim/unit/simulator.h"

#include <memory>
#include <optional>
#include <vector>

namespace {

// The simulators' own lines, each with its time of day, one at a time (one
// simulator thread for each unit).
sim::UnitSimulator::LogLine LogLineTo(std::FILE* log) {
    auto logMu = std::make_shared<std::mutex>();
    return [log, logMu](const std::string& line) {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        char at[16];
        std::strftime(at, sizeof at, "%H:%M:%S", &t);
        std::lock_guard<std::mutex> l(*logMu);
        std::fprintf(log, "%s %s\n", at, line.c_str());
        std::fflush(log);
    };
}

// Another unit's discovery reply and the socket on its own address it goes from.
struct Peer {
    net::Socket sock;
    std::string reply;
};

// Starts unit k (from 2): its own address, the first unit's command port
// (port); nullopt, with a line, when it cannot start.
std::optional<Peer> StartUnit(int k, sim::UnitConfig u, uint16_t port, const sim::UnitSimulator::Options& opt,
                              const sim::UnitSimulator::LogLine& logLine,
                              std::vector<std::unique_ptr<sim::UnitSimulator>>& simulators) {
    sim::UnitSimulator::Options o = opt;
    o.bindAddress = "127.0.0." + std::to_string(k);
    o.discovery = false;
    u.tcpPort = port;
    simulators.push_back(std::make_unique<sim::UnitSimulator>(o));
    simulators.back()->setLog(logLine);
    simulators.back()->addUnit(u);
    if (!simulators.back()->start()) {
        std::fprintf(stderr, "trelwin-sim-unit: unit %d: %s\n", k, simulators.back()->error().c_str());
        return std::nullopt;
    }
    const sim::DiscoveryFields f = sim::DiscoveryFieldsOf(u, o.bindAddress, u.inUse);
    const net::Socket s = net::udpSocket();
    if (s == net::INVALID_SOCKET || net::bind(s, net::inetAddr(o.bindAddress), 0) != 0) {
        std::fprintf(stderr, "trelwin-sim-unit: unit %d: cannot bind a discovery socket on %s\n", k,
                     o.bindAddress.c_str());
        return std::nullopt;
    }
    return Peer{s, sim::MakeDiscoveryReply(f)};
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto args = sim::ParseSimUnitArgs(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!args || args->help) {
        if (!args) std::fprintf(stderr, "trelwin-sim-unit: %s\n", error.c_str());
        std::fputs(sim::SimUnitUsage(), stderr);
        return args ? 0 : 2;
    }
    const sim::UnitSimulator::Options& opt = args->options;
    const std::vector<sim::UnitConfig> configs = sim::UnitConfigs(*args);
    const int units = args->units;

    // The signals that end us are taken by sigwait below; block them first so
    // that the simulator's thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (units > 1 && (opt.replyPort == 0 || opt.bindAddress != "127.0.0.1")) {
        std::fprintf(stderr, "trelwin-sim-unit: --units above 1 needs --reply-port and the bind address 127.0.0.1\n");
        return 2;
    }
    // The simulators' own lines, each with its time of day: to --log's file
    // (scripts/run keeps it in the program folder) or standard error.
    std::FILE* log = stderr;
    if (!args->logFile.empty()) {
        log = std::fopen(args->logFile.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "trelwin-sim-unit: cannot write %s: %s\n", args->logFile.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    const sim::UnitSimulator::LogLine logLine = LogLineTo(log);
    std::vector<std::unique_ptr<sim::UnitSimulator>> simulators;
    simulators.push_back(std::make_unique<sim::UnitSimulator>(opt));
    sim::UnitSimulator& first = *simulators.front();
    first.setLog(logLine);
    first.addUnit(configs.front());
    if (!first.start()) {
        std::fprintf(stderr, "trelwin-sim-unit: %s\n", first.error().c_str());
        return 1;
    }
    // The other units: their own address, the first unit's command port, and
    // a discovery reply sent from their own address when unit 1 is asked.
    auto peers = std::make_shared<std::vector<Peer>>();
    for (int k = 2; k <= units; ++k) {
        auto peer = StartUnit(k, configs[static_cast<std::size_t>(k - 1)], first.tcpPort(0), opt, logLine, simulators);
        if (!peer) return 1;
        peers->push_back(std::move(*peer));
    }
    if (!peers->empty()) {
        const uint16_t replyPort = opt.replyPort;
        first.setDiscoveryResponder([peers, replyPort](const std::string&) -> std::optional<std::vector<std::string>> {
            for (const Peer& p : *peers)
                net::sendTo(p.sock, p.reply.data(), p.reply.size(), net::inetAddr("127.0.0.1"), replyPort);
            return std::nullopt;
        });
    }
    std::printf("TCP_PORT=%u DISCOVERY_PORT=%u REPLY_PORT=%u\n", first.tcpPort(0), first.discoveryPort(),
                opt.replyPort);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    for (auto& sim : simulators) sim->stop();
    for (const Peer& p : *peers) net::closesocket(p.sock);
    return 0;
}
