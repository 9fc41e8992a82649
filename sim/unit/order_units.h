#pragma once
// The units behind one connection (its own, a unit sharing it, the system
// processor at 100) as a test of the link's order of replies plans them, on
// a model clock: no thread, socket or real time. The test says when each
// command goes and how the units answer it; the units say what they sent,
// in order and when, and, for the test alone, which command each thing
// answers.
//
// The units take the commands in the order they go. A queued command (every
// framed one but LA4 and AD0) is answered when its unit's earlier queued
// ones are done; an at-once one (LA4, AD0, the unframed texts) the moment it
// is taken, even while its unit works. A unit at work answers its own LA4
// "busy". A stream start (AD2, OD1), when its turn comes, ends the unit's
// earlier stream of its kind and runs beside the commands after it; AD0
// ends the AD2 that runs when it is taken, OD0 the OD1 that runs when its
// turn comes (its answer lost or not).
//
// What a unit answers: LA4 "ready" (type 8, status 154) or "busy" (type
// 128, status 154 or the error marker 128); AD2 and OD1 data packets (250)
// and their end (102, 111); every other framed command a command complete
// with its code (common/unit_commands.h), or a refusal (type 128, its code);
// an unframed text the reply the test gave it, each '#' a digit of the
// command's index. A packet's value (bytes 4 to 7), and a data packet's
// number (its index times 8 and its count), carry the command's index.
#include "sim/unit/packets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class OrderUnits {
public:
    enum class Fate : uint8_t {
        Now,      // answered when its turn comes (a stream: two data packets and its end at once)
        Late,     // answered, but what it sends stays on the way until the units send or take anything
        Lost,     // never answered (a stream start: the stream never starts)
        Refused,  // a framed queued command refused when its turn comes
        Work,     // a queued command: the unit works workMs on it, then answers
        Slow,     // a stream: one packet every kStreamPaceMs, two data packets then its end
        NoEnd,    // a stream: two data packets at once, then nothing while it runs
    };
    struct Plan {
        Fate fate = Fate::Now;
        uint32_t workMs = 0;
        // LA4 answered while its unit works: the error marker (128) rather than 154.
        bool busyAsError = false;
    };
    struct Thing {
        Bytes bytes;
        bool unframed = false;
        std::size_t answers = 0;  // the index of the command it answers
        uint32_t at = 0;          // the model time it went
    };
    static constexpr uint32_t kStreamPaceMs = 150;

    // units: the connection's own first; unframed: each unframed text the
    // units take, and its reply.
    OrderUnits(std::vector<int> units, std::map<std::string, std::string> unframed);

    // The units take the command of that index at model time now (never
    // before a time given earlier); what comes due before now comes first.
    void Take(std::size_t index, const std::string& text, bool framed, const Plan& plan, uint32_t now);
    // Everything due up to now is sent.
    void AdvanceTo(uint32_t now);
    // When the units next send of their own accord (work done, a slow
    // stream's packet), if they will.
    std::optional<uint32_t> NextDue() const;
    // Everything sent, in order.
    const std::vector<Thing>& Sent() const { return sent_; }
    // Whether the unit works on a queued command.
    bool AtWork(int unit) const;
    // Nothing on the way, no unit at work, no stream that will send more.
    bool Quiet() const;
    // The unit a command is for.
    int UnitOf(const std::string& text, bool framed) const;
    // Whether the command is answered the moment it is taken.
    static bool AtOnce(const std::string& text, bool framed);

private:
    struct Pending {
        std::size_t index = 0;
        std::string text;
        Plan plan;
    };
    struct Stream {
        bool on = false;
        bool paced = false;
        std::size_t index = 0;
        int data = 0;
        uint32_t next = 0;
    };
    struct Unit {
        int address = 0;
        bool working = false;
        uint32_t due = 0;
        Pending current;
        std::vector<Pending> waiting;
        std::array<Stream, 2> streams{};  // by kind, as unitcmd::kStreams
    };

    Unit& UnitNamed(int address);
    void Turn(Unit& u, const Pending& p);
    void Done(Unit& u, const Pending& p, Fate fate);
    void Deliver(Fate fate, std::size_t index, std::vector<Bytes> things, bool unframed = false);
    void Emit(std::size_t index, Bytes bytes, bool unframed);
    void Flush();
    Bytes Data(const Unit& u, std::size_t index, int count) const;

    std::vector<int> addresses_;
    std::map<std::string, std::string> unframed_;
    std::vector<Unit> units_;
    std::vector<Thing> onTheWay_;
    std::vector<Thing> sent_;
    uint32_t now_ = 0;
};

}  // namespace sim
