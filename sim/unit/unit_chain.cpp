/*
 * Answers host commands for several unit models as if they were one. Answer takes the lock and
 * AnswerLocked picks the path: acquisitions run on the units with ports in the set, output
 * commands work on the chain's own buffers, and other commands go to a single unit. Replies are
 * whole packets joined end to end, which SplitPackets cuts apart again so that each unit's closing
 * reply gives way to one for the chain. Long or paced answers leave through the simulator, and the
 * returned bytes are then empty.
 */
#include "sim/unit/unit_chain.h"

#include <algorithm>
#include <cstdlib>
#include "platform/runtime/strings.h"
#include "sim/unit/words.h"

namespace sim {

namespace {

// The number a word starts with (0 without one).
long LeadingNumber(const std::string& w) { return std::strtol(w.c_str(), nullptr, 10); }

bool IsDone(const Bytes& p, uint8_t code) { return p.size() >= 2 && p[0] == code && p[1] == kTypeComplete; }

void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// A data packet out of turn (a pressure frame of the unit).
Bytes Stray(int address, int number) {
    DataHeader h;
    h.status = 250;
    h.type = kTypeData16;
    h.kind = 10;
    h.unitAddress = static_cast<uint16_t>(address);
    h.packetNumber = static_cast<uint16_t>(number);
    return MakeDataPacket(h, {32768, 32768});
}

}  // namespace

// Bytes 2 and 3 hold a packet's whole length, high byte first and head included: 1 and 8 make 264.
// A length below 4 could not even cover the head, and 0 would keep the loop in place, so either
// ends the split, as does a packet cut short; what follows is dropped.
std::vector<Bytes> SplitPackets(const Bytes& stream) {
    std::vector<Bytes> out;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        const std::size_t len = static_cast<std::size_t>(stream[at + 2]) << 8 | stream[at + 3];
        if (len < 4 || at + len > stream.size()) break;
        out.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + len));
        at += len;
    }
    return out;
}

// The units' clock: time read from the test's source, while what an
// acquisition spends is held back and passed once for all units.
class UnitChain::HeldTime : public UnitTimeSource {
public:
    // A null base means the host's own clock, which runs by itself, so Release then has nothing to
    // pass on.
    explicit HeldTime(UnitTimeSource* base) : base_(base) {}
    double now() override {
        if (start_) return *start_;
        return base_ ? base_->now() : host_.now();
    }
    // Keeps the longest time instead of the sum: units that spend 0.012 and 0.008 seconds move the
    // base by 0.012, once, at Release.
    void pass(double seconds) override { held_ = std::max(held_, seconds); }
    // The units of one acquisition start together, however long the
    // simulator takes to go through them while the test's clock moves.
    void Hold() { start_ = now(); }
    void Release() {
        start_.reset();
        if (base_ && held_ > 0) base_->pass(held_);
        held_ = 0;
    }

private:
    UnitTimeSource* base_;
    SystemTimeSource host_;
    double held_ = 0;
    std::optional<double> start_;
};

UnitChain::UnitChain(ChainConfig config) : cfg_(std::move(config)) {
    // At least one unit must exist, because units_[0] and addresses[0] are used without a check.
    if (cfg_.addresses.empty()) cfg_.addresses.push_back(111);
    time_ = std::make_unique<HeldTime>(cfg_.firmware.time);
    for (int address : cfg_.addresses) {
        FirmwareConfig f = cfg_.firmware;
        f.address = address;
        // The lead is added to an offset the common firmware settings may already hold, while the
        // two figures below replace theirs.
        if (const auto a = cfg_.clockAhead.find(address); a != cfg_.clockAhead.end()) f.clockOffsetSeconds += a->second;
        if (const auto r = cfg_.resyncCounters.find(address); r != cfg_.resyncCounters.end()) f.resyncCounters = r->second;
        if (const auto z = cfg_.zeroReadSeconds.find(address); z != cfg_.zeroReadSeconds.end()) f.zeroReadSeconds = z->second;
        // All units read the one held clock. time_ is declared before units_, so it is destroyed
        // after them and the pointer stays valid.
        f.time = time_.get();
        units_.push_back(std::make_unique<UnitFirmware>(f));
    }
    buffers_.resize(units_.size());
}

// Defined here because destroying time_ needs the complete HeldTime, which the header only
// declares.
UnitChain::~UnitChain() = default;

void UnitChain::InstallOn(UnitSimulator& sim, int unit) {
    // The simulated unit knows which addresses are its chain's, as the link does.
    const std::vector<int> sharing(cfg_.addresses.begin() + 1, cfg_.addresses.end());
    sim.changeConfig(unit, [&sharing](UnitConfig& c) { c.sharing = sharing; });
    sim_ = &sim;
    seat_.take(sim, unit, [this](const std::string& cmd) { return Answer(cmd); });
}

