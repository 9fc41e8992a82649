// The stream sender and its record: each pass sends what of every unit's
// running stream is due on the pacing clock (at most a bounded batch), goes
// on with an endless stream's next block, freezes a unit where a test asked,
// and notes when each data frame left against its schedule (sentStreams),
// with a line for a stream that fell behind.
#include "sim/unit/simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/unit/firmware.h"
#include "sim/unit/simulated_unit.h"

namespace sim {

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

namespace {

// Packets of a running stream sent in one pass at most, so that a late
// thread catches up in bounded batches.
constexpr size_t kMaxStreamBatch = 256;

// A stream ended or cut off: nothing more of it goes.
void EndStream(UnitState& st) {
    st.stream.clear();
    st.streamSent = 0;
    st.scanning = false;
}

// An endless stream goes on with its next block, timed from where the last
// one ended.
void NextBlock(UnitState& st) {
    if (st.streamSent < st.stream.size() || st.streamNextFrame < 0 || !st.firmware) return;
    auto next = st.firmware->Acquisition(st.streamCommand, st.streamNextFrame);
    if (!next || next->packets.empty()) return;
    st.streamStart += st.stream.back().at;
    st.stream = std::move(next->packets);
    st.streamSent = 0;
    st.streamNextFrame = next->more ? st.streamNextFrame + UnitFirmware::kBlockFrames : -1;
}

}  // namespace

struct UnitSimulator::Batch {
    Bytes bytes;
    BatchFrames frames;
    uint64_t stream = 0;
    std::string command;
    double pace = 0;
    double begun = 0;
    bool drop = false;
};

void UnitSimulator::sendStreams() {
    std::vector<std::string> lines;
    for (auto& up : units_) {
        Unit& u = *up;
        Batch batch;
        {
            std::lock_guard<std::mutex> l(mu_);
            takeDue(u, batch, lines);
        }
        if (batch.bytes.empty()) continue;
        for (auto& c : u.clients)
            doActions(u, *c, {batch.drop ? Action::sendOrDrop(batch.bytes) : Action::send(batch.bytes)});
        std::lock_guard<std::mutex> l(mu_);
        noteSent(u, batch.stream, batch.command, batch.pace, batch.frames, batch.begun, seconds(), lines);
    }
    if (!lines.empty()) writeLog(lines);
}

// Takes into the batch the packets of the unit's stream that are due; with mu_ held.
void UnitSimulator::takeDue(Unit& u, Batch& batch, std::vector<std::string>& lines) {
    // One that AD0 stopped, another replaced, or a halt cut short.
    noteEnded(u, lines);
    // A frozen unit's frames fall due and go out once it thaws.
    if (u.frozen) return;
    batch.drop = u.cfg.dropUnreadData;
    const double now = seconds();
    UnitState& st = u.state;
    if (st.streamSent >= st.stream.size()) return;
    if (u.clients.empty()) {
        // Nobody to send to: the unit stops its scan.
        EndStream(st);
        st.streamNextFrame = -1;
        noteEnded(u, lines);
        return;
    }
    batch.stream = st.streamsBegun;
    batch.command = st.streamCommand;
    batch.pace = st.streamPace;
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
        batch.bytes.insert(batch.bytes.end(), p.bytes.begin(), p.bytes.end());
        ++st.streamSent;
        if (p.bytes[0] == 250) {
            ++st.framesSent;
            ++batch.frames.count;
            batch.frames.due.push_back(due);
        }
        if (p.bytes[0] == 251) ++st.otherSent;
    }
    NextBlock(st);
    if (st.streamSent >= st.stream.size()) EndStream(st);
    // The send begins no earlier than this, and ends no later than
    // the read after it: a sender held up on either side of its
    // write only widens the interval.
    if (!batch.bytes.empty()) batch.begun = seconds();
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

}  // namespace sim
