/*
 * Parses scan commands into tables that map channels to positions. ClearPIT empties the tables and
 * lets SD1 commands in; SD1 then numbers the channels of one device row, and SD3 looks its
 * channels up among those numbers, so the SD1 of a unit must be mirrored before an SD3 that names
 * its channels. PC1 stands apart and only notes a unit address for a logical range. Numbers are
 * range-checked before they are stored, and a command that does not fit is reported on the console
 * rather than thrown.
 */
#include "trelwin/link/scan_mirror.h"

#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/setup_file.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace trelwin {

ScanMirrorTables ScanMirror;

namespace {

// Index 0 is part of each row, so a row takes 4107 elements and row 1, position 1 lies at 4108.
constexpr std::size_t kRowStride = kChannelPositions + 1;

void CheckIndex(int v, int hi) {
    // The upper bound is included. Without this check a position past the end of one row would
    // silently land in the next, because the tables are flat vectors.
    if (v < 0 || v > hi) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
}

// The words of a command, separated as GetToken separates them; the empty
// words that runs of separators leave are not words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == ',') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// The whole number at the front of a word, rounded half to even; nothing when
// it does not fit the given range.
std::optional<long> Whole(const std::string& word, long lo, long hi) {
    const double v = rt::RoundHalfEven(rt::Val(word));
    // Tested while still a double, since converting a value outside the range of long is
    // undefined. An empty word reads as 0 and passes if 0 is in range.
    if (!std::isfinite(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi)) return std::nullopt;
    return static_cast<long>(v);
}

std::optional<long> Int16(const std::string& word) { return Whole(word, -32768, 32767); }
// The lower bound is written as a subtraction because 2147483648 does not fit a 32-bit long.
std::optional<long> Int32(const std::string& word) { return Whole(word, -2147483647L - 1, 2147483647L); }

// One console line for a command that would reach past the tables; the
// parser stops at the word that would.
void ReportBeyond(const std::string& cmd) {
    ConsolePrint(" Scan tables full, mirrored only in part: " + rt::Trim(cmd));
}

}  // namespace

int32_t& ScanMirrorTables::ChannelCode(int d, int j) {
    CheckIndex(d, kChannelRows);
    CheckIndex(j, kChannelPositions);
    return ChannelCodes[static_cast<std::size_t>(d) * kRowStride + static_cast<std::size_t>(j)];
}

int16_t& ScanMirrorTables::ChannelInfo(int d, int j, int f) {
    CheckIndex(d, kChannelRows);
    CheckIndex(j, kChannelPositions);
    CheckIndex(f, 2);
    // Three fields lie side by side for each position, so the position index is multiplied by 3
    // before the field is added.
    return ChannelInfos[(static_cast<std::size_t>(d) * kRowStride + static_cast<std::size_t>(j)) * 3 +
                        static_cast<std::size_t>(f)];
}

int32_t& ScanMirrorTables::ScanList(int s, int n) {
    CheckIndex(s, kScanSets);
    CheckIndex(n, kChannelPositions);
    return ScanLists[static_cast<std::size_t>(s) * kRowStride + static_cast<std::size_t>(n)];
}

int16_t LastDeviceRowForCrs(int crs) {
    int16_t row = 0;
    const int last = std::min<int>(SystemSetup.DeviceCount, kMaxDevices);
    // The loop runs on after a match, so with two rows of the same address the later one wins.
    for (int r = 1; r <= last; ++r)
        if (SystemSetup.DeviceTable[static_cast<std::size_t>(r)][kDevCrs] == crs) row = static_cast<int16_t>(r);
    return row;
}

