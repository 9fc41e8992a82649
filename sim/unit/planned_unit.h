#pragma once
// A unit connection whose units answer each command as a test's plan says,
// for the tests that prove whose a reply is. Every reply says which command
// it answers (a value, a packet number, a stamp in its characters), and the
// peer keeps, for the test alone, a record of which command each thing it
// sent answers, in the order it sent them.
//
// One or two units sit behind the connection (the first is the connection's
// own: the commands that name no unit, and the unframed texts, are its). Each
// answers its own commands in order, as the plan says of each:
//   - Now: at once;
//   - Late: held until the next command of the connection comes, or until
//     the connection sends anything else, and sent ahead of it;
//   - Never: not at all;
//   - Work: after workMs of real time, during which the unit answers at once
//     a readiness probe of its own address ("busy", status 154, type 128), a
//     stop (AD0), an unframed text and the other unit's commands, and its
//     other commands after the work, in order, as their own plans say.
// A unit is the one its connection reaches by the units' one rule
// (unitcmd::UnitFor): a command naming no unit of the connection, 100
// included, is the first unit's.
// What a unit answers: LA4 a ready answer (type 8, "System 5206 ver 3.05"),
// AD2 and OD1 three data packets (code 250) and their end (102, 111), every other framed
// command a command complete with its code (common/unit_commands.h), an
// unframed text the reply the test gave it with the command's number in
// place of each '#'. The value of a command complete, and the packet number
// of a data packet, is the command's number (from 0, in the order the peer
// took them).
#include "sim/unit/packets.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class PlannedUnit {
public:
    enum class Answer { Now, Late, Never, Work };
    struct Step {
        Answer answer = Answer::Now;
        int workMs = 0;
        bool refuse = false;  // a framed command is refused (type 128, its code) rather than done
        // While at work on it (Work), the unit answers a readiness probe
        // "busy" with the error marker (128, type 128) rather than 154.
        bool busyAsError = false;
    };
    // How the unit answers a command, asked on the peer's thread as each one
    // comes (index: its number; text: as it came).
    using Planner = std::function<Step(std::size_t index, const std::string& text)>;
    // The unframed texts the units take, each with its reply ('#' stands for
    // a digit of the command's number, the last '#' for the units).
    using Unframed = std::map<std::string, std::string>;

    PlannedUnit(std::vector<int> units, Unframed unframed, Planner planner);
    ~PlannedUnit();
    PlannedUnit(const PlannedUnit&) = delete;
    PlannedUnit& operator=(const PlannedUnit&) = delete;

    uint16_t port() const { return port_; }

    // What the peer sent, in order: which command each answers, its bytes,
    // and when it went.
    struct Sent {
        std::size_t answers = 0;
        Bytes bytes;
        std::chrono::steady_clock::time_point at;
        // When its bytes had been handed to the connection (a busy PC may
        // keep the peer's thread between the two).
        std::chrono::steady_clock::time_point wentAt;
    };
    std::vector<Sent> record() const;
    // The commands taken, in order, and when each was taken.
    std::vector<std::string> received() const;
    std::vector<std::chrono::steady_clock::time_point> receivedAt() const;
    // Waits (at most ms of real time) until n commands have been taken.
    bool waitForReceived(std::size_t n, int ms) const;
    // Whether a unit still works on a command, or holds a late reply.
    bool busy() const;

    // The unit address a command is for: the one it names, else the first unit.
    int unitOf(const std::string& text) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Queued {
        std::size_t index;
        std::string text;
        bool framed;
        Step step;
    };
    struct Work {
        bool on = false;
        Clock::time_point due;
        std::size_t index = 0;
        std::vector<Bytes> reply;
        std::deque<Queued> after;
        bool busyAsError = false;
    };

    void run();
    void take(const std::string& text, bool framed);
    void answer(const Queued& q);
    void finishWork();
    std::vector<Bytes> replyTo(std::size_t index, const std::string& text, bool framed, bool refuse) const;
    void emit(std::size_t index, const Bytes& bytes);
    void send(std::size_t index, const Bytes& bytes);
    void readClient();

    std::vector<int> units_;
    Unframed unframed_;
    Planner planner_;
    int listen_ = -1;
    int client_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    bool stopping_ = false;  // under mu_

    Bytes in_;                                       // peer thread only
    std::map<int, Work> work_;                       // peer thread only
    std::vector<std::pair<std::size_t, Bytes>> late_;  // peer thread only

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<Sent> record_;
    std::vector<std::string> received_;
    std::vector<Clock::time_point> receivedAt_;
    bool busy_ = false;
};

}  // namespace sim
