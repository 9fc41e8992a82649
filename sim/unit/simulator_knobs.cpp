// The fault knobs and what a test does to a running unit: scripted replies,
// sends and closes on demand, a reset, a halted or planted stream, silence,
// freezing, refusals and settings changed on the fly. Each takes the lock or
// queues an operation for the simulator thread, and wakes it.
#include "sim/unit/simulator.h"

#include "sim/unit/simulated_unit.h"

namespace sim {

// Ends the stream without a wake, since there is nothing to send. streamsBegun stays as it is: on
// the next pass noteEnded finds streamSent 0 and the stream empty, and closes the running record.
// The -1 means no further block follows.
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
        // Packet times count from the first pass that finds the stream, so a packet with an offset
        // of 0.5 s is due half a second after that pass and not after this call.
        st.streamStart = -1;  // begins when the simulator next looks at it
        st.streamNextFrame = -1;
        st.streamCommand.clear();
        st.streamPace = 0;
        // noteEnded compares this number with the one its record was made for. Without the step,
        // the new packets would be booked under the stream they replace.
        ++st.streamsBegun;
        st.scanning = true;
    }
    wake();
}

void UnitSimulator::setValve(int unit, int scanner, int position) {
    std::lock_guard<std::mutex> l(mu_);
    units_.at(static_cast<size_t>(unit))->state.valve.at(static_cast<size_t>(scanner)) = position;
}

// The edit runs with mu_ held, so it must not call a method of the simulator that takes the lock.
// Firmware in place is then handed the edited settings.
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
    // Frames went on falling due while the unit was frozen; the wake lets a pass send them now.
    if (!frozen) wake();
}

// Arms one freeze, which takeDue disarms when it strikes. The pace matches within a thousandth:
// 99.95 passes for 100. A stream from startStream has pace 0 and so cannot match. The packets are
// counted within the current block.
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

void UnitSimulator::setRefuses(int unit, std::vector<std::string> refuses) {
    std::lock_guard<std::mutex> l(mu_);
    units_.at(static_cast<size_t>(unit))->cfg.refuses = std::move(refuses);
}

void UnitSimulator::scriptReply(int unit, std::vector<Action> actions) {
    std::lock_guard<std::mutex> l(mu_);
    units_.at(static_cast<size_t>(unit))->script.push_back(std::move(actions));
}

// Only queues the send, so the bytes may not have left when this returns. The lock is released
// before the wake, and operations are queued in the order of the calls.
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

}  // namespace sim