void ClearPIT() {
    ScanMirrorTables& m = ScanMirror;
    for (int d = 1; d <= kChannelRows; ++d) {
        m.ChannelCount[static_cast<std::size_t>(d)] = 0;
        for (int j = 1; j <= kSearchPositions; ++j) {
            m.ChannelCode(d, j) = 0;
            m.ChannelInfo(d, j, kInfoRange) = 0;
            m.ChannelInfo(d, j, kInfoCrs) = 0;
        }
    }
    for (int s = 1; s <= kScanSets; ++s) {
        m.ScanSetCount[static_cast<std::size_t>(s)] = 0;
        for (int k = 1; k <= kScanSetParts; ++k) {
            m.ScanSetCrs[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)] = 0;
            m.ScanSetStart[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)] = 0;
            m.ScanSetEnd[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)] = 0;
        }
    }
    for (int r = 1; r <= 12; ++r) m.RangeCrs[static_cast<std::size_t>(r)] = 0;
    for (int k = 1; k <= 64; ++k) m.ScannerTable[static_cast<std::size_t>(k)] = 0;
    // Opens the tables to SD1; until the first clear, Parse_SD1_Command returns at once and
    // without a message.
    m.ScanTablesCleared = true;
}

// After the unit address the words come in threes: scanner or scanner range, ports, logical range.
// "SD1 111 ( 1-2 4 3 )" gives scanners 1 and 2 four ports each in range 3, so positions 1 to 4
// hold codes 101 to 104 and positions 5 to 8 hold 201 to 204. Numbering starts again at position 1
// with each command, so a second SD1 for the same row overwrites the first.
void Parse_SD1_Command(const std::string& cmd) {
    ScanMirrorTables& m = ScanMirror;
    if (!m.ScanTablesCleared) return;
    std::string copy = cmd;
    for (char& ch : copy)
        if (ch == '(' || ch == ')' || ch == ';' || ch == ',') ch = ' ';
    const std::vector<std::string> w = Words(copy);
    if (w.size() < 2) return;
    const auto c = Int16(w[1]);
    if (!c) return ReportBeyond(cmd);
    int d = LastDeviceRowForCrs(static_cast<int>(*c));
    // An address not in the device table is mirrored in row 1.
    if (d == 0) d = 1;
    if (d > kChannelRows) return ReportBeyond(cmd);

    int counter = 0;
    bool stopped = false;
    for (std::size_t i = 2; i < w.size() && !stopped; i += 3) {
        std::string sc = w[i];
        // A leading minus is dropped first, or "-3" would be split as a range with an empty start.
        if (!sc.empty() && sc[0] == '-') sc.erase(0, 1);
        const std::size_t dash = sc.find('-');
        const auto lo = Int16(dash == std::string::npos ? sc : sc.substr(0, dash));
        const auto hi = Int16(dash == std::string::npos ? sc : sc.substr(dash + 1));
        const auto p = Int16(i + 1 < w.size() ? w[i + 1] : std::string());
        const auto r = Int16(i + 2 < w.size() ? w[i + 2] : std::string());
        if (!lo || !hi || !p || !r) {
            stopped = true;
            break;
        }
        // A scanner number of 0 skips its three words without ending the command. A range that
        // runs backwards, such as 5-2, passes here but adds nothing.
        if (*lo <= 0 || *hi <= 0) continue;
        for (long s = *lo; s <= *hi; ++s) {
            // Rows 1 to 8 have eight slots each: scanner 3 of row 2 takes slot (2 - 1) * 8 + 3 =
            // 11. A ninth scanner would run into the next row's slots, so it stops the parsing.
            // Higher rows have no slots and skip this limit.
            if (d <= kScannerTableRows) {
                if (s > kScannersPerDevice) {
                    stopped = true;
                    break;
                }
                m.ScannerTable[static_cast<std::size_t>((d - 1) * kScannersPerDevice + s)] = static_cast<int16_t>(*p);
            }
            // Room is checked for all ports of the scanner at once, so its channels go in whole or
            // not at all: at 4100 positions, 8 more ports would need 4108 and are refused.
            if (counter + std::max<long>(*p, 0) > kChannelPositions || s * 100 + *p > 2147483647L) {
                stopped = true;
                break;
            }
            for (long port = 1; port <= *p; ++port) {
                ++counter;
                m.ChannelCode(d, counter) = static_cast<int32_t>(s * 100 + port);
                m.ChannelInfo(d, counter, kInfoRange) = static_cast<int16_t>(*r);
                m.ChannelInfo(d, counter, kInfoCrs) = static_cast<int16_t>(*c);
            }
        }
    }
    // Stored after an early stop too, so the channels that did fit are counted.
    m.ChannelCount[static_cast<std::size_t>(d)] = static_cast<int16_t>(counter);
    if (stopped) ReportBeyond(cmd);
}

