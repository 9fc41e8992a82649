#include "trelwin/link/reply_codes.h"

#include <array>

namespace trelwin {

namespace {

// A family of framed commands whose replies carry base + n for the command
// of digit n, for n from first to last.
struct StatusFamily {
    const char* letters;
    int base;
    int first;
    int last;
};
constexpr std::array<StatusFamily, 8> kFamilies{{
    {"SD", 10, 0, 9},
    {"AD", 100, 0, 9},
    {"OD", 110, 0, 9},
    {"OP", 130, 0, 9},
    {"LA", 150, 0, 9},
    {"SC", 180, 0, 9},
    {"PC", 30, 4, 4},   // PC4: 34
    {"SP", 170, 5, 5},  // SP5: 175
}};

}  // namespace

uint8_t ReplyStatusOf(const std::string& command) {
    const std::size_t b = command.find_first_not_of(' ');
    if (b == std::string::npos || command.size() < b + 3) return 0;
    const int n = command[b + 2] - '0';
    if (n < 0 || n > 9) return 0;
    for (const StatusFamily& f : kFamilies)
        if (command[b] == f.letters[0] && command[b + 1] == f.letters[1] && n >= f.first && n <= f.last)
            return static_cast<uint8_t>(f.base + n);
    return 0;
}

bool KnownStatus(uint8_t status) {
    for (const StatusFamily& f : kFamilies)
        if (status >= f.base + f.first && status <= f.base + f.last) return true;
    return false;
}

std::string UnitNamedBy(const std::string& command) {
    const std::size_t a = command.find(' ', command.find_first_not_of(' '));
    const std::size_t b = a == std::string::npos ? a : command.find_first_not_of(' ', a);
    if (b == std::string::npos || command[b] < '0' || command[b] > '9') return std::string();
    return command.substr(b, command.find_first_of(" ;", b) - b);
}

}  // namespace trelwin
