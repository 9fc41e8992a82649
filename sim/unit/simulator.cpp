#include "sim/unit/simulator.h"

#include "common/unit_commands.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include "platform/system/thread_priority.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <tuple>

#include "platform/net/net.h"
#include "sim/unit/console_unit.h"
#include "sim/unit/firmware.h"
#include "sim/unit/setup_commands.h"
#include "sim/unit/udp_data.h"
#include "platform/runtime/cnumbers.h"
#include "sim/unit/words.h"

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;
std::condition_variable_any logChanged;

// A frame longer than the largest packet a unit accepts is not believed.
constexpr size_t kMaxFrame = 8193;

// Ports a unit reads per second: 32 ports of one average each make 1250
// frames a second; SD2's frame interval counts milliseconds.
constexpr double kChannelRate = 40000.0;

// The unit clock of the built-in firmware: the host's calendar time, or,
// while a test's clock paces the simulator, that clock's seconds counted from
// midnight of 1 January 2026.
class FollowingTime : public UnitTimeSource {
public:
    static constexpr double kTestClockOrigin = 1767225600.0;  // 2026-01-01 00:00:00 UTC
    double now() override {
        std::lock_guard<std::mutex> l(mu_);
        return clock_ ? kTestClockOrigin + clock_() : host_.now();
    }
    void pass(double) override {}
    void follow(UnitSimulator::Seconds clock) {
        std::lock_guard<std::mutex> l(mu_);
        clock_ = std::move(clock);
    }

private:
    std::mutex mu_;
    UnitSimulator::Seconds clock_;
    SystemTimeSource host_;
};

// The value (bytes 4 to 7) of a unit's answer to the readiness probe: a
// System 5206 gives its version in the text, any other unit its firmware
// version here.
float ReadyValue(const UnitConfig& unit) {
    return unit.model == 5206 ? 0.0f : rt::CStrtof(unit.firmware.c_str(), nullptr);
}

std::shared_ptr<UnitFirmware> MakeUnitFirmware(const UnitConfig& unit, UnitTimeSource* time = nullptr) {
    FirmwareConfig c;
    c.time = time;
    static_cast<FrameReadings&>(c) = unit;
    c.address = unit.address;
    c.connectors = unit.scanners;
    c.channelRate = unit.channelRate > 0 ? unit.channelRate : kChannelRate;
    c.intervalUnitSeconds = 0.001;
    auto firmware = std::make_shared<UnitFirmware>(c);
    // As the unit comes up: every scanner defined with its ports, and every
    // scan set scanning all of them once, in engineering units with the
    // excitation and temperature packets.
    firmware->SetDefined(unit.scanners);
    const std::string crs = std::to_string(unit.address);
    std::string ranges;
    for (int s = 1; s <= 8; ++s)
        if (const int ports = unit.scanners[static_cast<size_t>(s)]; ports > 0)
            ranges += " " + std::to_string(100 * s + 1) + "-" + std::to_string(100 * s + ports);
    for (int set = 1; set <= 5; ++set) {
        firmware->Answer("SD2 " + crs + " " + std::to_string(set) + " 1 0 1 0 FREE PAM 3 ;");
        firmware->Answer("SD3 " + crs + " " + std::to_string(set) + ranges + " ;");
    }
    for (const std::string& definition : unit.startDefinitions) firmware->Answer(definition);
    return firmware;
}

// Packets of a running stream sent in one pass at most, so that a late
// thread catches up in bounded batches.
constexpr size_t kMaxStreamBatch = 256;
constexpr double kTestClockLead = 0.0005;
// The earliest time of a test's clock at which a packet due at `due` goes
// out (the sender holds it back while due > now + kTestClockLead): a paced
// clock told so and stopped there finds it due.
double SendsOnTestClock(double due) {
    double at = due - kTestClockLead;
    while (due > at + kTestClockLead) at = std::nextafter(at, std::numeric_limits<double>::infinity());
    return at;
}
}  // namespace

struct UnitSimulator::Client {
    int sock = -1;
    Bytes in;
    Clock::time_point lastData{};
    size_t ordinal = 0;  // which accepted connection of the unit (its log)
    // A dropping unit's bytes that must still go, in order, before anything
    // else: the rest of a packet the socket took in part, then the packets
    // that are not data (replies wait their turn, they are never dropped).
    Bytes held;
};

struct UnitSimulator::Unit {
    UnitConfig cfg;
    int listenSock = -1;
    uint16_t port = 0;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::string> log;          // under mu_
    std::vector<std::vector<std::string>> connectionLogs;  // under mu_, one per accepted client
    // Its streams as sent (sentStreams), under mu_: the last one runs while
    // its running is set, the stream numbered sentOf (UnitState::streamsBegun);
    // sentTimes counts the send times they hold in all.
    std::deque<SentStream> sent;
    uint64_t sentOf = 0;
    size_t sentTimes = 0;
    Clock::time_point downUntil{};         // while the listening socket is closed (a reset)
    bool down = false;
    Responder responder;                   // under mu_
    const ResponderSeat* seat = nullptr;   // under mu_: the seat whose responder that is
    std::deque<std::vector<Action>> script;  // under mu_
    UnitState state;                         // under mu_
    std::atomic<int> clientCount{0};
    std::atomic<bool> silent{false};
    // A frozen unit (setFrozen) holds what it is sent, by the simulator thread.
    std::atomic<bool> frozen{false};
    // Under mu_: the pace and packet count at which a stream freezes the unit.
    std::optional<std::pair<double, size_t>> freezeAt;
    std::optional<double> frozeAt;  // under mu_: when it did
    std::deque<std::tuple<Client*, std::string, bool>> held;
    // A reply held back until the next command (UnitConfig::answersLate).
    std::optional<std::pair<Client*, Bytes>> lateReply;
    int commandsTaken = 0;  // by the simulator thread: commands it has had to answer
    bool stoppedAnswering = false;  // by the simulator thread: UnitConfig::stopsAnsweringAt was met
    // The command the unit works on (UnitConfig::worksOn), by the simulator
    // thread: its reply, due then on that client, and the commands it
    // answers only after it.
    struct Work {
        Clock::time_point due;
        Bytes reply;
        Client* client = nullptr;
        int unit = 0;  // the unit address the command is for
        std::deque<std::tuple<Client*, std::string, bool>> after;
    };
    std::optional<Work> work;
    // When the next packet nobody asked for goes (UnitConfig::unaskedEveryMs),
    // and how many have gone.
    Clock::time_point nextUnasked{};
    int32_t unaskedSent = 0;
};

UnitSimulator::UnitSimulator() : UnitSimulator(Options{}) {}
UnitSimulator::UnitSimulator(Options options) : opt_(std::move(options)), unitTime_(std::make_unique<FollowingTime>()) {}

UnitSimulator::~UnitSimulator() {
    stop();
    std::lock_guard<std::mutex> l(mu_);
    for (ResponderSeat* s : seats_) s->sim_ = nullptr;
}

int UnitSimulator::addUnit(UnitConfig config) {
    if (running_) throw std::logic_error("UnitSimulator::addUnit after start");
    auto u = std::make_unique<Unit>();
    u->state.busyLeft = config.busyProbes;
    u->state.coefficients.memory = MakeCoefficientMemory(config.scanners, config.serial);
    u->state.firmware = MakeUnitFirmware(config, unitTime_.get());
    u->state.pressure.psi = config.startPressure;
    u->cfg = std::move(config);
    units_.push_back(std::move(u));
    return static_cast<int>(units_.size()) - 1;
}

std::string UnitSimulator::error() const {
    std::lock_guard<std::mutex> l(mu_);
    return error_;
}

uint16_t UnitSimulator::tcpPort(int unit) const { return units_.at(static_cast<size_t>(unit))->port; }
const UnitConfig& UnitSimulator::config(int unit) const { return units_.at(static_cast<size_t>(unit))->cfg; }

