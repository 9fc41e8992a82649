/*
 * Keeps the table of descriptors, where a slot's index is the number callers hold, and turns
 * address texts and time-out codes into checked values. newDesc reuses the first released slot
 * before growing the table, and lookup refuses slots not in use. A pointer from lookup must not be
 * kept across newDesc, since growth may move the table.
 */
#include "platform/gpib/descriptors.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/gpib/controller.h"
#include "platform/gpib/fields.h"

namespace gpib::detail {

std::vector<Desc> descs;

int newDesc(const Desc& d) {
    for (size_t i = 0; i < descs.size(); ++i) {
        if (!descs[i].used) {
            descs[i] = d;
            return static_cast<int>(i);
        }
    }
    descs.push_back(d);
    return static_cast<int>(descs.size() - 1);
}

Desc* lookup(int ud) {
    if (ud < 0 || static_cast<size_t>(ud) >= descs.size() || !descs[static_cast<size_t>(ud)].used) return nullptr;
    return &descs[static_cast<size_t>(ud)];
}

bool validPad(int pad) { return pad >= 0 && pad <= 30; }
bool validSad(int sad) { return sad == 0 || (sad >= 96 && sad <= 126); }

bool parseDeviceSpec(const std::string& where, int& bi, int& pad, int& sad) {
    std::string s = upper(trim(where));
    if (s.rfind("GPIB", 0) == 0) s = s.substr(4);
    int parts[3] = {0, 0, 0};
    int n = 0;
    size_t pos = 0;
    while (n < 3) {
        size_t c = s.find(':', pos);
        std::string field = s.substr(pos, c == std::string::npos ? std::string::npos : c - pos);
        // Three digits at most keep atoi in range; "GPIB0:5:96" yields 0, 5 and 96.
        if (!allDigits(field) || field.size() > 3) return false;
        parts[n++] = std::atoi(field.c_str());
        if (c == std::string::npos) break;
        pos = c + 1;
    }
    if (n < 2) return false;
    bi = parts[0];
    pad = parts[1];
    sad = n == 3 ? parts[2] : 0;
    return bi < kBoards && validPad(pad) && validSad(sad);
}

int tmoMs(int tmo) {
    int64_t us = TimeoutMicroseconds(tmo);
    if (us <= 0) return 0;
    // Rounds up, so a short limit never turns into 0, which means none: 10 us gives 1009 / 1000 =
    // 1 ms.
    return static_cast<int>(std::max<int64_t>(1, (us + 999) / 1000));
}

}  // namespace gpib::detail
