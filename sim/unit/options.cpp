/*
 * Turns command-line words into the settings of one or more simulated units. ParseSimUnitArgs
 * expands --bench, then hands the words to TakeOption in pairs of option and value, where small
 * parsers check each value and write it into the one SimUnitArgs being built. A parser that
 * refuses a value returns false or an empty optional and leaves the reason in `why`, which
 * ParseSimUnitArgs puts behind the option's name. UnitConfigs runs afterwards on the finished
 * result, so what it derives does not depend on the order of the options.
 */
#include "sim/unit/options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

namespace sim {

namespace {

// A unit address (CRS) is three decimal digits in a data packet's header;
// a serial number at most six in a scanner's records.
constexpr int kLowestAddress = 100;
constexpr int kHighestAddress = 999;
constexpr int kHighestSerial = 999999;

// Numbers of the command line are read whole, in the C locale's form
// whatever the process locale: text, a number out of its range and (for
// real numbers) NaN or an infinity are refused with the reason in `why`.
template <class T>
std::optional<T> Whole(std::string_view text, T low, T high, std::string& why) {
    // std::from_chars skips no blanks and takes no plus sign, and it takes a minus only for signed
    // types. "-1" for a port is therefore "not a whole number", while for --raw-scatter it is read
    // and found out of range.
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // An overflow passes this test: from_chars still moves `end` behind all the digits, so
    // 99999999999999999999 gets the range message below. With "112x" it stops at the x, and the
    // text is refused here.
    if (text.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) || end != text.data() + text.size()) {
        why = "\"" + std::string(text) + "\" is not a whole number";
        return std::nullopt;
    }
    // On overflow from_chars leaves v at 0, which can lie within the range (--serial begins at 0),
    // so the error code has to be tested besides the bounds.
    if (ec == std::errc::result_out_of_range || v < low || v > high) {
        why = std::string(text) + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
        return std::nullopt;
    }
    return v;
}

// Works like Whole with both bounds included, but from_chars also reads "nan" and "inf" as
// numbers, so these need a refusal of their own.
std::optional<double> Real(std::string_view text, double low, double high, std::string& why) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) || end != text.data() + text.size()) {
        why = "\"" + std::string(text) + "\" is not a number";
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range || !std::isfinite(v)) {
        why = std::string(text) + " is not a finite number";
        return std::nullopt;
    }
    if (!(v >= low && v <= high)) {
        why = std::string(text) + " is out of range";
        return std::nullopt;
    }
    return v;
}

// Gives at least one part, so callers may read parts[0] unchecked: an empty text gives one empty
// part, "64,,64" three with an empty one in the middle. The parts are views into `text` and must
// not outlive it.
std::vector<std::string_view> Split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t found = text.find(at, from);
        parts.push_back(text.substr(from, found == std::string_view::npos ? std::string_view::npos : found - from));
        if (found == std::string_view::npos) return parts;
        from = found + 1;
    }
}

// "64,64" gives scanner positions 1 and 2 of 64 ports each.
bool ParseScanners(const std::string& text, std::array<int, 9>& scanners, std::string& why) {
    // Positions the text doesn't name stay 0, and so does element 0, because scanner positions
    // count from 1. An empty text leaves every position at 0.
    scanners.fill(0);
    if (text.empty()) return true;
    const auto parts = Split(text, ',');
    // The array holds positions 1 to 8 behind its unused element 0; a ninth part would be written
    // past its end.
    if (parts.size() > 8) {
        why = "more than 8 scanners";
        return false;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // 0 is allowed, so "64,0,64" gives positions 1 and 3 their ports and leaves position 2
        // without.
        const auto v = Whole<int>(parts[i], 0, 64, why);
        if (!v) return false;
        scanners[i + 1] = *v;
    }
    return true;
}

// A port address is 100 * scanner + port. The bounds alone would let through 165 (port 65) and 200
// (port 0); the remainder tests refuse them.
bool ValidPort(long port) { return port >= 101 && port <= 864 && port % 100 >= 1 && port % 100 <= 64; }

// When Whole refuses the text, its empty result and its reason are passed on unchanged.
std::optional<int> PortAddress(std::string_view text, std::string& why) {
    const auto v = Whole<int>(text, 101, 864, why);
    if (v && !ValidPort(*v)) {
        why = std::string(text) + " is no port address (scanner 1 to 8, port 1 to 64)";
        return std::nullopt;
    }
    return v;
}

