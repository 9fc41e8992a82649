/*
 * Plays the units on a model clock and keeps what they send, in order. Take first runs the clock
 * forward, then either answers a command on the spot or gives it to its unit, where it waits while
 * the unit works. Turn starts a command, Done makes its answer, and Deliver sends that on through
 * Emit or holds it in onTheWay_ until the next Flush. AdvanceTo fires finished work and stream
 * packets one at a time, in the order they fall due. All of them stamp times from now_, which
 * never goes back.
 */
#include "sim/unit/order_units.h"

#include "common/unit_commands.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// The slot is the distance from the start of kStreams, so kind must point into that table and not
// be null.
std::size_t StreamSlot(const unitcmd::StreamKind* kind) {
    return static_cast<std::size_t>(kind - unitcmd::kStreams.data());
}

}  // namespace

OrderUnits::OrderUnits(std::vector<int> units, std::map<std::string, std::string> unframed)
    : addresses_(std::move(units)), unframed_(std::move(unframed)) {
    // With one spare place, the first unit UnitNamed adds later does not move the others.
    units_.reserve(addresses_.size() + 1);  // and the system processor
    for (int a : addresses_) UnitNamed(a);
}

// Finds the unit or adds an idle one. The reference holds until a later call makes units_ grow
// past its capacity.
OrderUnits::Unit& OrderUnits::UnitNamed(int address) {
    for (Unit& u : units_)
        if (u.address == address) return u;
    units_.push_back(Unit{});
    units_.back().address = address;
    return units_.back();
}

int OrderUnits::UnitOf(const std::string& text, bool framed) const {
    // With one address every command goes to it, whatever unit the text names. The list must not
    // be empty.
    if (!framed || addresses_.size() == 1) return addresses_.front();
    return unitcmd::UnitFor(text, addresses_);
}

bool OrderUnits::AtOnce(const std::string& text, bool framed) {
    if (!framed) return true;
    const std::string_view word = unitcmd::FirstWord(text);
    return word == "LA4" || word == "AD0";
}

bool OrderUnits::AtWork(int unit) const {
    for (const Unit& u : units_)
        if (u.address == unit) return u.working;
    return false;
}

// Waiting commands need no check, since they exist only behind a working unit, which NextDue
// reports. A NoEnd stream is not paced and so counts as quiet.
bool OrderUnits::Quiet() const { return onTheWay_.empty() && !NextDue(); }

Bytes OrderUnits::Data(const Unit& u, std::size_t index, int count) const {
    DataHeader h;
    h.status = unitcmd::kDataCode;
    h.type = kTypeDataNone;
    // Command 3 gives its packets the numbers 24 and 25, and dividing by 8 leads back to 3. The 16
    // bits wrap from index 8192 on.
    h.packetNumber = static_cast<uint16_t>(index * 8 + static_cast<std::size_t>(count));
    h.unitAddress = static_cast<uint16_t>(u.address);
    return MakeDataPacket(h, {});
}

void OrderUnits::Take(std::size_t index, const std::string& text, bool framed, const Plan& plan, uint32_t now) {
    // Work due exactly at now ends first: a unit due at 500 is idle again for a command taken at
    // 500.
    AdvanceTo(now);
    // What is on the way goes ahead of whatever this command brings.
    Flush();
    Unit& u = UnitNamed(UnitOf(text, framed));
    const auto value = static_cast<int32_t>(index);
    if (AtOnce(text, framed)) {
        if (!framed) {
            const auto reply = unframed_.find(text);
            // A text without a planned reply is taken in silence.
            if (reply == unframed_.end()) return;
            const std::string r = WithIndex(reply->second, index);
            Deliver(plan.fate, index, {Bytes(r.begin(), r.end())}, true);
            return;
        }
        if (unitcmd::FirstWord(text) == "LA4") {
            const uint8_t busyFirst = plan.busyAsError ? unitcmd::kTypeRefused : unitcmd::kStatusReady;
            Deliver(plan.fate, index,
                    {u.working ? MakeTextReply(kTypeRefused, value, "Busy", busyFirst)
                               : MakeTextReply(kTypeValueText, value, "System 5206 ver 3.05", unitcmd::kStatusReady)});
            return;
        }
        // AD0 ends the scan that runs as it is taken, its answer lost or not.
        u.streams[StreamSlot(unitcmd::StreamStoppedBy(text))].on = false;
        // Only the running scan is switched off. An AD2 still waiting behind the unit's work
        // starts when its turn comes.
        Deliver(plan.fate, index, {CompletionReply(unitcmd::kStopCode, value)});
        return;
    }
    const Pending p{index, text, plan};
    if (u.working)
        u.waiting.push_back(p);
    else
        Turn(u, p);
}

void OrderUnits::Turn(Unit& u, const Pending& p) {
    if (p.plan.fate == Fate::Work) {
        u.working = true;
        // Work of 200 ms begun at 1000 is due at 1200. AdvanceTo then calls Done with Fate::Now,
        // so the answer itself is neither late nor lost.
        u.due = now_ + p.plan.workMs;
        u.current = p;
        return;
    }
    Done(u, p, p.plan.fate);
}