bool UnitSimulator::start() {
    if (running_) return true;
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
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe");
    for (auto& u : units_) {
        u->listenSock = net::tcpSocket();
        if (u->listenSock == net::INVALID_SOCKET) return failed("socket");
        net::setReuseAddress(u->listenSock, true);
        if (net::bind(u->listenSock, addr, u->cfg.tcpPort) != 0) return failed("bind TCP");
        if (net::listen(u->listenSock, 4) != 0) return failed("listen");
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
            if (!udpStreams_.back()->ok()) return failed("UDP data socket");
        }
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void UnitSimulator::stop() {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    running_ = false;
    udpStreams_.clear();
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
        for (auto& c : u->connectionLogs) c.clear();
        const bool runs = !u->sent.empty() && u->sent.back().running;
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

std::optional<std::pair<int64_t, int64_t>> UnitSimulator::ThroughputCounts(int64_t frames) {
    switch (frames) {
    case 200: return std::pair<int64_t, int64_t>{10, 110};
    case 300: return std::pair<int64_t, int64_t>{10, 250};
    case 400: return std::pair<int64_t, int64_t>{10, 360};
    case 500: return std::pair<int64_t, int64_t>{10, 450};
    case 1500: return std::pair<int64_t, int64_t>{10, 1450};
    case 4500: return std::pair<int64_t, int64_t>{10, 4450};
    default: return std::nullopt;
    }
}

namespace {

// Digits of their own: the log reads the same whatever locale the process
// runs in. Tenths of a millisecond, and a pace to the hundredth of a hertz
// without trailing zeros.
std::string TenthsOfMs(double seconds) {
    const long long tenths = std::llround(std::max(seconds, 0.0) * 1e4);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string Hz(double pace) {
    const long long hundredths = std::llround(pace * 100);
    std::string text = std::to_string(hundredths / 100);
    if (hundredths % 100 != 0) {
        text += "." + std::to_string(hundredths % 100 / 10);
        if (hundredths % 10 != 0) text += std::to_string(hundredths % 10);
    }
    return text + " Hz";
}

// How late a frame went out: from when its send began to when it ended,
// one figure where the two are within a tenth of a millisecond.
std::string LateText(const SentStream& s, int64_t frame) {
    const auto k = static_cast<size_t>(frame - 1);
    const std::string from = TenthsOfMs(s.frameSendBegun[k] - s.frameDue[k]);
    const std::string to = TenthsOfMs(s.frameSent[k] - s.frameDue[k]);
    return from == to ? from : from + " to " + to;
}

}  // namespace

std::optional<std::string> UnitSimulator::BehindLine(int address, const SentStream& stream) {
    if (!(stream.mostBehind > kBehindLogged)) return std::nullopt;
    std::string line = "simulated unit " + std::to_string(address) + ": its " +
                       (stream.pace > 0 ? Hz(stream.pace) + " " : std::string()) + "stream \"" + stream.command +
                       "\" fell " + TenthsOfMs(stream.mostBehind) + " ms behind its schedule, most at data frame " +
                       std::to_string(stream.mostBehindFrame) + " of " + std::to_string(stream.frames);
    // The two frames a throughput step times alone decide its rate: a
    // stream late in between and on time at both was delivered at its pace.
    const auto counts = ThroughputCounts(stream.frames);
    const auto kept = static_cast<int64_t>(std::min({stream.frameSendBegun.size(), stream.frameSent.size(),
                                                     stream.frameDue.size()}));
    if (counts && counts->second <= kept)
        line += "; frames " + std::to_string(counts->first) + " and " + std::to_string(counts->second) +
                ", which time a throughput step, went out " + LateText(stream, counts->first) + " and " +
                LateText(stream, counts->second) + " ms late";
    return line;
}

int UnitSimulator::connectionCount(int unit) const { return units_.at(static_cast<size_t>(unit))->clientCount; }

bool UnitSimulator::waitForCommands(int unit, size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mu_);
    const auto& u = *units_.at(static_cast<size_t>(unit));
    return logChanged.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return u.log.size() >= n; });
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
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (framesSent(unit) < n) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void UnitSimulator::haltStream(int unit) {
    std::lock_guard<std::mutex> l(mu_);
    UnitState& st = units_.at(static_cast<size_t>(unit))->state;
    st.stream.clear();
    st.streamSent = 0;
    st.streamNextFrame = -1;
    st.scanning = false;
}

void UnitSimulator::startStream(int unit, std::vector<TimedPacket> packets) {
    {
        std::lock_guard<std::mutex> l(mu_);
        UnitState& st = units_.at(static_cast<size_t>(unit))->state;
        st.stream = std::move(packets);
        st.streamSent = 0;
        st.streamStart = -1;  // begins when the simulator next looks at it
        st.streamNextFrame = -1;
        st.streamCommand.clear();
        st.streamPace = 0;
        ++st.streamsBegun;
        st.scanning = true;
    }
    wake();
}

std::optional<double> UnitSimulator::nextDue(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    const UnitState& st = units_.at(static_cast<size_t>(unit))->state;
    if (st.streamStart < 0 || st.streamSent >= st.stream.size()) return std::nullopt;
    return st.streamStart + st.stream[st.streamSent].at;
}

void UnitSimulator::setValve(int unit, int scanner, int position) {
    std::lock_guard<std::mutex> l(mu_);
    units_.at(static_cast<size_t>(unit))->state.valve.at(static_cast<size_t>(scanner)) = position;
}

void UnitSimulator::changeConfig(int unit, const std::function<void(UnitConfig&)>& edit) {
    std::lock_guard<std::mutex> l(mu_);
    Unit& u = *units_.at(static_cast<size_t>(unit));
    edit(u.cfg);
    if (u.state.firmware) u.state.firmware->SetReadings(u.cfg);
}

void UnitSimulator::editCoefficients(int unit, const std::function<void(CoefficientMemory&)>& edit) {
    std::lock_guard<std::mutex> l(mu_);
    edit(units_.at(static_cast<size_t>(unit))->state.coefficients.memory);
}

void UnitSimulator::setSilent(int unit, bool silent) { units_.at(static_cast<size_t>(unit))->silent = silent; }

void UnitSimulator::setFrozen(int unit, bool frozen) {
    units_.at(static_cast<size_t>(unit))->frozen = frozen;
    if (!frozen) wake();
}

void UnitSimulator::freezeAtPacket(int unit, double pace, size_t packets) {
    std::lock_guard<std::mutex> l(mu_);
    Unit& u = *units_.at(static_cast<size_t>(unit));
    u.freezeAt = std::pair{pace, packets};
    u.frozeAt.reset();
}

std::optional<double> UnitSimulator::frozeAt(int unit) const {
    std::lock_guard<std::mutex> l(mu_);
    return units_.at(static_cast<size_t>(unit))->frozeAt;
}

void UnitSimulator::setResponder(Responder r) {
    std::unique_lock<std::mutex> l(mu_);
    responder_ = std::move(r);
    awaitResponders(l);
}

void UnitSimulator::setResponder(int unit, Responder r) {
    std::unique_lock<std::mutex> l(mu_);
    Unit& u = *units_.at(static_cast<size_t>(unit));
    u.responder = std::move(r);
    u.seat = nullptr;
    awaitResponders(l);
}

void UnitSimulator::setDiscoveryResponder(DiscoveryResponder r) {
    std::unique_lock<std::mutex> l(mu_);
    discoveryResponder_ = std::move(r);
    awaitResponders(l);
}

void UnitSimulator::responderReturned() {
    {
        std::lock_guard<std::mutex> l(mu_);
        inResponder_ = false;
    }
    responded_.notify_all();
}

void UnitSimulator::awaitResponders(std::unique_lock<std::mutex>& l) {
    // A responder that changes responders runs on the thread it would wait for.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    responded_.wait(l, [this] { return !inResponder_; });
}

void ResponderSeat::take(UnitSimulator& sim, int unit, Responder r) {
    leave();
    std::lock_guard<std::mutex> l(sim.mu_);
    UnitSimulator::Unit& u = *sim.units_.at(static_cast<size_t>(unit));
    sim_ = &sim;
    unit_ = unit;
    u.responder = std::move(r);
    u.seat = this;
    sim.seats_.push_back(this);
}

void ResponderSeat::leave() {
    if (!sim_) return;
    std::unique_lock<std::mutex> l(sim_->mu_);
    std::erase(sim_->seats_, this);
    UnitSimulator::Unit& u = *sim_->units_.at(static_cast<size_t>(unit_));
    if (u.seat == this) {
        u.responder = nullptr;
        u.seat = nullptr;
    }
    // Its responder may have been replaced since, but still be running.
    sim_->awaitResponders(l);
    l.unlock();
    sim_ = nullptr;
}

void UnitSimulator::scriptReply(int unit, std::vector<Action> actions) {
    std::lock_guard<std::mutex> l(mu_);
    units_.at(static_cast<size_t>(unit))->script.push_back(std::move(actions));
}

void UnitSimulator::sendNow(int unit, Bytes bytes, bool dropUnread) {
    {
        std::lock_guard<std::mutex> l(mu_);
        pending_.push_back({unit, {dropUnread ? Action::sendOrDrop(std::move(bytes)) : Action::send(std::move(bytes))}});
    }
    wake();
}

void UnitSimulator::dropConnections(int unit, int ms) {
    {
        std::lock_guard<std::mutex> l(mu_);
        pending_.push_back({unit, {Action::drop(ms)}});
    }
    wake();
}

void UnitSimulator::closeNow(int unit) {
    {
        std::lock_guard<std::mutex> l(mu_);
        pending_.push_back({unit, {Action::close()}});
    }
    wake();
}

// ---- the simulator thread ----

void UnitSimulator::run() {
    // A unit sends on time, however busy the PC it sends to.
    sys::PreferThisThread();
    std::vector<pollfd> fds;
    // What each pollfd stands for: -1 wake pipe, -2 discovery, else unit
    // index with client index (-1 = its listening socket).
    std::vector<std::pair<int, int>> what;
    while (!stopping_) {
        fds.clear();
        what.clear();
        fds.push_back({wakePipe_[0], POLLIN, 0});
        what.emplace_back(-1, 0);
        if (discoverySock_ >= 0) {
            fds.push_back({discoverySock_, POLLIN, 0});
            what.emplace_back(-2, 0);
        }
        int timeout = -1;
        bool textWaits = false;
        const auto now = Clock::now();
        for (size_t ui = 0; ui < units_.size(); ++ui) {
            Unit& u = *units_[ui];
            if (u.down) {
                // A reset unit listens again on its own port once its time is up.
                if (now >= u.downUntil) {
                    u.listenSock = net::tcpSocket();
                    if (u.listenSock != net::INVALID_SOCKET) {
                        net::setReuseAddress(u.listenSock, true);
                        if (net::bind(u.listenSock, net::inetAddr(opt_.bindAddress), u.port) != 0 ||
                            net::listen(u.listenSock, 4) != 0) {
                            ::close(u.listenSock);
                            u.listenSock = -1;
                        }
                    }
                    u.down = u.listenSock < 0;
                    if (u.down) u.downUntil = now + std::chrono::milliseconds(10);
                }
                if (u.down) {
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(u.downUntil - now).count();
                    int t = left < 0 ? 0 : static_cast<int>(left) + 1;
                    timeout = timeout < 0 ? t : std::min(timeout, t);
                }
            }
            fds.push_back({u.listenSock, POLLIN, 0});
            what.emplace_back(static_cast<int>(ui), -1);
            for (size_t ci = 0; ci < u.clients.size(); ++ci) {
                Client& c = *u.clients[ci];
                fds.push_back({c.sock, static_cast<short>(c.held.empty() ? POLLIN : POLLIN | POLLOUT), 0});
                what.emplace_back(static_cast<int>(ui), static_cast<int>(ci));
                if (!c.in.empty()) {
                    textWaits = true;
                    // An unframed text (or a stray byte) waits for the line to go quiet.
                    auto due = c.lastData + std::chrono::milliseconds(opt_.textQuietMs);
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
                    int t = left < 0 ? 0 : static_cast<int>(left) + 1;
                    timeout = timeout < 0 ? t : std::min(timeout, t);
                }
            }
        }
        // A running stream wakes the loop when its next packet is due; on a
        // test's clock, which moves by itself, it looks every 20 us.
        int64_t streamWaitUs = -1;
        {
            std::lock_guard<std::mutex> l(mu_);
            const double t = seconds();
            for (auto& up : units_) {
                const UnitState& st = up->state;
                // A frozen unit sends nothing until its thaw wakes the loop.
                if (up->frozen || st.streamSent >= st.stream.size()) continue;
                int64_t left = clock_ ? 20 : static_cast<int64_t>(std::ceil((st.streamStart + st.stream[st.streamSent].at - t) * 1e6));
                if (left < 0) left = 0;
                streamWaitUs = streamWaitUs < 0 ? left : std::min(streamWaitUs, left);
            }
        }
        // A unit at work answers when its work is done; a unit with traffic
        // nobody asked for sends it when due.
        bool working = false;
        for (auto& up : units_) {
            if (up->cfg.unaskedEveryMs <= 0) continue;
            working = true;
            if (up->nextUnasked == Clock::time_point{})
                up->nextUnasked = now + std::chrono::milliseconds(up->cfg.unaskedEveryMs);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(up->nextUnasked - now).count();
            const int t = left < 0 ? 0 : static_cast<int>(left) + 1;
            timeout = timeout < 0 ? t : std::min(timeout, t);
        }
        for (auto& up : units_) {
            if (!up->work) continue;
            working = true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(up->work->due - now).count();
            const int t = left < 0 ? 0 : static_cast<int>(left) + 1;
            timeout = timeout < 0 ? t : std::min(timeout, t);
        }
        if (streamWaitUs >= 0 && (timeout < 0 || streamWaitUs < int64_t{timeout} * 1000)) {
            timeout = -2;  // ppoll below
        }
        int rc;
        parking(fds, textWaits || working);
        if (timeout == -2) {
            const timespec ts{static_cast<time_t>(streamWaitUs / 1000000), static_cast<long>(streamWaitUs % 1000000) * 1000};
            rc = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        } else {
            rc = ::poll(fds.data(), fds.size(), timeout);
        }
        woke(rc != 0);
        if (rc < 0 && errno != EINTR) break;
        if (stopping_) break;

        for (size_t i = 0; rc > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto [ui, ci] = what[i];
            if (ui == -1) {
                char buf[64];
                while (::read(wakePipe_[0], buf, sizeof buf) > 0) {
                }
            } else if (ui == -2) {
                handleDiscovery();
            } else if (ci < 0) {
                acceptClient(*units_[static_cast<size_t>(ui)]);
            } else {
                Unit& u = *units_[static_cast<size_t>(ui)];
                if (static_cast<size_t>(ci) < u.clients.size()) {
                    Client& c = *u.clients[static_cast<size_t>(ci)];
                    if (fds[i].revents & POLLOUT) sendOrDrop(c, {});
                    if (c.sock >= 0 && (fds[i].revents & ~POLLOUT)) readClient(u, c);
                }
            }
        }

        // Operations asked for by the test thread.
        std::deque<PendingOp> ops;
        {
            std::lock_guard<std::mutex> l(mu_);
            ops.swap(pending_);
        }
        for (auto& op : ops) {
            if (op.unit < 0 || static_cast<size_t>(op.unit) >= units_.size()) continue;
            Unit& u = *units_[static_cast<size_t>(op.unit)];
            if (op.actions.size() == 1 && op.actions[0].kind == Action::Drop) {
                dropUnit(u, op.actions[0].ms);
                continue;
            }
            for (auto& c : u.clients) doActions(u, *c, op.actions);
        }

        sendStreams();
        finishWork();
        sendUnasked();

        // Texts whose line has gone quiet, then clients that are gone.
        const auto after = Clock::now();
        for (auto& up : units_) {
            Unit& u = *up;
            for (auto& c : u.clients)
                if (c->sock >= 0 && !c->in.empty() &&
                    after - c->lastData >= std::chrono::milliseconds(opt_.textQuietMs))
                    processBuffer(u, *c, true);
            std::erase_if(u.clients, [](const std::unique_ptr<Client>& c) { return c->sock < 0; });
            u.clientCount = static_cast<int>(u.clients.size());
        }
    }
}

// The same numbers as sys::counterSeconds() of the PC's side in the same
// process: the real clock's counter (platform/system/clock.cpp) is this
// steady clock's nanoseconds since its epoch, and a test sets both clocks to
// its one driven clock. So the send times of sentStreams compare with the
// arrival times the PC's side notes.
double UnitSimulator::seconds() const {
    if (clock_) return clock_();
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void UnitSimulator::setClock(Seconds now) {
    std::lock_guard<std::mutex> l(mu_);
    static_cast<FollowingTime&>(*unitTime_).follow(now);
    clock_ = std::move(now);
}

void UnitSimulator::sendStreams() {
    std::vector<std::string> lines;
    for (auto& up : units_) {
        Unit& u = *up;
        Bytes batch;
        BatchFrames frames;
        uint64_t stream = 0;
        std::string command;
        double pace = 0;
        double begun = 0;
        bool drop = false;
        {
            std::lock_guard<std::mutex> l(mu_);
            // One that AD0 stopped, another replaced, or a halt cut short.
            noteEnded(u, lines);
            // A frozen unit's frames fall due and go out once it thaws.
            if (u.frozen) continue;
            drop = u.cfg.dropUnreadData;
            const double now = seconds();
            UnitState& st = u.state;
            if (st.streamSent >= st.stream.size()) continue;
            if (u.clients.empty()) {
                // Nobody to send to: the unit stops its scan.
                st.stream.clear();
                st.streamSent = 0;
                st.streamNextFrame = -1;
                st.scanning = false;
                noteEnded(u, lines);
                continue;
            }
            stream = st.streamsBegun;
            command = st.streamCommand;
            pace = st.streamPace;
            for (size_t n = 0; n < kMaxStreamBatch && st.streamSent < st.stream.size(); ++n) {
                if (u.freezeAt && std::abs(u.freezeAt->first - st.streamPace) < 1e-3 * u.freezeAt->first &&
                    st.streamSent >= u.freezeAt->second) {
                    u.freezeAt.reset();
                    u.frozeAt = now;
                    u.frozen = true;
                    break;
                }
                const TimedPacket& p = st.stream[st.streamSent];
                if (st.streamStart < 0) st.streamStart = now;
                // A test's clock jumps by a host's whole wait: a packet due
                // within the next half millisecond goes now, so that it is
                // not read a wait late.
                const double due = st.streamStart + p.at;
                if (due > now + (clock_ ? kTestClockLead : 0.0)) break;
                batch.insert(batch.end(), p.bytes.begin(), p.bytes.end());
                ++st.streamSent;
                if (p.bytes[0] == 250) {
                    ++st.framesSent;
                    ++frames.count;
                    frames.due.push_back(due);
                }
                if (p.bytes[0] == 251) ++st.otherSent;
            }
            if (st.streamSent >= st.stream.size() && st.streamNextFrame >= 0 && st.firmware) {
                // An endless stream goes on with its next block, timed from
                // where the last one ended.
                auto next = st.firmware->Acquisition(st.streamCommand, st.streamNextFrame);
                if (next && !next->packets.empty()) {
                    st.streamStart += st.stream.back().at;
                    st.stream = std::move(next->packets);
                    st.streamSent = 0;
                    st.streamNextFrame = next->more ? st.streamNextFrame + UnitFirmware::kBlockFrames : -1;
                }
            }
            if (st.streamSent >= st.stream.size()) {
                st.stream.clear();
                st.streamSent = 0;
                st.scanning = false;
            }
            // The send begins no earlier than this, and ends no later than
            // the read after it: a sender held up on either side of its
            // write only widens the interval.
            if (!batch.empty()) begun = seconds();
        }
        if (batch.empty()) continue;
        for (auto& c : u.clients) doActions(u, *c, {drop ? Action::sendOrDrop(batch) : Action::send(batch)});
        std::lock_guard<std::mutex> l(mu_);
        noteSent(u, stream, command, pace, frames, begun, seconds(), lines);
    }
    if (!lines.empty()) writeLog(lines);
}

void UnitSimulator::noteSent(Unit& u, uint64_t stream, const std::string& command, double pace,
                             const BatchFrames& batch, double begun, double sent, std::vector<std::string>& lines) {
    auto dropOldest = [&u] {
        u.sentTimes -= u.sent.front().frameSent.size();
        u.sent.pop_front();
    };
    if (u.sent.empty() || !u.sent.back().running || u.sentOf != stream) {
        if (!u.sent.empty() && u.sent.back().running) endRecord(u, lines);
        while (u.sent.size() >= kStreamsKept) dropOldest();
        u.sent.push_back({});
        u.sent.back().command = command;
        u.sent.back().pace = pace;
        u.sent.back().running = true;
        u.sentOf = stream;
    }
    if (batch.count > 0) {
        const auto count = static_cast<size_t>(batch.count);
        while (u.sentTimes + count > kFramesKept && u.sent.size() > 1) dropOldest();
        SentStream& s = u.sent.back();
        for (size_t k = 0; k < batch.due.size(); ++k) {
            const double behind = begun - batch.due[k];
            if (behind > s.mostBehind) {
                s.mostBehind = behind;
                s.mostBehindFrame = s.frames + static_cast<int64_t>(k) + 1;
            }
        }
        const size_t kept = std::min(count, kFramesKept - std::min(kFramesKept, u.sentTimes));
        s.frameSendBegun.insert(s.frameSendBegun.end(), kept, begun);
        s.frameSent.insert(s.frameSent.end(), kept, sent);
        s.frameDue.insert(s.frameDue.end(), batch.due.begin(), batch.due.begin() + static_cast<long>(kept));
        u.sentTimes += kept;
        s.frames += batch.count;
    }
    // A stream whose last packet went with this batch ends with it.
    noteEnded(u, lines);
}

void UnitSimulator::noteEnded(Unit& u, std::vector<std::string>& lines) {
    const UnitState& st = u.state;
    if (u.sent.empty() || !u.sent.back().running) return;
    if (st.streamsBegun == u.sentOf && st.streamSent < st.stream.size()) return;
    endRecord(u, lines);
}

void UnitSimulator::endRecord(Unit& u, std::vector<std::string>& lines) {
    SentStream& s = u.sent.back();
    s.running = false;
    if (auto line = BehindLine(u.cfg.address, s)) lines.push_back(std::move(*line));
}

void UnitSimulator::writeLog(const std::vector<std::string>& lines) {
    LogLine log;
    {
        std::lock_guard<std::mutex> l(mu_);
        log = log_;
    }
    for (const std::string& line : lines) {
        if (log) log(line);
        else std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// ---- done on a test's clock ----

void UnitSimulator::parking(const std::vector<pollfd>& fds, bool waitsOnRealTime) {
    std::lock_guard<std::mutex> l(parkMu_);
    parkedFds_.clear();
    for (const pollfd& f : fds) parkedFds_.push_back(f.fd);
    // A text waiting for its line to go quiet is work that real time ends:
    // the thread is not done. (A unit that is down for a while is absent,
    // not at work.)
    parked_ = !waitsOnRealTime;
}

void UnitSimulator::woke(bool withWork) {
    std::lock_guard<std::mutex> l(parkMu_);
    parked_ = false;
    if (withWork) ++wakes_;
}

std::optional<bool> UnitSimulator::doneOnTestClock() const {
    if (!running_) return std::nullopt;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!clock_) return std::nullopt;
    }
    std::vector<pollfd> fds;
    uint64_t wakes = 0;
    {
        std::lock_guard<std::mutex> l(parkMu_);
        if (!parked_) return false;
        for (int fd : parkedFds_)
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        wakes = wakes_;
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!pending_.empty()) return false;
        const double now = seconds();
        for (const auto& up : units_) {
            const UnitState& st = up->state;
            if (up->frozen || st.streamSent >= st.stream.size()) continue;
            if (st.streamStart < 0 || st.streamStart + st.stream[st.streamSent].at <= now + kTestClockLead) return false;
        }
    }
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) != 0) return false;
    // Still asleep, and not woken for work meanwhile (work it took off a
    // socket would no longer show there).
    std::lock_guard<std::mutex> l(parkMu_);
    return parked_ && wakes_ == wakes;
}