// "101-864" or "103": the port addresses of scanners 1 to 8 the range holds.
std::optional<std::vector<int>> ParsePorts(std::string_view text, std::string& why) {
    const auto ends = Split(text, '-');
    if (ends.size() > 2) {
        why = "\"" + std::string(text) + "\" is no port range";
        return std::nullopt;
    }
    const auto first = PortAddress(ends[0], why);
    if (!first) return std::nullopt;
    // A single address is a range that ends where it begins, so "103" gives just port 103.
    const auto last = ends.size() == 2 ? PortAddress(ends[1], why) : first;
    if (!last) return std::nullopt;
    if (*last < *first) {
        why = "\"" + std::string(text) + "\" ends before it begins";
        return std::nullopt;
    }
    // The loop counts through the gaps between scanners and drops what is no port: "163-202" gives
    // 163, 164, 201 and 202, and "101-864" gives 8 * 64 = 512 ports.
    std::vector<int> ports;
    for (int p = *first; p <= *last; ++p)
        if (ValidPort(p)) ports.push_back(p);
    return ports;
}

// "PORTS:A[:B]": the ports and count numbers after them, each finite.
std::optional<std::pair<std::vector<int>, std::vector<double>>> ParsePortSetting(const std::string& text,
                                                                                 std::size_t count, std::string& why) {
    // The ports take one part and each number another, so with a count of 1 "101-103:0.5" has the
    // 2 parts needed, and "101-103" alone is refused.
    const auto parts = Split(text, ':');
    if (parts.size() != count + 1) {
        why = "\"" + text + "\" needs " + std::to_string(count + 1) + " parts separated by \":\"";
        return std::nullopt;
    }
    auto ports = ParsePorts(parts[0], why);
    if (!ports) return std::nullopt;
    std::vector<double> values;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // Negative amounts are refused here ("101:-1"), unlike those of ParseStep.
        const auto v = Real(parts[i], 0, 1e9, why);
        if (!v) return std::nullopt;
        values.push_back(*v);
    }
    return std::pair{*ports, values};
}

// "103:2000:40": port 103 reads 40 more from frame 2000 on.
bool ParseStep(const std::string& text, std::map<int, std::pair<int64_t, double>>& steps, std::string& why) {
    const auto parts = Split(text, ':');
    if (parts.size() != 3) {
        why = "\"" + text + "\" is not PORT:FRAME:AMOUNT";
        return false;
    }
    const auto port = PortAddress(parts[0], why);
    if (!port) return false;
    const auto frame = Whole<int64_t>(parts[1], 0, std::numeric_limits<int64_t>::max(), why);
    if (!frame) return false;
    const auto amount = Real(parts[2], -1e9, 1e9, why);
    if (!amount) return false;
    // Written only once all three parts are read, so a bad text leaves the map as it was. A second
    // step for the same port replaces the first.
    steps[*port] = {*frame, *amount};
    return true;
}

