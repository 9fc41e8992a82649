#pragma once
// What the throughput tests read back from a final test's text.
#include "platform/runtime/cnumbers.h"

#include <string>
#include <vector>

namespace trelwin {

// The rates of the " data rate = " lines, in order.
inline std::vector<double> Rates(const std::string& text) {
    std::vector<double> out;
    const std::string key = " data rate = ";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        out.push_back(rt::CStrtod(text.c_str() + at + key.size(), nullptr));
    return out;
}

}  // namespace trelwin