std::optional<double> UnitSimulator::nextSendOnTestClock() const {
    std::lock_guard<std::mutex> l(mu_);
    if (!clock_) return std::nullopt;
    std::optional<double> next;
    for (const auto& up : units_) {
        const UnitState& st = up->state;
        if (up->frozen || st.streamStart < 0 || st.streamSent >= st.stream.size()) continue;
        const double at = SendsOnTestClock(st.streamStart + st.stream[st.streamSent].at);
        if (!next || at < *next) next = at;
    }
    return next;
}

void UnitSimulator::handleDiscovery() {
    char buf[512];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    int n = net::recvFrom(discoverySock_, buf, sizeof buf, &from, &fromPort, 0);
    if (n < 0) return;
    const std::string query(buf, static_cast<size_t>(n));
    if (query != kDiscoveryQuery) return;  // a unit answers its query only
    ++discoveryQueries_;
    const uint16_t port = opt_.replyPort ? opt_.replyPort : fromPort;

    DiscoveryResponder dr;
    {
        std::lock_guard<std::mutex> l(mu_);
        dr = discoveryResponder_;
        inResponder_ = static_cast<bool>(dr);
    }
    // Each reply with the address it is sent from.
    std::vector<std::pair<std::string, std::string>> replies;
    std::optional<std::vector<std::string>> scripted;
    if (dr) {
        scripted = dr(query);
        responderReturned();
    }
    if (scripted) {
        for (auto& r : *scripted) replies.emplace_back(opt_.bindAddress, std::move(r));
    } else {
        for (auto& u : units_) {
            if (!u->cfg.answersDiscovery) continue;
            DiscoveryFields f;
            f.ip = u->cfg.discoveryIp.value_or(opt_.bindAddress);
            f.mac = u->cfg.mac;
            f.serial = u->cfg.serial;
            f.family = u->cfg.family;
            f.firmware = u->cfg.firmware;
            f.inUse = u->cfg.inUse || u->clientCount > 0;
            f.model = u->cfg.model;
            f.subnet = u->cfg.subnet;
            replies.emplace_back(u->cfg.discoverySource.value_or(f.ip), MakeDiscoveryReply(f));
        }
    }
    // Replies go back to the host that asked, never anywhere else; each from
    // its unit's own address when that address is one of this host's.
    const int fallback = net::udpSocket();
    std::map<std::string, int> senders;
    auto sender = [&](const std::string& source) {
        if (source == opt_.bindAddress) return fallback;
        auto it = senders.find(source);
        if (it != senders.end()) return it->second;
        const uint32_t addr = net::inetAddr(source);
        int s = addr == net::AddrNone ? net::INVALID_SOCKET : net::udpSocket();
        if (s != net::INVALID_SOCKET && net::bind(s, addr, 0) != 0) {
            ::close(s);
            s = net::INVALID_SOCKET;
        }
        senders[source] = s;
        return s;
    };
    for (auto& [source, r] : replies) {
        int s = sender(source);
        if (s == net::INVALID_SOCKET) s = fallback;
        if (s != net::INVALID_SOCKET) net::sendTo(s, r.data(), r.size(), from, port);
    }
    for (auto& [source, s] : senders)
        if (s != net::INVALID_SOCKET) ::close(s);
    if (fallback != net::INVALID_SOCKET) ::close(fallback);
}

