#pragma once
// What the throughput tests read back from a final test's text, and the
// software-trigger steps they judge it by.
#include "platform/runtime/cnumbers.h"
#include "sim/unit/simulator.h"
#include "trelwin/production/throughput.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace trelwin {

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

// What the simulated unit truly delivered in each step of a throughput
// check: the rate between its sends of the step's two counted frames in the
// step's last try (nullopt where it sent too few), and the most its sender
// fell behind its schedule over the step's tries. Each try is one
// acquisition of scan set 4, in order; `unmatched` is how many
// acquisitions no try accounts for (or the tries none does).
struct DeliveredStep {
    std::optional<double> rate;
    double mostBehind = 0;
};
inline std::vector<DeliveredStep> Delivered(const std::vector<ThroughputStep>& steps,
                                            const std::vector<sim::SentStream>& streams, long* unmatched = nullptr) {
    std::vector<const sim::SentStream*> tries;
    for (const sim::SentStream& s : streams)
        if (s.command.rfind("AD2 4", 0) == 0) tries.push_back(&s);
    std::vector<DeliveredStep> out;
    std::size_t next = 0;
    for (const ThroughputStep& st : steps) {
        DeliveredStep d;
        const auto n = static_cast<std::size_t>(st.tries);
        if (n == 0 || next + n > tries.size()) break;
        for (std::size_t k = next; k < next + n; ++k) d.mostBehind = std::max(d.mostBehind, tries[k]->mostBehind);
        const std::vector<double>& sent = tries[next + n - 1]->frameSent;
        const auto first = static_cast<std::size_t>(st.startCount), last = static_cast<std::size_t>(st.endCount);
        if (first >= 1 && last > first && sent.size() >= last && sent[last - 1] > sent[first - 1])
            d.rate = (st.endCount - st.startCount) / (sent[last - 1] - sent[first - 1]);
        out.push_back(d);
        next += n;
    }
    if (unmatched) *unmatched = static_cast<long>(tries.size()) - static_cast<long>(next);
    return out;
}

}  // namespace trelwin
