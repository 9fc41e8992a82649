// trelwin-sim-gpib: a "++" GPIB controller on 127.0.0.1 for scripts and manual
// runs, hosting any of the instrument simulators at the addresses given.
// Prints the port it listens on, then serves until stdin closes.
//
//   trelwin-sim-gpib [--port N] [--device PAD[:SAD]=KIND]... [--idn PAD[:SAD]=IDENTITY]...
//
// KIND is one of the names listed by --help (a chamber controller as the
// console's READ-OVEN and SET-OVEN talk to, the Keithley and Fluke meters, the
// Mensor, PPC3 and Ruska pressure controllers, the Thermotron and Sun
// chambers). The chambers move toward their set points in real time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/gpib/chamber_device.h"
#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/chamber_sims.h"
#include "sim/instruments/fluke_meter.h"
#include "sim/instruments/keithley199_meter.h"
#include "sim/instruments/keithley2000_meter.h"
#include "sim/instruments/keithley_meter.h"
#include "sim/instruments/pressure_sims.h"
#include "sim/instruments/scpi_engine.h"

namespace {

// What the program keeps alive for the devices it hosts: the line
// responders behind their bus adapters, and the chambers' clock.
struct Hosted {
    // Type-erased owners: a shared_ptr<void> made from a shared_ptr<T> still runs T's destructor,
    // so unrelated types can share one list.
    std::vector<std::shared_ptr<void>> keep;
    // Filled while the command line is read and only called afterwards, from the clock thread, so
    // the list needs no lock of its own.
    std::vector<std::function<void(double)>> advance;  // seconds passed
};

// Hands the adapter *r instead of the shared pointer, so the adapter takes no share in owning the
// responder. The copy in h.keep is what keeps it alive.
template <class Responder>
std::shared_ptr<sim::GpibBusDevice> OnTheBus(Hosted& h, std::shared_ptr<Responder> r, const char* terminator) {
    h.keep.push_back(r);
    return std::make_shared<sim::LineGpibDevice>(*r, terminator);
}

// One simulator is reached from two sides: bus commands come through the adapter, elapsed time
// through the lambda on the clock thread. Its advance() must therefore tolerate running beside
// Process().
template <class Sim>
std::shared_ptr<sim::GpibBusDevice> Chamber(Hosted& h, const char* terminator) {
    auto c = std::make_shared<Sim>();
    h.advance.push_back([c](double s) { c->advance(s); });
    return OnTheBus(h, c, terminator);
}

using Maker = std::function<std::shared_ptr<sim::GpibBusDevice>(Hosted&)>;

// Nothing is simulated until a maker is called, and each call builds a new instrument, so one kind
// can sit at several addresses with separate state. Makers that need a responder kept alive or a
// clock use the Hosted argument; the others ignore it.
const std::map<std::string, std::pair<Maker, const char*>>& Kinds() {
    static const std::map<std::string, std::pair<Maker, const char*>> kinds = {
        {"oven", {[](Hosted&) { return std::make_shared<sim::ChamberBusDevice>(); },
                  "the chamber controller of READ-OVEN and SET-OVEN (CB, DTV, RM, LSM, LTS)"}},
        {"keithley192", {[](Hosted&) { return std::make_shared<sim::KeithleyMeterSim>(192); }, "Keithley 192"}},
        {"keithley195", {[](Hosted&) { return std::make_shared<sim::KeithleyMeterSim>(195); }, "Keithley 195"}},
        {"keithley196", {[](Hosted&) { return std::make_shared<sim::KeithleyMeterSim>(196); }, "Keithley 196"}},
        {"keithley197", {[](Hosted&) { return std::make_shared<sim::KeithleyMeterSim>(197); }, "Keithley 197"}},
        {"keithley199", {[](Hosted&) { return std::make_shared<sim::Keithley199Sim>(); }, "Keithley 199"}},
        {"keithley2000", {[](Hosted&) { return std::make_shared<sim::Keithley2000Sim>(); }, "Keithley 2000 (SCPI)"}},
        {"fluke8840", {[](Hosted&) { return std::make_shared<sim::FlukeMeterSim>(8840); }, "Fluke 8840"}},
        {"fluke8842", {[](Hosted&) { return std::make_shared<sim::FlukeMeterSim>(8842); }, "Fluke 8842"}},
        {"mensor6000",
         {[](Hosted& h) { return OnTheBus(h, std::make_shared<sim::MensorSim>(6000), sim::MensorSim::kTerminator); },
          "Mensor CPC6000"}},
        {"mensor6050",
         {[](Hosted& h) { return OnTheBus(h, std::make_shared<sim::MensorSim>(6050), sim::MensorSim::kTerminator); },
          "Mensor CPC6050"}},
        {"ppc3", {[](Hosted& h) { return OnTheBus(h, std::make_shared<sim::Ppc3Sim>(), sim::Ppc3Sim::kTerminator); },
                  "PPC3"}},
        {"ruska7615", {[](Hosted&) { return std::make_shared<sim::ScpiGpibDevice>(sim::MakeRuskaEngine()); },
                       "Ruska 7615 (SCPI)"}},
        {"thermotron2800", {[](Hosted& h) { return Chamber<sim::Thermotron2800Sim>(h, "\r\n"); }, "Thermotron 2800"}},
        {"thermotron3200", {[](Hosted& h) { return Chamber<sim::Thermotron3200Sim>(h, "\r\n"); }, "Thermotron 3200"}},
        {"sun", {[](Hosted& h) { return Chamber<sim::SunEc1xSim>(h, sim::SunEc1xSim::kTerminator); }, "Sun EC1x"}},
    };
    return kinds;
}

// Takes the stream because a refused command line must print to stderr, leaving stdout empty for a
// script that waits there for the port.
void Usage(const char* program, FILE* to) {
    std::fprintf(to,
                 "usage: %s [--port N] [--device PAD[:SAD]=KIND]... [--idn PAD[:SAD]=IDENTITY]...\n"
                 "  PAD 0..30, SAD 96..126; prints the port, serves until stdin closes.\n"
                 "  KIND:\n",
                 program);
    for (const auto& [name, kind] : Kinds()) std::fprintf(to, "    %-15s %s\n", name.c_str(), kind.second);
}

// "PAD" or "PAD:SAD", whole numbers in range.
bool ParseAddress(const std::string& text, int& pad, int& sad) {
    // Digits only, so a sign or blank is refused, and at most three of them, so atoi cannot
    // overflow.
    auto number = [](const std::string& t, int& out) {
        if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::atoi(t.c_str());
        return true;
    };
    // Without a colon, substr(0, npos) is the whole text, and sad stays 0 for no secondary
    // address.
    const auto colon = text.find(':');
    sad = 0;
    if (!number(text.substr(0, colon), pad)) return false;
    if (colon != std::string::npos && !number(text.substr(colon + 1), sad)) return false;
    // "9:96" gives pad 9 and sad 96; "6:95" and "31" are out of range; "6:" has already failed on
    // its empty second number.
    return pad >= 0 && pad <= 30 && (sad == 0 || (sad >= 96 && sad <= 126));
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    sim::GpibControllerSim ctl;
    Hosted hosted;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(argv[0], stdout);
            return 0;
        }
        if (a == "--port" && i + 1 < argc) {
            const std::string v = argv[++i];
            // Five digits fit an int, so atoi is exact; 70000 passes here and is refused just
            // before the start below.
            if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos) {
                std::fprintf(stderr, "bad port: %s\n", v.c_str());
                return 2;
            }
            port = std::atoi(v.c_str());
            continue;
        }
        if ((a == "--idn" || a == "--device") && i + 1 < argc) {
            const std::string v = argv[++i];
            // Splits at the first '=', so an identity may hold more of them. With no '=' the whole
            // value is the address: --idn uses its default identity, and --device gets an empty
            // kind, which the table lacks.
            const auto eq = v.find('=');
            int pad = 0, sad = 0;
            if (!ParseAddress(v.substr(0, eq), pad, sad)) {
                std::fprintf(stderr, "bad address: %s\n", v.substr(0, eq).c_str());
                return 2;
            }
            std::shared_ptr<sim::GpibBusDevice> dev;
            if (a == "--idn") {
                const std::string idn = eq == std::string::npos ? "TRELWIN,GPIB-SIM,0,1.0" : v.substr(eq + 1);
                dev = std::make_shared<sim::EchoIdnDevice>(idn);
            } else {
                const std::string kind = eq == std::string::npos ? "" : v.substr(eq + 1);
                const auto it = Kinds().find(kind);
                if (it == Kinds().end()) {
                    std::fprintf(stderr, "no instrument simulator is named \"%s\"\n", kind.c_str());
                    Usage(argv[0], stderr);
                    return 2;
                }
                dev = it->second.first(hosted);
            }
            if (ctl.device(pad, sad)) {
                std::fprintf(stderr, "two devices at address %s\n", v.substr(0, eq).c_str());
                return 2;
            }
            ctl.attach(pad, sad, dev);
            hosted.keep.push_back(dev);
            continue;
        }
        Usage(argv[0], stderr);
        return 2;
    }
    // The range is tested before the cast, which would otherwise wrap 70000 to port 4464.
    if (port > 65535 || !ctl.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    // Read back from ctl because the default of 0 does not name the port in use. endl flushes,
    // without which a script reading through a pipe could wait forever for the line.
    std::cout << ctl.port() << std::endl;

    // The chambers' time passes as it does on a bench.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread clock([&] {
        std::unique_lock<std::mutex> lk(mu);
        auto last = std::chrono::steady_clock::now();
        // A one-second timeout returns false and runs a step; done ends the loop at once. The lock
        // is held during the steps, so shutdown waits for a running one.
        while (!cv.wait_for(lk, std::chrono::seconds(1), [&] { return done; })) {
            const auto now = std::chrono::steady_clock::now();
            // Measured rather than assumed: a wake-up after 1.3 s advances the chambers by 1.3 s,
            // so a busy machine does not slow them.
            const double s = std::chrono::duration<double>(now - last).count();
            last = now;
            for (const auto& step : hosted.advance) step(s);
        }
    });

    // Serve until whoever started us closes our input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    {
        // Set under the mutex so the change cannot fall between the clock's test of done and its
        // sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lk(mu);
        done = true;
    }
    cv.notify_all();
    // Joined before hosted goes away, since the thread walks hosted.advance.
    clock.join();
    // Stopped explicitly because locals are destroyed in reverse order: hosted, with the
    // responders it owns, goes before ctl does.
    ctl.stop();
    return 0;
}