void UnitSimulator::acceptClient(Unit& u) {
    int s = net::accept(u.listenSock);
    if (s == net::INVALID_SOCKET) return;
    net::setNoDelay(s, true);  // so that scripted pauses split what the host receives
    auto c = std::make_unique<Client>();
    c->sock = s;
    {
        std::lock_guard<std::mutex> l(mu_);
        c->ordinal = u.connectionLogs.size();
        u.connectionLogs.emplace_back();
    }
    u.clients.push_back(std::move(c));
    u.clientCount = static_cast<int>(u.clients.size());
}

void UnitSimulator::closeClient(Client& c) {
    if (c.sock >= 0) ::close(c.sock);
    c.sock = -1;
    c.in.clear();
}

void UnitSimulator::readClient(Unit& u, Client& c) {
    uint8_t buf[4096];
    int n = net::recv(c.sock, buf, sizeof buf, 0);
    if (n <= 0) {
        if (n == 0 || net::lastError() != net::WSAETIMEDOUT) closeClient(c);
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    c.lastData = Clock::now();
    processBuffer(u, c, false);
}

void UnitSimulator::processBuffer(Unit& u, Client& c, bool quiet) {
    while (c.sock >= 0 && !c.in.empty()) {
        const bool framedStart = c.in[0] == 'V' && (c.in.size() < 2 || c.in[1] == 'K');
        if (framedStart) {
            if (c.in.size() < 4) {
                if (!quiet) return;  // the rest of the head is on its way
                logCommand(u, "<bad frame: short head>", &c);
                c.in.clear();
                return;
            }
            const size_t len = static_cast<size_t>(c.in[2]) << 8 | c.in[3];
            if (len < 4 || len > kMaxFrame) {
                logCommand(u, "<bad frame: length " + std::to_string(len) + ">", &c);
                c.in.clear();
                return;
            }
            if (c.in.size() < len) {
                if (!quiet) return;
                logCommand(u, "<bad frame: length " + std::to_string(len) + ", got " +
                                  std::to_string(c.in.size()) + ">", &c);
                c.in.clear();
                return;
            }
            std::string cmd(c.in.begin() + 4, c.in.begin() + static_cast<long>(len));
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(len));
            logCommand(u, cmd, &c);
            answer(u, c, cmd, true);
            continue;
        }
        // Unframed text: up to the next frame, once the line is quiet.
        size_t end = c.in.size();
        for (size_t i = 1; i + 1 < c.in.size(); ++i)
            if (c.in[i] == 'V' && c.in[i + 1] == 'K') {
                // "VK" inside a text (a guard word such as "VK01") starts no
                // frame unless a possible frame length follows it.
                if (i + 3 < c.in.size()) {
                    const size_t len = static_cast<size_t>(c.in[i + 2]) << 8 | c.in[i + 3];
                    if (len < 4 || len > kMaxFrame) continue;
                }
                end = i;
                break;
            }
        if (end == c.in.size() && !quiet) return;
        std::string text(c.in.begin(), c.in.begin() + static_cast<long>(end));
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(end));
        logCommand(u, text, &c);
        answer(u, c, text, false);
    }
}