// Leaves `to` at its default when there is no value. T is deduced from both arguments, so Whole
// must be called with the exact type of the field, or the call does not compile.
template <class T>
bool Set(T& to, std::optional<T> v) {
    if (v) to = *v;
    return v.has_value();
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The words
// must stay in pairs of option and value, since the parser steps through them two at a time.
const std::vector<std::string>& BenchArgs() {
    // Two units of eight 64-port scanners with a calibration unit behind
    // each, their ports a little noisy and drifting slowly (well inside what
    // the final test's accuracy, scatter and noise checks allow); header
    // byte 13 of their data is 1, so a display that divides by it shows the
    // values themselves. Noise of a thousandth is lost in the whole counts
    // of the raw formats, which the final test's ADC noise check reads: there
    // the converters scatter by up to two counts (a deviation of about 1.4).
    static const std::vector<std::string> args = {
        "--units", "2", "--model", "6000", "--scanners", "64,64,64,64,64,64,64,64", "--pcu", "113",
        "--noise", "101-864:0.001", "--wave", "101-864:0.002:10", "--raw-scatter", "2", "--header-byte13", "1"};
    return args;
}

namespace {

// Takes one option and its value into the settings; false, with the reason
// in why, when the value is bad or the option unknown.
bool TakeOption(SimUnitArgs& r, const std::string& a, const std::string& v, std::string& why) {
    // `why` comes in as "needs a value", so a branch that fails must put its own reason there.
    UnitConfig& unit = r.unit;
    bool ok = true;
    if (a == "--port") {
        ok = Set(unit.tcpPort, Whole<uint16_t>(v, 0, 65535, why));
    } else if (a == "--discovery-port") {
        ok = Set(r.options.discoveryPort, Whole<uint16_t>(v, 0, 65535, why));
    } else if (a == "--reply-port") {
        ok = Set(r.options.replyPort, Whole<uint16_t>(v, 0, 65535, why));
    } else if (a == "--bind") {
        r.options.bindAddress = v;
    } else if (a == "--address") {
        ok = Set(unit.address, Whole<int>(v, kLowestAddress, kHighestAddress, why));
    } else if (a == "--serial") {
        ok = Set(unit.serial, Whole<int>(v, 0, kHighestSerial, why));
    } else if (a == "--model") {
        ok = Set(unit.model, Whole<int>(v, 0, 65535, why));
    } else if (a == "--firmware") {
        unit.firmware = v;
    } else if (a == "--scanners") {
        ok = ParseScanners(v, unit.scanners, why);
    } else if (a == "--trigger-hz") {
        // Real includes its lower bound, so a rate of 0 gets through it and is refused by the next
        // line. The reason is set only in that case, to keep the one Real gave for other bad
        // values.
        const auto hz = Real(v, 0, 10000, why);
        ok = hz && *hz > 0;
        if (hz && !ok) why = v + " is out of range";
        if (ok) unit.hardwareTriggerHz = *hz;
    } else if (a == "--pcu") {
        ok = Set(r.pcuCrs, Whole<int>(v, kLowestAddress, kHighestAddress, why));
    } else if (a == "--ts1-counter") {
        ok = Set(unit.timeStampCounter, Whole<uint64_t>(v, 0, std::numeric_limits<uint64_t>::max(), why));
    } else if (a == "--step") {
        ok = ParseStep(v, unit.steps, why);
    } else if (a == "--noise") {
        // Repeated options add up port by port, the later one winning: "102:0.25" followed by
        // "101-164:0.5" leaves port 102 at 0.5.
        const auto s = ParsePortSetting(v, 1, why);
        ok = s.has_value();
        if (ok)
            for (int p : s->first) unit.noise[p] = s->second[0];
    } else if (a == "--wave") {
        const auto s = ParsePortSetting(v, 2, why);
        // A wave's phase is time divided by its period, so 0 is refused. second[1] may be read
        // only after has_value has been checked.
        ok = s.has_value() && s->second[1] > 0;
        if (s && !ok) why = "a period of 0 seconds";
        if (ok)
            for (int p : s->first) unit.slowWaves[p] = {s->second[0], s->second[1]};
    } else if (a == "--raw-scatter") {
        ok = Set(unit.rawSpread, Whole<int>(v, 0, 1000, why));
        unit.rawScatterEachAcquisition = true;
    } else if (a == "--header-byte13") {
        // Read as a number and not as a character. 256 already overflows uint8_t, so Whole refuses
        // it through the error code and not through the bounds.
        ok = Set(unit.headerByte13, Whole<uint8_t>(v, 0, 255, why));
    } else if (a == "--udp-data") {
        // The units send to this port, so 0, which lets the system choose for the ports above, is
        // not accepted.
        ok = Set(unit.udpDataPort, Whole<uint16_t>(v, 1, 65535, why));
    } else if (a == "--units") {
        // UnitConfigs relies on this limit: it writes the unit's number as a single digit of the
        // MAC.
        ok = Set(r.units, Whole<int>(v, 1, 6, why));
    } else if (a == "--log") {
        r.logFile = v;
    } else {
        ok = false;
        why = "is not an option";
    }
    return ok;
}

}  // namespace

std::optional<SimUnitArgs> ParseSimUnitArgs(const std::vector<std::string>& given, std::string& error) {
    // --bench has no value, so it must be replaced before the words are paired. Its words take its
    // place in the order: options after it override them, and options before it are overridden.
    std::vector<std::string> args;
    for (const std::string& a : given) {
        if (a == "--bench") args.insert(args.end(), BenchArgs().begin(), BenchArgs().end());
        else args.push_back(a);
    }
    SimUnitArgs r;
    const UnitConfig& unit = r.unit;
    for (std::size_t i = 0; i < args.size(); i += 2) {  // an option and its value
        const std::string& a = args[i];
        // Ends the reading at once: later words go unread and the check of the units' ranges is
        // skipped. A bad option before it has already failed.
        if (a == "--help" || a == "-h") {
            r.help = true;
            return r;
        }
        const bool hasValue = i + 1 < args.size();
        const std::string v = hasValue ? args[i + 1] : std::string();
        // Stands as the reason when the last word has no partner. TakeOption isn't called then, so
        // an unknown option in that place also "needs a value".
        std::string why = "needs a value";
        if (!hasValue || !TakeOption(r, a, v, why)) {
            error = "bad argument " + a + ": " + why;
            return std::nullopt;
        }
    }
    // Every unit's address and serial number stay in their range.
    if (unit.address + r.units - 1 > kHighestAddress || unit.serial + r.units - 1 > kHighestSerial) {
        // Checked after the loop because the options may come in either order. Six units from
        // address 996 would end at 1001 and are refused; five from 995 end at 999 and pass.
        error = "bad argument --units: " + std::to_string(r.units) + " units from address " +
                std::to_string(unit.address) + " and serial number " + std::to_string(unit.serial) +
                " go beyond " + std::to_string(kHighestAddress) + " or " + std::to_string(kHighestSerial);
        return std::nullopt;
    }
    return r;
}

std::vector<UnitConfig> UnitConfigs(const SimUnitArgs& args) {
    UnitConfig unit = args.unit;
    // 0 means --pcu was not given, as the option takes nothing below 100. The offsets set here
    // depend on the final scanner sizes: they grow by 0.00005 a port, up to 0.0032 at port 64, and
    // positions of size 0 get none.
    if (args.pcuCrs > 0) {
        PcuModule module;
        module.crs = args.pcuCrs;
        PcuConfig pcu;
        pcu.modules = {module};
        unit.pcu = pcu;
        unit.accuracy = AccuracyConfig{};
        // Close enough to the output for an accuracy test, each port still
        // telling itself apart.
        for (int s = 1; s <= 8; ++s)
            for (int p = 1; p <= unit.scanners[static_cast<std::size_t>(s)]; ++p)
                unit.pressureOffsets[100 * s + p] = 0.00005 * p;
    }
    std::vector<UnitConfig> units;
    for (int k = 1; k <= args.units; ++k) {
        // Each unit is copied from the first and not from the one before, so k - 1 is its whole
        // distance: from address 995, unit 5 gets 999. A calibration unit is copied along with the
        // same address for every unit.
        UnitConfig u = unit;
        u.address = unit.address + k - 1;
        u.serial = unit.serial + k - 1;
        // The first byte, 02, marks a locally administered address. One digit completes the last
        // byte, which holds for k up to 9.
        u.mac = "02:00:00:00:00:0" + std::to_string(k);
        units.push_back(u);
    }
    return units;
}

// The words of BenchArgs and several ranges and defaults are repeated in this text by hand, so a
// change to them has to be made here too.
const char* SimUnitUsage() {
    return "usage: trelwin-sim-unit [--port N] [--discovery-port N] [--reply-port N] [--bind ADDRESS]\n"
           "                        [--address CRS] [--serial N] [--model N] [--firmware TEXT]\n"
           "                        [--scanners P1,P2,...] [--units N] [--trigger-hz N] [--pcu CRS]\n"
           "                        [--ts1-counter N] [--step PORT:FRAME:AMOUNT ...]\n"
           "                        [--noise PORTS:AMOUNT ...] [--wave PORTS:AMPLITUDE:SECONDS ...]\n"
           "                        [--raw-scatter COUNTS] [--header-byte13 N] [--udp-data PORT] [--bench]\n"
           "                        [--log FILE]\n"
           "Ports of 0 are chosen by the system. --units above 1 (units on 127.0.0.1 to\n"
           "127.0.0.N, addresses CRS, CRS+1, ...) needs --reply-port. --trigger-hz: pulses a\n"
           "second at the hardware trigger input (scan sets with ATRIG; default 20). --pcu: a\n"
           "calibration unit of that address behind each unit (CA1 sets the pressure the\n"
           "scanners read, LA3 CRS 1 reads it back); its ports then read within\n"
           "five hundred-thousandths per port number of it.\n"
           "--ts1-counter: the first count TS1 answers (default 0). --step: port address\n"
           "PORT (101 to 864) reads AMOUNT more from frame FRAME (from 0) of every\n"
           "acquisition on, as a jump that ZUB-TEST-1 reports.\n"
           "--noise: the ports PORTS (an address or FIRST-LAST, 101 to 864) read AMOUNT\n"
           "above and below in turn, frame by frame (in the data's units: counts in raw\n"
           "formats). --wave: they follow a sine of AMPLITUDE with a period of SECONDS of\n"
           "the unit's clock. Both off unless given. --raw-scatter: in the raw formats\n"
           "(SD2 format 1) every port of every frame reads up to COUNTS counts above or\n"
           "below (0 to 1000, default 0), drawn anew for each acquisition, as a converter's\n"
           "noise. --header-byte13: byte 13 of every data packet's header (0 to 255,\n"
           "default 0).\n"
           "--udp-data: each unit streams its ports as data datagrams (kind 250), 50 a\n"
           "second, from its own address to UDP port PORT on 127.0.0.1 (off unless given).\n"
           "--bench: the units scripts/run starts: --units 2 --model 6000 --scanners\n"
           "64,64,64,64,64,64,64,64 --pcu 113 --noise 101-864:0.001 --wave 101-864:0.002:10\n"
           "--raw-scatter 2 --header-byte13 1\n"
           "(options after it change them).\n"
           "--log: the simulator's own lines go to FILE (begun anew) instead of standard\n"
           "error, each with its time of day: a line for each stream whose sender fell more\n"
           "than 2 ms behind its schedule (a busy PC), when the stream ends.\n"
           "Prints TCP_PORT=.. DISCOVERY_PORT=.. REPLY_PORT=..\n";
}

}  // namespace sim
