// trelwin-sim-unit: simulated scanner units on loopback for scripts/run.
// Unit k (1, 2, ...) listens on 127.0.0.k, all on the same command port, so
// that a client with one unit port reaches each by its own address; unit 1
// takes the discovery query and every unit's reply comes from its own
// address. Prints the ports it uses on one line, then serves until SIGINT or
// SIGTERM. Each unit streams its scan sets as a unit does (UnitSimulator):
// AD2 paced by the set's SD2, AD1 then OD1, pressures that follow CA1.
// With --pcu a calibration unit sits behind each unit, so that the final
// test's accuracy and data scatter tests have an output to set and read.
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <pthread.h>
#include <signal.h>

#include "platform/net/net.h"
#include "sim/unit/packets.h"
#include "sim/unit/simulator.h"

#include <memory>
#include <vector>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: trelwin-sim-unit [--port N] [--discovery-port N] [--reply-port N] [--bind ADDRESS]\n"
                 "                        [--address CRS] [--serial N] [--model N] [--firmware TEXT]\n"
                 "                        [--scanners P1,P2,...] [--units N] [--trigger-hz N] [--pcu CRS]\n"
                 "                        [--ts1-counter N] [--step PORT:FRAME:AMOUNT ...]\n"
                 "Ports of 0 are chosen by the system. --units above 1 (units on 127.0.0.1 to\n"
                 "127.0.0.N, addresses CRS, CRS+1, ...) needs --reply-port. --trigger-hz: pulses a\n"
                 "second at the hardware trigger input (scan sets with ATRIG; default 20). --pcu: a\n"
                 "calibration unit of that address behind each unit (CA1 sets the pressure the\n"
                 "scanners read, LA3 CRS 1 reads it back); its ports then read within a\n"
                 "ten-thousandth per port number of it.\n"
                 "--ts1-counter: the first count TS1 answers (default 0). --step: port address\n"
                 "PORT (101 to 864) reads AMOUNT more from frame FRAME (from 0) of every\n"
                 "acquisition on, as a jump that ZUB-TEST-1 reports.\n"
                 "Prints TCP_PORT=.. DISCOVERY_PORT=.. REPLY_PORT=..\n");
}

// "64,64" gives scanner positions 1 and 2 of 64 ports each.
bool parseScanners(const char* text, std::array<int, 9>& scanners) {
    scanners.fill(0);
    std::size_t pos = 1;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 0 || v > 64 || pos >= scanners.size()) return false;
        scanners[pos++] = static_cast<int>(v);
        p = end;
        if (*p == ',') ++p;
        else if (*p) return false;
    }
    return true;
}

// "103:2000:40": port 103 reads 40 more from frame 2000 on.
bool parseStep(const char* text, std::map<int, std::pair<int64_t, double>>& steps) {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != ':' || port < 101 || port > 864 || port % 100 < 1 || port % 100 > 64) return false;
    const char* p = end + 1;
    const long long frame = std::strtoll(p, &end, 10);
    if (end == p || *end != ':' || frame < 0) return false;
    p = end + 1;
    const double amount = std::strtod(p, &end);
    if (end == p || *end) return false;
    steps[static_cast<int>(port)] = {frame, amount};
    return true;
}