void UnitSimulator::logCommand(Unit& u, const std::string& text, const Client* c) {
    {
        std::lock_guard<std::mutex> l(mu_);
        u.log.push_back(text);
        if (c && c->ordinal < u.connectionLogs.size()) u.connectionLogs[c->ordinal].push_back(text);
    }
    logChanged.notify_all();
}

namespace {

std::string firstWord(const std::string& s);

// The unit a command is for, by the units' one rule: a unit of the chain
// behind the connection that it names, else the unit itself (the first of
// the chain).
int unitOf(const auto& u, const std::string& cmd) {
    std::vector<int> units{u.cfg.address};
    units.insert(units.end(), u.cfg.sharing.begin(), u.cfg.sharing.end());
    return unitcmd::UnitFor(cmd, units);
}

}  // namespace

void UnitSimulator::answer(Unit& u, Client& c, const std::string& cmd, bool framed) {
    if (u.silent) return;
    // A unit answers in order: what comes after a thaw, before the unit has
    // answered what it held, waits behind that.
    if (u.frozen || !u.held.empty()) {
        u.held.emplace_back(&c, cmd, framed);
        return;
    }
    if (u.lateReply) {
        auto [client, bytes] = std::move(*u.lateReply);
        u.lateReply.reset();
        for (auto& k : u.clients)
            if (k.get() == client && client->sock >= 0) doActions(u, *client, {Action::send(std::move(bytes))});
    }
    if (u.work && framed) {
        // A unit at work says so to a readiness probe, and takes its own
        // commands (those naming its address, or none) only after its work;
        // a stop, a tilde command and another unit's command are answered.
        const std::string word = firstWord(cmd);
        const int unit = unitOf(u, cmd);
        if (word == "LA4" && unit == u.work->unit) {
            doActions(u, c, {Action::send(MakeTextReply(kTypeRefused, 0, "Busy", kStatusReady))});
            return;
        }
        const bool another = unit != u.work->unit;
        if (word != "AD0" && !another) {
            u.work->after.emplace_back(&c, cmd, framed);
            return;
        }
    }
    // A unit that stops answering goes silent after its last answer.
    if (u.cfg.answersCommands >= 0 && u.commandsTaken++ >= u.cfg.answersCommands) return;
    if (!u.cfg.stopsAnsweringAt.empty() && CommandStartsWith(cmd, u.cfg.stopsAnsweringAt)) u.stoppedAnswering = true;
    if (u.stoppedAnswering) return;
    std::optional<std::vector<Action>> scripted;
    Responder mine, all;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!u.script.empty()) {
            scripted = std::move(u.script.front());
            u.script.pop_front();
        }
        mine = u.responder;
        all = responder_;
        inResponder_ = !scripted && (mine || all);
    }
    if (scripted) {
        doActions(u, c, *scripted);
        return;
    }
    std::optional<Bytes> reply = refusalOf(u, cmd);
    if (!reply) {
        std::lock_guard<std::mutex> l(mu_);
        reply = ConsoleTestReply(u.cfg, u.state, cmd);
    }
    if (!reply && mine) reply = mine(cmd);
    if (!reply && all) reply = all(cmd);
    if (mine || all) responderReturned();
    if (!reply) {
        std::lock_guard<std::mutex> l(mu_);
        reply = BuiltInReply(u.cfg, u.state, cmd, framed);
        if (u.state.streamStart < 0 && !u.state.stream.empty()) u.state.streamStart = seconds();
    }
    // A refusal names the command it refuses by its code.
    if (!reply && framed) reply = MakeRefusal(CommandCode(cmd), "Unknown command");
    if (!reply || reply->empty()) return;
    for (const std::string& text : u.cfg.answersLate)
        if (CommandStartsWith(cmd, text)) {
            u.lateReply.emplace(&c, std::move(*reply));
            return;
        }
    for (const auto& [text, workMs] : u.cfg.worksOn)
        if (workMs > 0 && CommandStartsWith(cmd, text)) {
            u.work = Unit::Work{Clock::now() + std::chrono::milliseconds(workMs), std::move(*reply), &c,
                                unitOf(u, cmd), {}};
            return;
        }
    doActions(u, c, slowly(u, cmd, std::move(*reply)));
}