void OrderUnits::Done(Unit& u, const Pending& p, Fate fate) {
    const auto value = static_cast<int32_t>(p.index);
    const uint8_t code = unitcmd::ReplyCode(p.text);
    // Refusal comes before any stream is touched, so a refused OD0 or AD2 leaves a running stream
    // alone.
    if (fate == Fate::Refused) {
        Emit(p.index, MakeTextReply(kTypeRefused, value, "Refused", code), false);
        return;
    }
    // OD0 ends the output that runs as its turn comes, its answer lost or not.
    if (const unitcmd::StreamKind* stops = unitcmd::StreamStoppedBy(p.text)) u.streams[StreamSlot(stops)].on = false;
    const unitcmd::StreamKind* kind = unitcmd::StreamStartedBy(p.text);
    if (kind == nullptr) {
        Deliver(fate, p.index, {CompletionReply(code, value)});
        return;
    }
    if (fate == Fate::Lost) return;
    Stream& s = u.streams[StreamSlot(kind)];
    // Each kind has one slot per unit, so this drops the rest of an earlier stream.
    s = Stream{};
    s.index = p.index;
    switch (fate) {
    case Fate::Slow:
        s.on = true;
        s.paced = true;
        // A start at 1000 sends data at 1150 and 1300 and the end at 1450.
        s.next = now_ + kStreamPaceMs;
        return;
    case Fate::NoEnd:
        // On but not paced: NextDue and AdvanceTo pass over it, so nothing more follows.
        s.on = true;
        s.data = 2;
        Deliver(Fate::Now, p.index, {Data(u, p.index, 0), Data(u, p.index, 1)});
        return;
    default:
        Deliver(fate, p.index, {Data(u, p.index, 0), Data(u, p.index, 1), CompletionReply(kind->endCode, value)});
        return;
    }
}

void OrderUnits::Deliver(Fate fate, std::size_t index, std::vector<Bytes> things, bool unframed) {
    if (fate == Fate::Lost) return;
    for (Bytes& b : things) {
        if (fate == Fate::Late)
            onTheWay_.push_back(Thing{std::move(b), unframed, index, 0});
        else
            Emit(index, std::move(b), unframed);
    }
}

void OrderUnits::Emit(std::size_t index, Bytes bytes, bool unframed) {
    // The connection keeps the order the units sent in: what was on the way goes first.
    Flush();
    sent_.push_back(Thing{std::move(bytes), unframed, index, now_});
}

void OrderUnits::Flush() {
    // The list is emptied before the loop. Each thing gets the time it leaves, not the time it was
    // answered.
    for (Thing& t : std::exchange(onTheWay_, {})) {
        t.at = now_;
        sent_.push_back(std::move(t));
    }
}

std::optional<uint32_t> OrderUnits::NextDue() const {
    std::optional<uint32_t> due;
    const auto note = [&due](uint32_t t) { due = due ? std::min(*due, t) : t; };
    for (const Unit& u : units_) {
        if (u.working) note(u.due);
        for (const Stream& s : u.streams)
            if (s.on && s.paced) note(s.next);
    }
    return due;
}

// Handles one event per pass and then asks NextDue again, because Done and Turn can start work or
// a stream that falls due before the others. On a tie the earlier unit in units_ goes first, its
// work before its streams.
void OrderUnits::AdvanceTo(uint32_t now) {
    for (;;) {
        const std::optional<uint32_t> due = NextDue();
        if (!due || *due > now) break;
        now_ = std::max(now_, *due);
        bool done = false;
        for (Unit& u : units_) {
            if (u.working && u.due <= now_) {
                u.working = false;
                Done(u, u.current, Fate::Now);
                // Commands are answered until one needs work: of Now, Work, Now, the first is
                // answered, the second occupies the unit and the third waits on.
                while (!u.working && !u.waiting.empty()) {
                    // A copy, since the erase destroys the element.
                    const Pending p = u.waiting.front();
                    u.waiting.erase(u.waiting.begin());
                    Turn(u, p);
                }
                done = true;
                break;
            }
            for (Stream& s : u.streams) {
                if (!s.on || !s.paced || s.next > now_) continue;
                if (s.data < 2) {
                    Emit(s.index, Data(u, s.index, s.data), false);
                    ++s.data;
                    s.next += kStreamPaceMs;
                } else {
                    // The stream's place in the unit's array is its place in kStreams, which gives
                    // the end code.
                    const unitcmd::StreamKind& kind = unitcmd::kStreams[static_cast<std::size_t>(&s - u.streams.data())];
                    Emit(s.index, CompletionReply(kind.endCode, static_cast<int32_t>(s.index)), false);
                    s.on = false;
                }
                done = true;
                break;
            }
            if (done) break;
        }
    }
    now_ = std::max(now_, now);
}

}  // namespace sim