bool parsePort(const char* text, uint16_t& port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sim::UnitSimulator::Options opt;
    sim::UnitConfig unit;
    int units = 1;
    int pcuCrs = 0;
    for (int i = 1; i < argc; i += 2) {  // an option and its value
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = v != nullptr;
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--port" && v) {
            ok = parsePort(v, unit.tcpPort);
        } else if (a == "--discovery-port" && v) {
            ok = parsePort(v, opt.discoveryPort);
        } else if (a == "--reply-port" && v) {
            ok = parsePort(v, opt.replyPort);
        } else if (a == "--bind" && v) {
            opt.bindAddress = v;
        } else if (a == "--address" && v) {
            unit.address = std::atoi(v);
        } else if (a == "--serial" && v) {
            unit.serial = std::atoi(v);
        } else if (a == "--model" && v) {
            unit.model = std::atoi(v);
        } else if (a == "--firmware" && v) {
            unit.firmware = v;
        } else if (a == "--scanners" && v) {
            ok = parseScanners(v, unit.scanners);
        } else if (a == "--trigger-hz" && v) {
            char* end = nullptr;
            unit.hardwareTriggerHz = std::strtod(v, &end);
            ok = end && *end == '\0' && unit.hardwareTriggerHz > 0 && unit.hardwareTriggerHz <= 10000;
        } else if (a == "--pcu" && v) {
            pcuCrs = std::atoi(v);
            ok = pcuCrs > 0 && pcuCrs < 65536;
        } else if (a == "--ts1-counter" && v) {
            char* end = nullptr;
            unit.timeStampCounter = std::strtoull(v, &end, 10);
            ok = end && *end == '\0' && *v >= '0' && *v <= '9';
        } else if (a == "--step" && v) {
            ok = parseStep(v, unit.steps);
        } else if (a == "--units" && v) {
            units = std::atoi(v);
            ok = units >= 1 && units <= 6;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "trelwin-sim-unit: bad argument %s\n", a.c_str());
            usage();
            return 2;
        }
    }

    if (pcuCrs > 0) {
        sim::PcuModule module;
        module.crs = pcuCrs;
        sim::PcuConfig pcu;
        pcu.modules = {module};
        unit.pcu = pcu;
        unit.accuracy = sim::AccuracyConfig{};
        // Close enough to the output for an accuracy test, each port still
        // telling itself apart.
        for (int s = 1; s <= 8; ++s)
            for (int p = 1; p <= unit.scanners[static_cast<std::size_t>(s)]; ++p)
                unit.pressureOffsets[100 * s + p] = 0.0001 * p;
    }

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
    std::vector<std::unique_ptr<sim::UnitSimulator>> simulators;
    simulators.push_back(std::make_unique<sim::UnitSimulator>(opt));
    sim::UnitSimulator& first = *simulators.front();
    first.addUnit(unit);
    if (!first.start()) {
        std::fprintf(stderr, "trelwin-sim-unit: %s\n", first.error().c_str());
        return 1;
    }
    // The other units: their own address, the first unit's command port, and
    // a discovery reply sent from their own address when unit 1 is asked.
    struct Peer {
        net::Socket sock;
        std::string reply;
    };
    auto peers = std::make_shared<std::vector<Peer>>();
    for (int k = 2; k <= units; ++k) {
        sim::UnitSimulator::Options o = opt;
        o.bindAddress = "127.0.0." + std::to_string(k);
        o.discovery = false;
        sim::UnitConfig u = unit;
        u.tcpPort = first.tcpPort(0);
        u.address = unit.address + k - 1;
        u.serial = unit.serial + k - 1;
        u.mac = "02:00:00:00:00:0" + std::to_string(k);
        simulators.push_back(std::make_unique<sim::UnitSimulator>(o));
        simulators.back()->addUnit(u);
        if (!simulators.back()->start()) {
            std::fprintf(stderr, "trelwin-sim-unit: unit %d: %s\n", k, simulators.back()->error().c_str());
            return 1;
        }
        sim::DiscoveryFields f;
        f.ip = o.bindAddress;
        f.mac = u.mac;
        f.serial = u.serial;
        f.family = u.family;
        f.firmware = u.firmware;
        f.inUse = u.inUse;
        f.model = u.model;
        f.subnet = u.subnet;
        const net::Socket s = net::udpSocket();
        if (s == net::INVALID_SOCKET || net::bind(s, net::inetAddr(o.bindAddress), 0) != 0) {
            std::fprintf(stderr, "trelwin-sim-unit: unit %d: cannot bind a discovery socket on %s\n", k,
                         o.bindAddress.c_str());
            return 1;
        }
        peers->push_back(Peer{s, sim::MakeDiscoveryReply(f)});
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
