// The responders: a test's or a model's answer for a unit, taken before the
// built-in command set, and the host's side of the seat (responder_seat.h)
// through which an object puts its responder on a unit and takes it off
// again, waiting for a call still running on the simulator thread.
#include "sim/unit/simulator.h"

#include <algorithm>
#include <thread>

#include "sim/unit/simulated_unit.h"

namespace sim {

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

void UnitSimulator::seatResponder(ResponderSeat& seat, int unit, Responder r) {
    std::lock_guard<std::mutex> l(mu_);
    Unit& u = *units_.at(static_cast<size_t>(unit));
    u.responder = std::move(r);
    u.seat = &seat;
    seats_.push_back(&seat);
}

void UnitSimulator::unseatResponder(ResponderSeat& seat, int unit) {
    std::unique_lock<std::mutex> l(mu_);
    std::erase(seats_, &seat);
    Unit& u = *units_.at(static_cast<size_t>(unit));
    if (u.seat == &seat) {
        u.responder = nullptr;
        u.seat = nullptr;
    }
    // Its responder may have been replaced since, but still be running.
    awaitResponders(l);
}

void UnitSimulator::sendFromSeat(int unit, Bytes bytes) { sendNow(unit, std::move(bytes)); }

}  // namespace sim
