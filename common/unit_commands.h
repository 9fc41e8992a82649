#pragma once
// The words of the scanner units' command language that both the program and
// the simulated units read: which first words name the unit a command is for,
// which go to every scanning unit, the status byte a unit puts in its reply to
// a command, and the codes that stand for themselves (a stream's end, a data
// packet, a refusal). One table, so that the program and its simulator can
// never disagree about them.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace unitcmd {

inline constexpr uint8_t kStatusReady = 154;    // LA4's reply: the readiness answer
inline constexpr uint8_t kStopCode = 100;       // AD0's reply: the unit's stream stopped
inline constexpr uint8_t kScanEndCode = 102;    // AD2's reply, after its data packets
inline constexpr uint8_t kOutputEndCode = 111;  // OD1's reply, after its data packets
inline constexpr uint8_t kOutputStopCode = 110; // OD0's reply: the unit's output stopped
inline constexpr uint8_t kDataCode = 250;       // a data packet of a scan
inline constexpr uint8_t kFrameCode = 251;      // an excitation, temperature or EZ packet
inline constexpr uint8_t kTypeRefused = 128;    // a refusal (or "busy"): byte 0 names the command

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool EndsWord(char c) { return IsBlank(c) || c == ',' || c == ';'; }

// The first word of a command: up to a blank, tab, comma or semicolon. (Plain
// loops: every command sent and every reply owed asks for it.)
constexpr std::string_view FirstWord(std::string_view command) {
    std::size_t b = 0;
    while (b < command.size() && IsBlank(command[b])) ++b;
    std::size_t e = b;
    while (e < command.size() && !EndsWord(command[e])) ++e;
    return command.substr(b, e - b);
}

// The commands whose second word is the address of the unit they are for:
// the scanner's addressed commands, and the calibration unit's (PC1, PC2,
// CV0, OP6, OP7 carry its address, as the calibration program sends them).
constexpr bool NamesItsUnit(std::string_view word) {
    if (word.size() != 3) return false;
    constexpr std::array<std::string_view, 16> kWords{"OP1", "OP2", "OP3", "OP5", "OP6", "OP7", "SD1", "SD2",
                                                       "SD3", "SD4", "SD5", "LA1", "LA4", "PC1", "PC2", "CV0"};
    for (std::string_view w : kWords)
        if (w == word) return true;
    return false;
}

// The address of the system processor of a system of several modules
// behind one connection.
inline constexpr int kSystemAddress = 100;

// The commands that go to every scanning unit: their second word, where they
// have one, is a scan set or a value, never an address.
constexpr bool GoesToEveryUnit(std::string_view word) {
    if (word.size() != 3) return false;
    constexpr std::array<std::string_view, 9> kWords{"AD1", "OD1", "OD0", "AD2", "PC4", "CV1", "CA1", "CA2", "CA3"};
    for (std::string_view w : kWords)
        if (w == word) return true;
    return false;
}

// The unit address a command names (the number its second word begins
// with, for a command that names its unit); 0 when it names none.
constexpr int NamedUnit(std::string_view command) {
    const std::string_view word = FirstWord(command);
    if (!NamesItsUnit(word)) return 0;
    std::size_t at = static_cast<std::size_t>(word.data() - command.data()) + word.size();
    while (at < command.size() && IsBlank(command[at])) ++at;
    int address = 0;
    for (; at < command.size() && command[at] >= '0' && command[at] <= '9' && address < 100000; ++at)
        address = address * 10 + (command[at] - '0');
    return address;
}

// The unit a command is for, of the units behind one connection (units: the
// connection's own first, then those that share it). On a connection of one
// unit every command is that unit's, whatever its address word: it is the
// system. On a shared connection (the modules of one system) the address
// word picks the unit where it names one of them, and 100 is the system
// processor's whether or not a row names it; a command that names no unit,
// goes to every unit (its second word a scan set) or names an address none
// of them has is answered once, by the connection's own unit.
constexpr int UnitFor(std::string_view command, std::span<const int> units) {
    if (units.empty()) return 0;
    if (units.size() == 1) return units.front();
    const int named = NamedUnit(command);
    for (int u : units)
        if (named > 0 && u == named) return u;
    if (named == kSystemAddress) return kSystemAddress;
    return units.front();
}

// The two commands that start a stream (data packets, then the start's own
// reply that ends it), and the stop that ends each one early: AD2 ended by
// AD0, OD1 by OD0.
struct StreamKind {
    std::string_view start;
    uint8_t endCode;
    std::string_view stop;      // the stop's first word
    std::string_view stopText;  // the stop as the link sends it
    uint8_t stopCode;
};
inline constexpr std::array<StreamKind, 2> kStreams{{
    {"AD2", kScanEndCode, "AD0", "AD0 ;", kStopCode},
    {"OD1", kOutputEndCode, "OD0", "OD0 ;", kOutputStopCode},
}};
// The stream a command starts (by its first word), or nullptr.
constexpr const StreamKind* StreamStartedBy(std::string_view command) {
    const std::string_view w = FirstWord(command);
    for (const StreamKind& k : kStreams)
        if (k.start == w) return &k;
    return nullptr;
}
// The stream a stop ends (by its first word), or nullptr.
constexpr const StreamKind* StreamStoppedBy(std::string_view command) {
    const std::string_view w = FirstWord(command);
    for (const StreamKind& k : kStreams)
        if (k.stop == w) return &k;
    return nullptr;
}

// The status byte a unit puts in its reply to (or refusal of) a framed
// command: SDn 10 + n, ADn 100 + n, ODn 110 + n, OPn 130 + n, LAn 150 + n,
// SCn 180 + n, PC4 34, SP5 175; 0 for the others (CA1, CV1 and their kin).
constexpr uint8_t ReplyCode(std::string_view command) {
    const std::string_view w = FirstWord(command);
    if (w.size() != 3 || w[2] < '0' || w[2] > '9') return 0;
    const int n = w[2] - '0';
    const std::string_view m = w.substr(0, 2);
    if (m == "SD") return static_cast<uint8_t>(10 + n);
    if (m == "AD") return static_cast<uint8_t>(100 + n);
    if (m == "OD") return static_cast<uint8_t>(110 + n);
    if (m == "OP") return static_cast<uint8_t>(130 + n);
    if (m == "LA") return static_cast<uint8_t>(150 + n);
    if (m == "SC") return static_cast<uint8_t>(180 + n);
    if (m == "PC" && n == 4) return 34;
    if (m == "SP" && n == 5) return 175;
    return 0;
}

// The codes the program may rely on a reply carrying: those its procedures
// test for. Every other command's reply (OP1's table, LA1's valve read, CA1's
// acknowledgement, ...) may carry any status byte, whatever the unit puts
// there.
constexpr bool IsReliedOnCode(uint8_t code) {
    constexpr std::array<uint8_t, 19> kCodes{11,  12,  13,  14,  15,  34,  100, 101, 102, 110,
                                             111, 114, 119, 133, 135, 153, 154, 175, 182};
    for (uint8_t c : kCodes)
        if (c == code) return true;
    return false;
}

// The status byte the program may take a command's reply to carry: its
// ReplyCode where that is relied on; 0 (any) otherwise.
constexpr uint8_t ReliedOnReplyCode(std::string_view command) {
    const uint8_t code = ReplyCode(command);
    return IsReliedOnCode(code) ? code : 0;
}

}  // namespace unitcmd