void UnitSimulator::sendUnasked() {
    const auto now = Clock::now();
    for (auto& up : units_) {
        Unit& u = *up;
        if (u.cfg.unaskedEveryMs <= 0 || u.nextUnasked == Clock::time_point{} || now < u.nextUnasked) continue;
        u.nextUnasked = now + std::chrono::milliseconds(u.cfg.unaskedEveryMs);
        const Bytes packet = MakeTextReply(kTypeComplete, ++u.unaskedSent, "", 7);
        for (auto& c : u.clients) doActions(u, *c, {Action::send(packet)});
    }
}

void UnitSimulator::finishWork() {
    for (auto& up : units_) {
        Unit& u = *up;
        auto open = [&u](Client* c) {
            for (auto& k : u.clients)
                if (k.get() == c && c->sock >= 0) return true;
            return false;
        };
        // A unit that thawed answers what it held, all at once, in order;
        // frozen again meanwhile, answer() holds the rest once more.
        if (!u.frozen && !u.held.empty()) {
            decltype(u.held) held;
            held.swap(u.held);
            for (auto& [c, cmd, framed] : held)
                if (open(c)) answer(u, *c, cmd, framed);
        }
        if (!u.work || Clock::now() < u.work->due) continue;
        Unit::Work done = std::move(*u.work);
        u.work.reset();
        if (open(done.client)) doActions(u, *done.client, {Action::send(std::move(done.reply))});
        // What waited is answered in order; a command it works on again
        // holds the rest once more.
        while (!done.after.empty()) {
            auto [c, cmd, framed] = std::move(done.after.front());
            done.after.pop_front();
            if (open(c)) answer(u, *c, cmd, framed);
            if (u.work) {
                for (auto& a : done.after) u.work->after.push_back(std::move(a));
                break;
            }
        }
    }
}

// A unit's refusals may change while it runs (setRefuses): read under the lock.
std::optional<Bytes> UnitSimulator::refusalOf(Unit& u, const std::string& cmd) {
    std::lock_guard<std::mutex> l(mu_);
    std::optional<Bytes> reply = ConfiguredRefusal(u.cfg, cmd);
    if (!reply && !u.cfg.refusesNth.empty()) reply = CountedRefusal(u.cfg, u.state, cmd);
    return reply;
}

// A slow unit waits before it answers the commands it is slow to answer.
std::vector<Action> UnitSimulator::slowly(Unit& u, const std::string& cmd, Bytes reply) {
    int ms = u.cfg.everyReplyDelayMs;
    if (!u.cfg.replyDelayMs.empty()) {
        const auto delay = u.cfg.replyDelayMs.find(cmd.substr(0, cmd.find_first_of(" \t;,")));
        if (delay != u.cfg.replyDelayMs.end()) ms = delay->second;
    }
    if (ms <= 0) return {Action::send(std::move(reply))};
    return {Action::pause(ms), Action::send(std::move(reply))};
}

void UnitSimulator::setRefuses(int unit, std::vector<std::string> refuses) {
    std::lock_guard<std::mutex> l(mu_);
    units_.at(static_cast<size_t>(unit))->cfg.refuses = std::move(refuses);
}

bool UnitSimulator::CommandStartsWith(const std::string& cmd, const std::string& text) {
    auto squeeze = [](const std::string& t) {
        std::string out;
        for (char ch : t) {
            if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += ch;
        }
        return out;
    };
    const std::string prefix = squeeze(text);
    return !prefix.empty() && squeeze(cmd).compare(0, prefix.size(), prefix) == 0;
}

std::optional<Bytes> UnitSimulator::ConfiguredRefusal(const UnitConfig& unit, const std::string& cmd) {
    for (const std::string& r : unit.refuses)
        if (CommandStartsWith(cmd, r)) return MakeRefusal(CommandCode(cmd), "Command refused");
    return std::nullopt;
}

void UnitSimulator::doActions(Unit& u, Client& c, const std::vector<Action>& actions) {
    for (const auto& a : actions) {
        if (c.sock < 0) return;
        switch (a.kind) {
        case Action::Send:
            if (!c.held.empty()) {
                // What a dropping unit still holds goes first, or the
                // framing is lost.
                if (net::send(c.sock, c.held.data(), c.held.size()) < 0) {
                    closeClient(c);
                    break;
                }
                c.held.clear();
            }
            if (!a.bytes.empty() && net::send(c.sock, a.bytes.data(), a.bytes.size()) < 0) closeClient(c);
            break;
        case Action::SendOrDrop:
            sendOrDrop(c, a.bytes);
            break;
        case Action::Close:
            closeClient(c);
            break;
        case Action::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(a.ms));
            break;
        case Action::Drop:
            dropUnit(u, a.ms);
            return;
        }
    }
}

