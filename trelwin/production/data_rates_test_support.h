#pragma once
// What the throughput tests read back from a final test's text, and the
// software-trigger steps they judge it by.
#include "platform/runtime/cnumbers.h"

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

}  // namespace trelwin
