// trelwin-sim-unit: one simulated scanner unit on loopback for scripts/run.
// Prints the ports it uses on one line, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>
#include <signal.h>

#include "sim/unit/simulator.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: trelwin-sim-unit [--port N] [--discovery-port N] [--reply-port N] [--bind ADDRESS]\n"
                 "                        [--address CRS] [--serial N] [--model N] [--firmware TEXT]\n"
                 "Ports of 0 are chosen by the system. Prints TCP_PORT=.. DISCOVERY_PORT=.. REPLY_PORT=..\n");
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
    for (int i = 1; i < argc; ++i) {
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
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "trelwin-sim-unit: bad argument %s\n", a.c_str());
            usage();
            return 2;
        }
        ++i;
    }

    // The signals that end us are taken by sigwait below; block them first so
    // that the simulator's thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::UnitSimulator simulator(opt);
    simulator.addUnit(unit);
    if (!simulator.start()) {
        std::fprintf(stderr, "trelwin-sim-unit: %s\n", simulator.error().c_str());
        return 1;
    }
    std::printf("TCP_PORT=%u DISCOVERY_PORT=%u REPLY_PORT=%u\n", simulator.tcpPort(0), simulator.discoveryPort(),
                opt.replyPort);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    simulator.stop();
    return 0;
}
