#pragma once
// What the throughput tests read back from a final test's text, and the
// software-trigger steps they judge it by.
#include "platform/runtime/cnumbers.h"
#include "sim/unit/simulator.h"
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
// too few); and the most its sender fell behind its schedule. A write on
// loopback puts its bytes on the PC's side before it returns, so each frame
// reached the PC within its send's interval.
struct DeliveredStep {
    bool sent = false;
    double slowest = 0, fastest = 0, rate = 0;
    double mostBehind = 0;
    // The frames between the two sends, and the longest and shortest time
    // the sends allow between them.
    double frames = 0, longest = 0, shortest = 0;
    // Whether the sends' whole interval of rates lies above the bound, or
    // none of it does: where neither, they do not say which side the unit
    // was on.
    bool Above(double limit) const { return sent && slowest > limit; }
    bool NotAbove(double limit) const { return sent && !(fastest > limit); }
    // What the check must make of them when it noted each of the two frames'
    // arrival within `width` seconds (ThroughputStep::arrivalWidth): every
    // rate those notes allow still lies above the bound (the step must pass),
    // or none does (it must fail). A rate held in single precision is some
    // ten millionths off; a millionth of room keeps that out of it.
    bool MustPass(double limit, double width) const {
        return sent && frames / (longest + 2 * width) > limit * (1 + 1e-6);
    }
    bool MustFail(double limit, double width) const {
        const double least = shortest - 2 * width;
        return sent && least > 0 && frames / least <= limit * (1 - 1e-6);
    }
};
inline DeliveredStep DeliveredBy(const sim::SentStream& stream, int startCount, int endCount) {
    DeliveredStep d;
    d.mostBehind = stream.mostBehind;
    const auto first = static_cast<std::size_t>(startCount), last = static_cast<std::size_t>(endCount);
    if (first < 1 || last <= first || stream.frameSent.size() < last || stream.frameSendBegun.size() < last) return d;
    const double s0 = stream.frameSendBegun[first - 1], s1 = stream.frameSent[first - 1];
    const double e0 = stream.frameSendBegun[last - 1], e1 = stream.frameSent[last - 1];
    if (!(e1 > s0)) return d;
    d.sent = true;
    d.frames = endCount - startCount;
    d.longest = e1 - s0;
    d.shortest = e0 - s1;
    d.slowest = d.frames / d.longest;
    d.fastest = d.shortest > 0 ? d.frames / d.shortest : std::numeric_limits<double>::infinity();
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
