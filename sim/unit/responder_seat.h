#pragma once
// What answers for a unit besides its built-in command set: the responders,
// and the seat an object keeps while its responder answers for a unit. Below
// the models that answer so (the firmware model) and the simulator that
// calls them; the seat's calls are the simulator's own, defined with it and
// reached here through a declared UnitSimulator.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/packets.h"

namespace sim {

class UnitSimulator;

using Responder = std::function<std::optional<Bytes>(const std::string& cmd)>;
// Answers a discovery query with raw datagram texts; nullopt: the normal replies.
using DiscoveryResponder = std::function<std::optional<std::vector<std::string>>(const std::string& query)>;

// Kept by an object that answers for a unit through a responder calling
// back into it (the firmware model, a chain of units, a loader), as its last
// member: when the seat goes, the responder comes off the unit and a call of
// it still running on the simulator thread is waited for, so that the object
// may go while the simulator runs. A simulator that goes first empties it.
class ResponderSeat {
public:
    ResponderSeat() = default;
    ~ResponderSeat() { leave(); }
    ResponderSeat(const ResponderSeat&) = delete;
    ResponderSeat& operator=(const ResponderSeat&) = delete;
    void take(UnitSimulator& sim, int unit, Responder r);
    void leave();
    // Whether it sits at a unit now; read from the responder itself, on the
    // simulator thread.
    bool seated() const { return sim_ != nullptr; }
    // Sends the bytes at once to every client of the unit where it sits
    // (UnitSimulator::sendNow); nothing when it sits nowhere.
    void send(Bytes bytes) const;
    // Where the responder is installed (nullptr: nowhere); read from the
    // responder itself, on the simulator thread.
    UnitSimulator* sim() const { return sim_; }
    int unit() const { return unit_; }

private:
    friend class UnitSimulator;
    UnitSimulator* sim_ = nullptr;
    int unit_ = 0;
};

}  // namespace sim
