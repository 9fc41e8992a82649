#pragma once
// What answers for a unit besides its built-in command set: the responders,
// and the seat an object keeps while its responder answers for a unit. Below
// the models that answer so (the firmware model) and the simulator that
// calls them: the seat reaches its host only through ResponderHost, which
// the simulator implements.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/packets.h"

namespace sim {

using Responder = std::function<std::optional<Bytes>(const std::string& cmd)>;
// Answers a discovery query with raw datagram texts; nullopt: the normal replies.
using DiscoveryResponder = std::function<std::optional<std::vector<std::string>>(const std::string& query)>;

class ResponderSeat;

// Where a seat puts its responder: the units that answer through it.
class ResponderHost {
public:
    // Puts the responder on the unit for the seat, in place of any other.
    virtual void seatResponder(ResponderSeat& seat, int unit, Responder r) = 0;
    // Takes the seat's responder off the unit, unless another has replaced
    // it, and returns once no responder taken off is running any more.
    virtual void unseatResponder(ResponderSeat& seat, int unit) = 0;
    // Sends the bytes at once to every client of the unit.
    virtual void sendFromSeat(int unit, Bytes bytes) = 0;

protected:
    ~ResponderHost() = default;
    // A host that goes before its seats empties each of them, with whatever
    // lock guards its seats held.
    static void Vacate(ResponderSeat& seat);
};

// Kept by an object that answers for a unit through a responder calling
// back into it (the firmware model, a chain of units, a loader), as its last
// member: when the seat goes, the responder comes off the unit and a call of
// it still running on the host's thread is waited for, so that the object
// may go while the host runs. A host that goes first empties it.
class ResponderSeat {
public:
    ResponderSeat() = default;
    ~ResponderSeat() { leave(); }
    ResponderSeat(const ResponderSeat&) = delete;
    ResponderSeat& operator=(const ResponderSeat&) = delete;
    void take(ResponderHost& host, int unit, Responder r) {
        leave();
        host_ = &host;
        unit_ = unit;
        host.seatResponder(*this, unit, std::move(r));
    }
    void leave() {
        if (!host_) return;
        host_->unseatResponder(*this, unit_);
        host_ = nullptr;
    }
    // Whether it sits at a unit now; read from the responder itself, on the
    // host's thread.
    bool seated() const { return host_ != nullptr; }
    // Sends the bytes at once to every client of the unit where it sits;
    // nothing when it sits nowhere.
    void send(Bytes bytes) const {
        if (host_) host_->sendFromSeat(unit_, std::move(bytes));
    }
    int unit() const { return unit_; }

private:
    friend class ResponderHost;
    ResponderHost* host_ = nullptr;
    int unit_ = 0;
};

inline void ResponderHost::Vacate(ResponderSeat& seat) { seat.host_ = nullptr; }

}  // namespace sim