void UnitSimulator::sendOrDrop(Client& c, const Bytes& b) {
    // A fast unit never waits for its host: what the socket takes at once
    // goes; the rest of a packet it took in part is held and finished when
    // the socket takes more (the host would lose the framing otherwise); of
    // the rest, the data packets are dropped and the others are held, in
    // order, behind what is held already.
    auto trySend = [this, &c](const uint8_t* p, std::size_t n) -> std::size_t {
        if (n == 0 || c.sock < 0) return 0;
        const ssize_t r = ::send(c.sock, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            closeClient(c);
            return 0;
        }
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    };
    if (!c.held.empty()) {
        const std::size_t gone = trySend(c.held.data(), c.held.size());
        c.held.erase(c.held.begin(), c.held.begin() + static_cast<std::ptrdiff_t>(gone));
    }
    if (c.sock < 0) return;
    const std::size_t sent = c.held.empty() ? trySend(b.data(), b.size()) : 0;
    if (c.sock < 0) return;
    std::size_t at = 0;
    while (at < b.size()) {
        std::size_t length = b.size() - at;
        if (length >= 4) length = std::clamp<std::size_t>(b[at + 2] * 256u + b[at + 3], 4, length);
        const std::size_t end = at + length;
        const bool data = b[at] == 250 || b[at] == 251;
        if (end > sent && (at < sent || !data))
            c.held.insert(c.held.end(), b.begin() + static_cast<std::ptrdiff_t>(std::max(at, sent)),
                          b.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
}

void UnitSimulator::dropUnit(Unit& u, int ms) {
    // The listener goes first: a client that sees its connection close must
    // not get a new one from the old listener.
    if (u.listenSock >= 0) ::close(u.listenSock);
    u.listenSock = -1;
    for (auto& c : u.clients) closeClient(*c);
    u.down = true;
    u.downUntil = Clock::now() + std::chrono::milliseconds(ms);
}

// ---- the built-in command set ----

namespace {

std::string firstWord(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_first_of(" \t;", b);
    return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string upperFirstWord(std::string s) {
    const size_t b = s.find_first_not_of(" \t");
    for (size_t i = b; i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != ';'; ++i)
        s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
}

std::string tildeReply(const UnitConfig& unit, const std::string& text) {
    // "~ " and four digits, then optional arguments after a blank.
    if (text.size() < 6 || text[0] != '~' || text[1] != ' ') return "N02";
    for (size_t i = 2; i < 6; ++i)
        if (text[i] < '0' || text[i] > '9') return "N02";
    const int code = std::atoi(text.substr(2, 4).c_str());
    const std::string args = text.size() > 7 ? text.substr(7) : std::string();
    switch (code) {
    case 1240:
    case 1243:
        if (!unit.guardWord.empty() && args != unit.guardWord) return "N01";
        return "A00";
    case 1241:
    case 1242:
    case 1244:
        return "A00";
    case 2001: return "A01";
    case 2002: return "A02";
    case 2003: return "A03";
    case 2004: return "A06";
    default: return "N02";
    }
}

}  // namespace

uint8_t UnitSimulator::CommandCode(const std::string& cmd) { return unitcmd::ReplyCode(cmd); }

namespace {

// "SD1 <unit> -s 64 1" selects scanner s for its header and trailer records:
// a unit takes the 64 whatever ports the scanner has.
bool recordsSelect(const std::string& scannerWord, int ports) {
    return !scannerWord.empty() && scannerWord[0] == '-' && scannerWord.find('-', 1) == std::string::npos &&
           ports == 64;
}

// An SD1 the unit's scanners accept: the new port count of each position, or
// nullopt when a group names a position without a scanner or with other ports.
std::optional<std::array<int, 9>> acceptSd1(const UnitConfig& unit, const std::string& cmd) {
    const auto w = SplitWords(cmd, kCommandSeparators);
    std::array<int, 9> defined{};
    for (size_t i = 2; i < w.size(); i += 3) {
        std::string sc = w[i];
        if (!sc.empty() && sc[0] == '-') sc.erase(0, 1);
        const size_t dash = sc.find('-');
        const int lo = std::atoi(sc.substr(0, dash).c_str());
        const int hi = dash == std::string::npos ? lo : std::atoi(sc.substr(dash + 1).c_str());
        const int ports = i + 1 < w.size() ? std::atoi(w[i + 1].c_str()) : 0;
        if (lo < 1 || hi > 8 || lo > hi) return std::nullopt;
        const bool select = recordsSelect(w[i], ports);
        for (int s = lo; s <= hi; ++s) {
            const int has = unit.scanners[static_cast<size_t>(s)];
            if (has == 0 || (has != ports && !select)) return std::nullopt;
            defined[static_cast<size_t>(s)] = has;
        }
    }
    return defined;
}

// OP5: the channel codes of the unit's scanners as a one-column table of floats.
Bytes op5Table(const UnitConfig& unit, uint8_t code) {
    std::vector<float> codes;
    for (int s = 1; s <= 8; ++s)
        for (int p = 1; p <= unit.scanners[static_cast<size_t>(s)]; ++p) codes.push_back(static_cast<float>(s * 100 + p));
    Bytes b(8 + 4 * codes.size(), 0);
    b[0] = code;
    b[1] = 33;
    PutU16(b, 2, static_cast<uint16_t>(b.size()));
    PutU16(b, 4, static_cast<uint16_t>(codes.size()));
    PutU16(b, 6, 1);
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &codes[i], 4);
        PutU32(b, 8 + 4 * i, bits);
    }
    return b;
}

}  // namespace

namespace {

// The small tables a unit answers when a test gave none: OP1 output volts of
// 16 ports in 3 columns, OP2/OP3 calibration data of 8 ports in 4 columns,
// OP4 five calibration pressures, OP6 and OP7 coefficient tables.
std::vector<std::vector<double>> defaultOpTable(int n) {
    std::vector<std::vector<double>> t;
    auto fill = [&](int rows, int cols, auto value) {
        for (int r = 1; r <= rows; ++r) {
            std::vector<double> row;
            for (int c = 1; c <= cols; ++c) row.push_back(value(r, c));
            t.push_back(std::move(row));
        }
    };
    switch (n) {
    case 1: fill(16, 3, [](int r, int c) { return 2.5 * c + r / 1000.0; }); break;
    case 2:
    case 3: fill(8, 4, [n](int r, int c) { return r + c / 100.0 + (n == 3 ? 0.5 : 0.0); }); break;
    case 4: t.push_back({0.0, 2.5, 5.0, 7.5, 10.0}); break;
    case 6: fill(3, 2, [](int r, int c) { return c * 1.0e-3 + r * 1.0e-6; }); break;
    case 7: fill(4, 1, [](int r, int) { return 100.0 * r + 0.125; }); break;
    default: break;
    }
    return t;
}

// The words of a command without its semicolons.
std::vector<std::string> commandWords(const std::string& cmd) {
    std::vector<std::string> out;
    std::string w;
    for (char ch : cmd) {
        if (ch == ' ' || ch == '\t' || ch == ';' || ch == '\r' || ch == '\n') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// Whether the scanner's valve misses the move-th CV1 of the unit.
bool missesMove(const UnitConfig& unit, int scanner, int move) {
    const auto m = unit.valveMissedMoves.find(scanner);
    return m != unit.valveMissedMoves.end() && std::find(m->second.begin(), m->second.end(), move) != m->second.end();
}

}  // namespace

Bytes UnitSimulator::MakeTablePacket(uint8_t code, uint8_t type, const std::vector<std::vector<double>>& rows) {
    const size_t cols = rows.empty() ? 0 : rows.front().size();
    // As many whole rows as one packet carries.
    size_t n = rows.size();
    while (n > 0 && 8 + 4 * n * cols > kMaxPacket) --n;
    Bytes b(8 + 4 * n * cols, 0);
    b[0] = code;
    b[1] = type;
    PutU16(b, 2, static_cast<uint16_t>(b.size()));
    PutU16(b, 4, static_cast<uint16_t>(n));
    PutU16(b, 6, static_cast<uint16_t>(cols));
    size_t at = 8;
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < cols; ++c, at += 4) {
            const double v = c < rows[r].size() ? rows[r][c] : 0.0;
            uint32_t bits;
            if (type == 32) {
                bits = static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 1000.0)));
            } else {
                const float f = static_cast<float>(v);
                std::memcpy(&bits, &f, 4);
            }
            PutU32(b, at, bits);
        }
    return b;
}

