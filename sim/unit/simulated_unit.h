#pragma once
// What the simulator keeps of each unit and of each connection to it, beside
// the unit's settings and state, and which of it its lock guards; and the unit
// clock that follows a test's clock. Only the simulator's own files
// (simulator*.cpp) include it: simulator.h declares these types, so that it
// includes nothing of its own private half.
//
// Who touches what: the simulator thread alone the sockets, the clients and
// the fields it is said to own; what is "under mu_" only with
// UnitSimulator's lock held, by the test's threads (a test, a responder's
// owner) and by the simulator thread alike. The settings are so too:
// changeConfig may rewrite them while a command is answered.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/unit/actions.h"
#include "sim/unit/firmware.h"
#include "sim/unit/packets.h"
#include "sim/unit/responder_seat.h"
#include "sim/unit/sent_stream.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_state.h"

namespace sim {

using SteadyClock = std::chrono::steady_clock;

// On a test's clock a stream's packet due within this lead goes out now: a
// test's clock jumps by a host's whole wait, and the packet is not read a
// wait late.
inline constexpr double kTestClockLead = 0.0005;

// One accepted connection of a unit; the simulator thread's alone.
struct UnitClient {
    int sock = -1;
    Bytes in;
    SteadyClock::time_point lastData{};
    size_t ordinal = 0;  // which accepted connection of the unit (its log)
    // A dropping unit's bytes that must still go, in order, before anything
    // else: the rest of a packet the socket took in part, then the packets
    // that are not data (replies wait their turn, they are never dropped).
    Bytes held;
};

struct SimulatedUnit {
    UnitConfig cfg;  // under mu_ (changeConfig, setRefuses)
    int listenSock = -1;
    uint16_t port = 0;
    std::vector<std::unique_ptr<UnitClient>> clients;
    std::vector<std::string> log;          // under mu_
    std::vector<std::vector<std::string>> connectionLogs;  // under mu_, one per accepted client
    // Its streams as sent (sentStreams), under mu_: the last one runs while
    // its running is set, the stream numbered sentOf (UnitState::streamsBegun);
    // sentTimes counts the send times they hold in all.
    std::deque<SentStream> sent;
    uint64_t sentOf = 0;
    size_t sentTimes = 0;
    SteadyClock::time_point downUntil{};   // while the listening socket is closed (a reset)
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
    std::deque<std::tuple<UnitClient*, std::string, bool>> held;
    // A reply held back until the next command (UnitConfig::answersLate).
    std::optional<std::pair<UnitClient*, Bytes>> lateReply;
    int commandsTaken = 0;  // by the simulator thread: commands it has had to answer
    bool stoppedAnswering = false;  // by the simulator thread: UnitConfig::stopsAnsweringAt was met
    // The command the unit works on (UnitConfig::worksOn), by the simulator
    // thread: its reply, due then on that client, and the commands it
    // answers only after it.
    struct Work {
        SteadyClock::time_point due;
        Bytes reply;
        UnitClient* client = nullptr;
        int unit = 0;  // the unit address the command is for
        std::deque<std::tuple<UnitClient*, std::string, bool>> after;
    };
    std::optional<Work> work;
    // When the next packet nobody asked for goes (UnitConfig::unaskedEveryMs),
    // and how many have gone.
    SteadyClock::time_point nextUnasked{};
    int32_t unaskedSent = 0;
};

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
    void follow(std::function<double()> clock) {
        std::lock_guard<std::mutex> l(mu_);
        clock_ = std::move(clock);
    }

private:
    std::mutex mu_;
    std::function<double()> clock_;
    SystemTimeSource host_;
};

}  // namespace sim
