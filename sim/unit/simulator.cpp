// The simulator's life and what a test reads of it: adding units, binding
// the sockets, starting and stopping the thread, the command logs, the
// streams' records, the state copies. Its other parts, each in a file of its
// own beside this one: the thread's loop (simulator_thread.cpp), connections
// and framing (simulator_connections.cpp), discovery
// (simulator_discovery.cpp), the order of a unit's answers
// (simulator_answers.cpp), the stream sender and its record
// (simulator_streams.cpp), the pacing and test clocks (simulator_clock.cpp),
// the fault knobs (simulator_knobs.cpp) and the responders
// (simulator_responders.cpp); the built-in command set is command_set.h.
#include "sim/unit/simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/net/net.h"
#include "sim/unit/command_set.h"
#include "sim/unit/simulated_unit.h"
#include "sim/unit/udp_data.h"
#include "sim/unit/words.h"

namespace sim {

UnitSimulator::UnitSimulator() : UnitSimulator(Options{}) {}
UnitSimulator::UnitSimulator(Options options) : opt_(std::move(options)), unitTime_(std::make_unique<FollowingTime>()) {}

UnitSimulator::~UnitSimulator() {
    // The thread is joined before the seats are vacated, so it can no longer be inside a responder
    // by then.
    stop();
    std::lock_guard<std::mutex> l(mu_);
    for (ResponderSeat* s : seats_) Vacate(*s);
}

int UnitSimulator::addUnit(UnitConfig config) {
    // units_ itself has no lock and start() hands it to the thread, so it may grow only while no
    // thread runs.
    if (running_) throw std::logic_error("UnitSimulator::addUnit after start");
    auto u = std::make_unique<Unit>();
    u->state.busyLeft = config.busyProbes;
    u->state.coefficients.memory = MakeCoefficientMemory(config.scanners, config.serial);
    u->state.firmware = MakeUnitFirmware(config, unitTime_.get());
    u->state.pressure.psi = config.startPressure;
    // Moved last, because the lines above still read config.
    u->cfg = std::move(config);
    units_.push_back(std::move(u));
    return static_cast<int>(units_.size()) - 1;
}

std::string UnitSimulator::error() const {
    std::lock_guard<std::mutex> l(mu_);
    return error_;
}

// An index out of range throws std::out_of_range; a negative one does too, as the cast turns it
// into a huge number.
uint16_t UnitSimulator::tcpPort(int unit) const { return units_.at(static_cast<size_t>(unit))->port; }
const UnitConfig& UnitSimulator::config(int unit) const { return units_.at(static_cast<size_t>(unit))->cfg; }

bool UnitSimulator::start() {
    if (running_) return true;
    // The error text is taken before stop(), whose closing calls could replace the last error. The
    // lock ends with the inner block, so stop() runs without it and releases whatever had been
    // opened so far.
    auto failed = [this](const std::string& what) {
        {
            std::lock_guard<std::mutex> l(mu_);
            error_ = what + ": " + net::wsaErrorText(net::lastError());
        }
        stop();
        return false;
    };
    const uint32_t addr = net::inetAddr(opt_.bindAddress);
    if (addr == net::AddrNone && opt_.bindAddress != "255.255.255.255") {
        std::lock_guard<std::mutex> l(mu_);
        error_ = "bad bind address " + opt_.bindAddress;
        return false;
    }
    // Non-blocking, so that wake() cannot hang its caller when the pipe is full.
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe");
    for (auto& u : units_) {
        u->listenSock = net::tcpSocket();
        if (u->listenSock == net::INVALID_SOCKET) return failed("socket");
        net::setReuseAddress(u->listenSock, true);
        if (net::bind(u->listenSock, addr, u->cfg.tcpPort) != 0) return failed("bind TCP");
        if (net::listen(u->listenSock, 4) != 0) return failed("listen");
        // With port 0 the system chooses, so the port is read back from the bound socket.
        u->port = net::localPort(u->listenSock);
    }
    if (opt_.discovery) {
        discoverySock_ = net::udpSocket();
        if (discoverySock_ == net::INVALID_SOCKET) return failed("socket");
        net::setReuseAddress(discoverySock_, true);
        if (net::bind(discoverySock_, addr, opt_.discoveryPort) != 0) return failed("bind UDP");
        discoveryPort_ = net::localPort(discoverySock_);
    }
    for (auto& u : units_)
        if (u->cfg.udpDataPort != 0) {
            udpStreams_.push_back(std::make_unique<UdpDataStream>(u->cfg, opt_.bindAddress));
            // The stream is already in udpStreams_ when it is checked, so stop() discards a failed
            // one with the rest.
            if (!udpStreams_.back()->ok()) return failed("UDP data socket");
        }
    // stop() leaves this set, and a failed start goes through stop() too, so it is cleared before
    // a new thread begins.
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

// May be called again, or after a start that failed half way: the thread is joined only if there
// is one, and closed descriptors become -1. It must not be called on the simulator thread, which
// cannot join itself.
void UnitSimulator::stop() {
    stopping_ = true;
    // The flag is set before the wake, so a thread woken by it finds the flag already set.
    wake();
    if (thread_.joinable()) thread_.join();
    running_ = false;
    udpStreams_.clear();
    // Clients and sockets belong to the simulator thread, so they are touched only after the join.
    for (auto& u : units_) {
        for (auto& c : u->clients) closeClient(*c);
        u->clients.clear();
        u->clientCount = 0;
        if (u->listenSock >= 0) ::close(u->listenSock);
        u->listenSock = -1;
    }
    if (discoverySock_ >= 0) ::close(discoverySock_);
    discoverySock_ = -1;
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void UnitSimulator::wake() {
    if (wakePipe_[1] >= 0) {
        char c = 1;
        // The result can be ignored: a write fails on a full pipe, and then unread bytes are
        // already there to wake the thread.
        [[maybe_unused]] auto n = ::write(wakePipe_[1], &c, 1);
    }
}

std::vector<std::string> UnitSimulator::commandLog(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return units_.at(static_cast<size_t>(unit))->log;
}

std::vector<std::vector<std::string>> UnitSimulator::connectionLogs(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return units_.at(static_cast<size_t>(unit))->connectionLogs;
}

void UnitSimulator::clearLog() {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& u : units_) {
        u->log.clear();
        // The logs are emptied but not removed, so each connection keeps its place in the list.
        for (auto& c : u->connectionLogs) c.clear();
        const bool runs = !u->sent.empty() && u->sent.back().running;
        // A running stream is the last record and is still being filled, so it stays: of three
        // records with the last running, two go. sentTimes must match what remains, here that
        // stream's own send times.
        u->sent.erase(u->sent.begin(), runs ? u->sent.end() - 1 : u->sent.end());
        u->sentTimes = runs ? u->sent.back().frameSent.size() : 0;
    }
}

std::vector<SentStream> UnitSimulator::sentStreams(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    const auto& sent = units_.at(static_cast<size_t>(unit))->sent;
    return {sent.begin(), sent.end()};
}

void UnitSimulator::setLog(LogLine log) {
    std::lock_guard<std::mutex> l(mu_);
    log_ = std::move(log);
}

int UnitSimulator::connectionCount(int unit) const { return units_.at(static_cast<size_t>(unit))->clientCount; }

bool UnitSimulator::waitForCommands(int unit, size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mu_);
    const auto& u = *units_.at(static_cast<size_t>(unit));
    // The wait gives up mu_ while it sleeps, so that the simulator thread can log. Commands that
    // clearLog() removed no longer count towards n.
    return logChanged_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return u.log.size() >= n; });
}

UnitState UnitSimulator::state(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return units_.at(static_cast<size_t>(unit))->state;
}

uint64_t UnitSimulator::framesSent(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return units_.at(static_cast<size_t>(unit))->state.framesSent;
}

uint64_t UnitSimulator::otherSent(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return units_.at(static_cast<size_t>(unit))->state.otherSent;
}

bool UnitSimulator::waitForFrames(int unit, uint64_t n, int timeoutMs) const {
    const auto until = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls, since logChanged_ tells of commands and not of frames; framesSent() takes the lock
    // only for each look. The count is read before the time, so even a timeout of 0 gets one look.
    // clearLog() does not reset this count.
    while (framesSent(unit) < n) {
        if (SteadyClock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::optional<Bytes> UnitSimulator::ConfiguredRefusal(const UnitConfig& unit, const std::string& cmd) {
    // Refuses a matching command each time it comes, unlike CountedRefusal, which refuses one
    // occurrence.
    for (const std::string& r : unit.refuses)
        if (CommandStartsWith(cmd, r)) return MakeRefusal(CommandCode(cmd), "Command refused");
    return std::nullopt;
}

}  // namespace sim