std::optional<Bytes> UnitSimulator::BuiltInReply(const UnitConfig& unit, UnitState& state, const std::string& cmd,
                                                 bool framed) {
    if (!framed) {
        // The thermal-update mode switches: the 5206 mode (we700), the
        // Pelliom mode (we702) and the write enable before them (wff01).
        if (cmd == "wff01" || cmd == "we700" || cmd == "we702") return Bytes{'A'};
        std::string r = !cmd.empty() && cmd[0] == '~' ? tildeReply(unit, cmd) : "N03";
        return Bytes(r.begin(), r.end());
    }
    // A unit takes its command words in either case.
    if (const std::string upper = upperFirstWord(cmd); upper != cmd) return BuiltInReply(unit, state, upper, framed);
    if (unit.pressure) {
        std::array<int, 9> ports = state.defined;
        if (ports == std::array<int, 9>{}) ports = unit.scanners;
        if (auto reply = PressureReply(*unit.pressure, state.pressure, state.coefficients.memory, ports, unit.address, cmd))
            return reply;
    }
    if (auto reply = AccuracyReply(unit, state, cmd)) return reply;
    if (unit.pcu)
        if (auto reply = PcuReply(*unit.pcu, state.pcu, cmd, ReadyValue(unit))) return reply;
    if (auto r = CoefficientReply(unit.address, state.coefficients, cmd)) return r;
    const std::string word = firstWord(cmd);
    const uint8_t code = CommandCode(cmd);
    if (word == "LA4") {
        if (state.busyLeft > 0) {
            --state.busyLeft;
            return MakeTextReply(kTypeRefused, 0, "Busy reading coefficients", kStatusReady);
        }
        if (unit.model == 5206)
            return MakeTextReply(kTypeValueText, 0,
                                 unit.readyText.empty() ? "System 5206 ver " + unit.firmware : unit.readyText,
                                 kStatusReady);
        return MakeFloatTextReply(ReadyValue(unit), "Ready", kStatusReady);
    }
    if (!state.firmware) state.firmware = MakeUnitFirmware(unit);
    UnitFirmware& firmware = *state.firmware;
    if (word == "SD1") {
        const auto defined = acceptSd1(unit, cmd);
        if (!defined) return MakeTextReply(kTypeRefused, 128, "Scanner definition refused", code);
        state.defined = *defined;
        state.scanDefinitions[1] = cmd;
        firmware.SetDefined(*defined);
        return MakeTextReply(kTypeComplete, 0, "", code);
    }
    if (word == "SD2" || word == "SD3" || word == "SD5") {
        auto reply = firmware.Answer(cmd);
        // SD5 also carries the coefficient transfers, whose words the scan
        // definition does not take; those the unit accepts as before.
        if (word == "SD5" && reply && reply->size() > 1 && (*reply)[1] == kTypeRefused)
            reply = MakeTextReply(kTypeComplete, 0, "", code);
        if (reply && reply->size() > 1 && (*reply)[1] == kTypeComplete)
            state.scanDefinitions[static_cast<size_t>(word[2] - '0')] = cmd;
        return reply;
    }
    if (word == "SD4") {
        state.scanDefinitions[4] = cmd;
        return MakeTextReply(kTypeComplete, 0, "", code);
    }
    if (word == "CA1" || word == "PC4") {
        // The pressure the scanners see, and the unit their data carry it in.
        const auto w = commandWords(cmd);
        std::optional<double> value;
        if (word == "CA1" && w.size() >= 4) {
            char* end = nullptr;
            const double v = rt::CStrtod(w[2].c_str(), &end);
            if (end && *end == '\0' && !w[2].empty()) value = v;
        } else if (word == "PC4" && w.size() >= 3) {
            char* end = nullptr;
            const long v = std::strtol(w.back().c_str(), &end, 10);
            if (end && *end == '\0' && v >= 1 && v <= 12) value = static_cast<double>(v);
        }
        if (!value) return MakeRefusal(code, word + " refused");
        if (word == "CA1") {
            state.pressure.psi = *value / PressureUnitFactor(state.pressure.unitCode);
            ++state.pressure.pressureSets;
        } else {
            state.pressure.unitCode = static_cast<int>(*value);
        }
        return MakeTextReply(kTypeComplete, 0, "", code);
    }
    if (word == "AD2") {
        firmware.SetPressure(state.pressure.psi * PressureUnitFactor(state.pressure.unitCode));
        auto acquired = firmware.Acquisition(cmd);
        if (!acquired) return std::nullopt;
        std::vector<TimedPacket>* packets = &acquired->packets;
        state.streamCommand = cmd;
        state.streamPace = acquired->framesPerSecond;
        state.streamNextFrame = acquired->more ? UnitFirmware::kBlockFrames : -1;
        if (unit.framesBeforeEnd >= 0) {
            if (acquired->more) {
                state.streamNextFrame = -1;
                packets->push_back({packets->empty() ? 0.0 : packets->back().at, MakeTextReply(kTypeComplete, 0, "", code)});
            }
            int frames = 0;
            const auto cut = std::find_if(packets->begin(), packets->end(), [&](const TimedPacket& p) {
                return p.bytes[0] == 250 && ++frames > unit.framesBeforeEnd;
            });
            if (cut != packets->end()) {
                const double at = cut->at;
                packets->erase(cut, packets->end() - 1);
                packets->back().at = at;
            }
        }
        if (!unit.sendsEndReply && !acquired->more && !packets->empty() && packets->back().bytes.size() > 1 &&
            packets->back().bytes[1] == kTypeComplete)
            packets->pop_back();
        if (unit.endReplyFirst && !packets->empty() && packets->front().bytes.size() > 1 &&
            packets->front().bytes[1] != kTypeRefused)
            packets->insert(packets->begin(), {0.0, MakeTextReply(kTypeComplete, 0, "", code)});
        state.stream = std::move(*packets);
        ++state.streamsBegun;
        state.streamSent = 0;
        state.streamStart = -1;  // the simulator starts the stream on its clock
        state.scanning = true;
        return Bytes{};  // the simulator thread sends the stream as it comes due
    }
    if (word == "AD1" || word == "OD0" || word == "OD1" || word == "OD4" || word == "OD9" || word == "SP5") {
        if (word == "AD1") firmware.SetPressure(state.pressure.psi * PressureUnitFactor(state.pressure.unitCode));
        return firmware.Answer(cmd);
    }
    if (word.size() == 3 && word[0] == 'O' && word[1] == 'P' && word[2] >= '1' && word[2] <= '7') {
        const int n = word[2] - '0';
        const auto& given = unit.opTables[static_cast<size_t>(n)];
        if (n == 5 && given.empty()) return op5Table(unit, code);
        return MakeTablePacket(code, n == 1 && !unit.op1InFloats ? 32 : 33, given.empty() ? defaultOpTable(n) : given);
    }
    if (word == "LA1") {
        // LA1 unit -(100 * scanner + 97): the valve bit (64 RUNPOS) among
        // other status bits in the value of a command-complete reply.
        const auto w = commandWords(cmd);
        const int crs = w.size() > 1 ? std::atoi(w[1].c_str()) : 0;
        const int arg = w.size() > 2 ? -std::atoi(w[2].c_str()) : 0;
        const int scanner = (arg - 97) / 100;
        if (crs != unit.address || arg < 197 || (arg - 97) % 100 != 0 || scanner < 1 || scanner > 8)
            return MakeTextReply(kTypeRefused, 0, "LA1 argument refused", code);
        const int32_t value = 0x0101 | (state.valve[static_cast<size_t>(scanner)] != 0 ? 64 : 0);
        return MakeTextReply(kTypeComplete, value, "", code);
    }
    if (word == "CV1") {
        const auto w = commandWords(cmd);
        std::string where = w.size() > 1 ? w[1] : std::string();
        for (char& ch : where) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (where != "CALPOS" && where != "RUNPOS") return MakeTextReply(kTypeRefused, 0, "CV1 position refused", code);
        for (size_t s = 1; s <= 8; ++s)
            if (!unit.valveSticks[s] && !missesMove(unit, static_cast<int>(s), state.valveMoves + 1))
                state.valve[s] = where == "RUNPOS" ? 1 : 0;
        ++state.valveMoves;
        return MakeTextReply(kTypeComplete, 0, "", code);
    }
    if (word == "AD0") {
        // A stream cut short still ends with its end reply, before AD0's own
        // (not a faulty unit's, which never sends it).
        Bytes out;
        if (unit.sendsEndReply && state.streamSent < state.stream.size())
            out = MakeTextReply(kTypeComplete, 0, "", CommandCode("AD2"));
        state.stream.clear();
        state.streamSent = 0;
        state.streamNextFrame = -1;
        state.scanning = false;
        ++state.stops;
        const Bytes own = MakeTextReply(kTypeComplete, 0, "", code);
        out.insert(out.end(), own.begin(), own.end());
        return out;
    }
    if (auto reply = SetUpCommandReply(firstWord(cmd))) return reply;
    return std::nullopt;
}

}  // namespace sim