void Parse_SD2_Command(const std::string&) {}

// Word 1 is the unit address, word 2 the set, and the rest are channels or channel ranges. Each
// command for a set becomes its next part and is appended to the list, so one set can join
// channels of several units.
void Parse_SD3_Command(const std::string& cmd) {
    ScanMirrorTables& m = ScanMirror;
    std::string copy = cmd;
    if (auto at = copy.find(';'); at != std::string::npos) copy[at] = ' ';
    if (auto at = copy.find('\r'); at != std::string::npos) copy[at] = ' ';
    const std::vector<std::string> w = Words(copy);
    const auto c = Int16(w.size() > 1 ? w[1] : std::string());
    const auto t = Int16(w.size() > 2 ? w[2] : std::string());
    if (!c || !t || *t < 0 || *t > kScanSets) return ReportBeyond(cmd);
    const int d = LastDeviceRowForCrs(static_cast<int>(*c));
    const auto set = static_cast<std::size_t>(*t);
    const int k = m.ScanSetCount[set] + 1;
    // Checked before the new count is stored, so a refused command leaves the set as it was.
    if (d > kChannelRows || k > kScanSetParts) return ReportBeyond(cmd);
    m.ScanSetCount[set] = static_cast<int16_t>(k);
    const auto part = static_cast<std::size_t>(k);
    // If part 1 ended at position 10, part 2 starts at 11.
    int counter = k == 1 ? 0 : m.ScanSetEnd[set][part - 1];
    m.ScanSetStart[set][part] = static_cast<int16_t>(counter + 1);
    m.ScanSetCrs[set][part] = static_cast<int16_t>(*c);

    auto search = [&](long v) {
        for (int j = 1; j <= kSearchPositions; ++j)
            if (m.ChannelCode(d, j) == v && m.ChannelInfo(d, j, kInfoCrs) == *c) return j;
        return kNotFound;
    };
    bool stopped = false;
    auto add = [&](int j) {
        if (counter >= kChannelPositions) {
            stopped = true;
            return;
        }
        ++counter;
        m.ScanList(static_cast<int>(*t), counter) = j;
        // Column 0 is common to the sets: it holds the device row of whichever command last wrote
        // this position.
        m.ScanList(0, counter) = d;
    };
    for (std::size_t i = 3; i < w.size() && !stopped; ++i) {
        const std::size_t dash = w[i].find('-');
        if (dash != std::string::npos) {
            const auto lo = Int32(w[i].substr(0, dash));
            const auto hi = Int32(w[i].substr(dash + 1));
            if (!lo || !hi) {
                stopped = true;
                break;
            }
            // The range is walked by position, not by number, so it relies on ascending codes.
            // With four ports on scanners 1 and 2, 103-202 takes positions 3 to 6 (103, 104, 201,
            // 202) and never looks for 105 to 200.
            for (int j = search(*lo);
                 !stopped && j <= kChannelPositions && m.ChannelCode(d, j) <= *hi && m.ChannelInfo(d, j, kInfoCrs) == *c;
                 ++j)
                add(j);
        } else {
            const auto v = Int32(w[i]);
            if (!v) {
                stopped = true;
                break;
            }
            // Zero words are skipped. A single channel that is not found still takes a place in
            // the list, holding kNotFound.
            if (*v != 0) add(search(*v));
        }
    }
    // A part that added nothing ends one below its start, for example start 11 and end 10.
    m.ScanSetEnd[set][part] = static_cast<int16_t>(counter);
    if (stopped) ReportBeyond(cmd);
}

void Parse_PC1_Command(const std::string& cmd) {
    const std::vector<std::string> w = Words(cmd);
    const auto c = Int16(w.size() > 1 ? w[1] : std::string());
    const auto r = Int16(w.size() > 2 ? w[2] : std::string());
    if (!c || !r || *r < 0 || *r > kLogicalRanges) return ReportBeyond(cmd);
    // A later PC1 for the same range replaces the address. The float holds any 16-bit value
    // exactly.
    ScanMirror.RangeCrs[static_cast<std::size_t>(*r)] = static_cast<float>(*c);
}

void Parse_PC2_Command(const std::string&) {}

}  // namespace trelwin