// Relies on units_ and addresses having the same order, as the constructor fills them. The chain
// keeps ownership of the unit returned.
UnitFirmware* UnitChain::Unit(int address) {
    for (std::size_t i = 0; i < units_.size(); ++i)
        if (cfg_.addresses[i] == address) return units_[i].get();
    return nullptr;
}

// Takes effect at the next AD0, which copies the figure to lateLeft_; late packets already due
// keep their count.
void UnitChain::SetLateAfterStop(int n) {
    std::lock_guard<std::mutex> l(mu_);
    cfg_.lateAfterStop = n;
}

std::size_t UnitChain::Buffered() const {
    std::lock_guard<std::mutex> l(mu_);
    std::size_t n = 0;
    for (const auto& b : buffers_) n += b.size();
    return n;
}

// A long answer goes out in pieces through the simulator.
Bytes UnitChain::Deliver(Bytes bytes) {
    if (!seat_.seated() || bytes.size() <= 65536) return bytes;
    const auto packets = SplitPackets(bytes);
    Bytes piece;
    for (const Bytes& p : packets) {
        // Sending before the packet is added keeps each piece within 65536 bytes. A packet's
        // 16-bit length cannot exceed 65535, so an empty piece has room for it. The clear makes
        // the moved-from piece empty for certain.
        if (piece.size() + p.size() > 65536) sim_->sendNow(seat_.unit(), std::move(piece)), piece.clear();
        Append(piece, p);
    }
    if (!piece.empty()) sim_->sendNow(seat_.unit(), std::move(piece));
    return Bytes();
}

// The units that take part in an acquisition of this set: those that have
// ports in it; without any, the connected unit alone.
std::vector<std::size_t> UnitChain::Taking(int set) const {
    // Holds indices into units_, not addresses: with units 111, 112 and 113 and ports in the first
    // and last, it is {0, 2}. A set outside 1 to 5 is not looked up and leaves the connected unit
    // to answer.
    std::vector<std::size_t> out;
    if (set >= 1 && set <= 5)
        for (std::size_t i = 0; i < units_.size(); ++i)
            if (!units_[i]->Set(set).ports.empty()) out.push_back(i);
    if (out.empty()) out.push_back(0);
    return out;
}

Bytes UnitChain::AcquirePaced(const std::string& cmd, int set) {
    const uint8_t code = CommandCode(cmd);
    std::vector<TimedPacket> all;
    time_->Hold();
    for (std::size_t i : Taking(set)) {
        auto acquired = units_[i]->Acquisition(cmd);
        if (!acquired) continue;
        auto& packets = acquired->packets;
        // One unit's refusal stands for the whole chain, and packets gathered from earlier units
        // are dropped. The clock must be released on this way out too, or it would stay frozen.
        if (packets.size() == 1 && packets[0].bytes.size() >= 2 && packets[0].bytes[1] == kTypeRefused) {
            time_->Release();
            return packets[0].bytes;
        }
        if (!packets.empty() && IsDone(packets.back().bytes, code)) packets.pop_back();
        all.insert(all.end(), std::make_move_iterator(packets.begin()), std::make_move_iterator(packets.end()));
    }
    time_->Release();
    // Stable, so that packets of equal time stay in unit order and a unit's own packets keep their
    // sequence.
    std::stable_sort(all.begin(), all.end(), [](const TimedPacket& a, const TimedPacket& b) { return a.at < b.at; });
    // The close takes the time of the last packet, so that it ends the stream without an added
    // wait; with no packets it goes at 0.
    all.push_back({all.empty() ? 0.0 : all.back().at, CompletionReply(code)});
    sim_->startStream(seat_.unit(), std::move(all));
    return Bytes();
}

Bytes UnitChain::Acquire(const std::string& word, const std::string& cmd, int set) {
    if (word == "AD2" && cfg_.pacedAd2 && seat_.seated()) return AcquirePaced(cmd, set);
    const uint8_t code = CommandCode(cmd);
    Bytes out;
    time_->Hold();
    // For AD1 a unit's own answer is just its acknowledgement; the packets are fetched from it
    // below with OD1. A refusal returns at once, but units handled before it have already had
    // their chain buffers replaced.
    for (std::size_t i : Taking(set)) {
        const auto answer = units_[i]->Answer(cmd);
        if (!answer) continue;
        auto packets = SplitPackets(*answer);
        if (packets.size() == 1 && packets[0].size() >= 2 && packets[0][1] == kTypeRefused) {
            time_->Release();
            return packets[0];
        }
        if (word == "AD2") {
            if (!packets.empty() && IsDone(packets.back(), code)) packets.pop_back();
            for (const Bytes& p : packets) Append(out, p);
        } else {
            // AD1: the unit's buffer moves to the chain's, without its close.
            const auto held = units_[i]->Answer("OD1");
            auto buffered = held ? SplitPackets(*held) : std::vector<Bytes>();
            if (!buffered.empty() && IsDone(buffered.back(), 111)) buffered.pop_back();
            // Replaces what an earlier AD1 left for this unit. Buffers of units that take no part
            // keep their packets.
            buffers_[i].assign(std::make_move_iterator(buffered.begin()), std::make_move_iterator(buffered.end()));
        }
    }
    time_->Release();
    if (word == "AD1")
        for (int k = 0; k < cfg_.strayBeforeAd1; ++k) Append(out, Stray(cfg_.addresses[0], k + 1));
    Append(out, CompletionReply(code));
    return out;
}

