#pragma once
// What the throughput tests read back from a final test's text, and the
// software-trigger steps they judge it by.
#include "platform/runtime/cnumbers.h"
#include "sim/unit/simulator.h"
#include "trelwin/link/arrivals.h"
#include "trelwin/production/throughput.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace trelwin {

inline void PrintTo(StepVerdict v, std::ostream* os) {
    *os << (v == StepVerdict::Passed ? "passed" : v == StepVerdict::Failed ? "failed" : "not judged");
}

// The " data rate = " lines, each from its rate to its line end, in order.
inline std::vector<std::string> RateLines(const std::string& text) {
    std::vector<std::string> out;
    const std::string key = " data rate = ";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t from = at + key.size();
        out.push_back(text.substr(from, text.find("\r\n", from) - from));
    }
    return out;
}

// The rates of the " data rate = " lines, in order.
inline std::vector<double> Rates(const std::string& text) {
    std::vector<double> out;
    for (const std::string& line : RateLines(text)) out.push_back(rt::CStrtod(line.c_str(), nullptr));
    return out;
}

// The pace each software-trigger step's SD2 asks of a unit (650 Hz: the
// fastest it reads 32 ports), and the rate the step must be above.
inline const std::vector<double> kStepPace = {10, 20, 50, 100, 200, 500, 1000, 1250, 1000};
inline const std::vector<double> kStepLimit = {9.95, 19.85, 49.75, 99.5, 199.0, 498.0, 995.0, 647.0, 995.0};

// What the simulated unit truly delivered in a stream between a step's two
// counted frames: the rates its sends of the two allow, each send known to
// lie between the clock read before its write and the one after (the
// slowest: the start frame's send at its earliest, the end frame's at its
// latest), and the rate between their middles (`sent` false where it sent
// too few); and the most its sender fell behind its schedule.
struct DeliveredStep {
    bool sent = false;
    double slowest = 0, fastest = 0, rate = 0;
    double mostBehind = 0;
    double frames = 0;  // between the two counted frames
    // Each counted frame's write: begun after, returned by.
    double startBegun = 0, startSent = 0, endBegun = 0, endSent = 0;
    // Whether the sends' whole interval of rates lies above the bound, or
    // none of it does: where neither, they do not say which side the unit
    // was on.
    bool Above(double limit) const { return sent && slowest > limit; }
    bool NotAbove(double limit) const { return sent && !(fastest > limit); }
};

// When a step's two counted frames reached the PC's socket, as the test
// knows it apart from the check, whose figures are on trial: each no earlier
// than its write began, nor than the last look of a watch of the test's own
// that had not yet seen it, and no later than that watch's first look that
// had. Where the PC's network stack passes a frame on at once, as an idle
// PC's does, it comes by the time its write returns; a busy one may hold it
// a while after (its send queue waiting for the stack to run or to
// acknowledge), which only the watch tells. From that, the longest and
// shortest time between the two, the slowest and fastest rates, and what
// the check must make of them.
struct CameBetween {
    bool known = false;
    double frames = 0;
    double longest = 0, shortest = 0;
    double slowest = 0, fastest = 0;
    // How long after its write had returned the watch last saw either frame
    // still missing (0: never).
    double heldAfterSent = 0;
    // Whether every rate they allow lies above the bound, or none does.
    bool Above(double limit) const { return known && slowest > limit; }
    bool NotAbove(double limit) const { return known && !(fastest > limit); }
    // Whether every rate still does so with each frame timed `width` seconds
    // off either way, as the check's notes of it may be
    // (ThroughputStep::arrivalWidth): the step must pass, or must fail. A
    // rate held in single precision is some ten millionths off; a millionth
    // of room keeps that out of it.
    bool MustPass(double limit, double width) const {
        return known && frames / (longest + 2 * width) > limit * (1 + 1e-6);
    }
    bool MustFail(double limit, double width) const {
        const double least = shortest - 2 * width;
        return known && least > 0 && frames / least <= limit * (1 - 1e-6);
    }
};
inline CameBetween Came(const DeliveredStep& sent, const ArrivalSpan& start, const ArrivalSpan& end) {
    CameBetween c;
    if (!sent.sent) return c;
    c.known = true;
    c.frames = sent.frames;
    const double startEarliest = std::max(sent.startBegun, start.after);
    const double endEarliest = std::max(sent.endBegun, end.after);
    c.longest = end.by - startEarliest;
    c.shortest = endEarliest - start.by;
    c.slowest = c.longest > 0 ? c.frames / c.longest : 0;
    c.fastest = c.shortest > 0 ? c.frames / c.shortest : std::numeric_limits<double>::infinity();
    c.heldAfterSent = std::max({0.0, start.after - sent.startSent, end.after - sent.endSent});
    return c;
}

inline DeliveredStep DeliveredBy(const sim::SentStream& stream, int startCount, int endCount) {
    DeliveredStep d;
    d.mostBehind = stream.mostBehind;
    const auto first = static_cast<std::size_t>(startCount), last = static_cast<std::size_t>(endCount);
    if (first < 1 || last <= first || stream.frameSent.size() < last || stream.frameSendBegun.size() < last) return d;
    const double s0 = stream.frameSendBegun[first - 1], s1 = stream.frameSent[first - 1];
    const double e0 = stream.frameSendBegun[last - 1], e1 = stream.frameSent[last - 1];
    if (!(e1 > s0)) return d;
    d.sent = true;
    d.startBegun = s0;
    d.startSent = s1;
    d.endBegun = e0;
    d.endSent = e1;
    d.frames = endCount - startCount;
    d.slowest = d.frames / (e1 - s0);
    d.fastest = e0 > s1 ? d.frames / (e0 - s1) : std::numeric_limits<double>::infinity();
    d.rate = d.frames / ((e0 + e1) / 2 - (s0 + s1) / 2);
    return d;
}

// The same for each step of a throughput check, in the try whose figure the
// check kept, the most its sender fell behind over all the step's tries.
// Each try is one acquisition of scan set 4, in order; `unmatched` is how
// many acquisitions no try accounts for (or the tries none does).
inline std::vector<DeliveredStep> Delivered(const std::vector<ThroughputStep>& steps,
                                            const std::vector<sim::SentStream>& streams, long* unmatched = nullptr) {
    std::vector<const sim::SentStream*> tries;
    for (const sim::SentStream& s : streams)
        if (s.command.rfind("AD2 4", 0) == 0) tries.push_back(&s);
    std::vector<DeliveredStep> out;
    std::size_t next = 0;
    for (const ThroughputStep& st : steps) {
        const auto n = static_cast<std::size_t>(st.tries);
        if (n == 0 || next + n > tries.size() || st.kept < 1 || static_cast<std::size_t>(st.kept) > n) break;
        DeliveredStep d = DeliveredBy(*tries[next + static_cast<std::size_t>(st.kept) - 1], st.startCount, st.endCount);
        for (std::size_t k = next; k < next + n; ++k) d.mostBehind = std::max(d.mostBehind, tries[k]->mostBehind);
        out.push_back(d);
        next += n;
    }
    if (unmatched) *unmatched = static_cast<long>(tries.size()) - static_cast<long>(next);
    return out;
}

}  // namespace trelwin