Bytes UnitChain::Output(long count) {
    Bytes out;
    if (count <= 0) {
        for (auto& b : buffers_) {
            for (const Bytes& p : b) Append(out, p);
            b.clear();
        }
    } else {
        // The turn survives between calls in nextUnit_, and empty buffers are passed over. With
        // a1, a2 in the first buffer and b1 in the second, a count of 3 gives a1, b1, a2; a fourth
        // finds every buffer empty and stops early.
        for (long k = 0; k < count; ++k) {
            std::size_t tried = 0;
            while (tried < buffers_.size() && buffers_[nextUnit_ % buffers_.size()].empty()) {
                nextUnit_ = (nextUnit_ + 1) % buffers_.size();
                ++tried;
            }
            if (tried == buffers_.size()) break;
            auto& b = buffers_[nextUnit_ % buffers_.size()];
            Append(out, b.front());
            b.pop_front();
            nextUnit_ = (nextUnit_ + 1) % buffers_.size();
        }
    }
    Append(out, CompletionReply(111));
    return out;
}

std::optional<Bytes> UnitChain::Answer(const std::string& cmd) {
    const auto w = SplitWords(cmd, kCommandSeparators);
    if (w.empty()) return std::nullopt;
    const std::string word = rt::AsciiUpper(w[0]);
    // Held for the whole command, as AnswerLocked needs: it changes the buffers, the turn and the
    // late count.
    std::lock_guard<std::mutex> l(mu_);
    auto answer = AnswerLocked(w, word, cmd);
    // Packets still in flight after a stop reach the host ahead of the
    // answer to the next command.
    if (lateLeft_ > 0 && word != "AD0" && answer) {
        Bytes late;
        for (int k = 0; k < lateLeft_; ++k) Append(late, Stray(cfg_.addresses[0], k + 1));
        lateLeft_ = 0;
        // A streamed answer is already queued behind this direct reply.
        Append(late, *answer);
        return late;
    }
    return answer;
}

std::optional<Bytes> UnitChain::AnswerLocked(const std::vector<std::string>& w, const std::string& word,
                                             const std::string& cmd) {
    if (word == "AD1" || word == "AD2") {
        // Without a number the set is 0, which Taking gives to the connected unit.
        const int set = w.size() > 1 ? static_cast<int>(LeadingNumber(w[1])) : 0;
        return Deliver(Acquire(word, cmd, set));
    }
    if (word == "OD1") return Deliver(Output(w.size() > 1 ? LeadingNumber(w[1]) : 0));
    if (word == "OD0") {
        // The units are told as well, so that neither their own buffers nor the chain's keep
        // packets; the turn goes back to the first unit.
        for (auto& u : units_) u->Answer(cmd);
        for (auto& b : buffers_) b.clear();
        nextUnit_ = 0;
        return CompletionReply(110);
    }
    if (word == "AD0") {
        lateLeft_ = cfg_.lateAfterStop;
        Bytes out = CompletionReply(100);
        for (int k = 0; k < cfg_.behindStop; ++k) Append(out, Stray(cfg_.addresses[0], k + 1));
        return out;
    }
    if (word == "OD9") {
        std::optional<Bytes> first;
        for (auto& u : units_) {
            auto a = u->Answer(cmd);
            // Every unit gets the command, but the host sees one reply, the first that any unit
            // gives.
            if (!first) first = std::move(a);
        }
        return first;
    }
    // A command that names a unit goes to it; the rest (and the all-units
    // address) to the connected unit.
    if (w.size() > 1)
        if (UnitFirmware* u = Unit(static_cast<int>(LeadingNumber(w[1])))) return u->Answer(cmd);
    // "LA4 112;" has gone to unit 112 by now if the chain has one; 100 or an unknown address such
    // as 114 ends here.
    return units_[0]->Answer(cmd);
}

}  // namespace sim
