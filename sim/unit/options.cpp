#include "sim/unit/options.h"

#include <array>
#include <cstdlib>
#include <map>

namespace sim {

namespace {

// "64,64" gives scanner positions 1 and 2 of 64 ports each.
bool ParseScanners(const std::string& text, std::array<int, 9>& scanners) {
    scanners.fill(0);
    std::size_t pos = 1;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 0 || v > 64 || pos >= scanners.size()) return false;
        scanners[pos++] = static_cast<int>(v);
        p = end;
        if (*p == ',') ++p;
        else if (*p) return false;
    }
    return true;
}

bool ValidPort(long port) { return port >= 101 && port <= 864 && port % 100 >= 1 && port % 100 <= 64; }

// "101-864" or "103": the port addresses of scanners 1 to 8 the range holds.
std::optional<std::vector<int>> ParsePorts(const std::string& text) {
    char* end = nullptr;
    const long first = std::strtol(text.c_str(), &end, 10);
    long last = first;
    if (*end == '-') {
        const char* p = end + 1;
        last = std::strtol(p, &end, 10);
        if (end == p) return std::nullopt;
    }
    if (*end || !ValidPort(first) || !ValidPort(last) || last < first) return std::nullopt;
    std::vector<int> ports;
    for (long p = first; p <= last; ++p)
        if (ValidPort(p)) ports.push_back(static_cast<int>(p));
    return ports;
}

// "PORTS:A[:B]": the ports and count numbers after them, each finite.
std::optional<std::pair<std::vector<int>, std::vector<double>>> ParsePortSetting(const std::string& text,
                                                                                 std::size_t count) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t colon; (colon = text.find(':', at)) != std::string::npos; at = colon + 1)
        parts.push_back(text.substr(at, colon - at));
    parts.push_back(text.substr(at));
    if (parts.size() != count + 1) return std::nullopt;
    auto ports = ParsePorts(parts[0]);
    if (!ports) return std::nullopt;
    std::vector<double> values;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        char* end = nullptr;
        const double v = std::strtod(parts[i].c_str(), &end);
        if (parts[i].empty() || *end || !(v >= 0) || v > 1e9) return std::nullopt;
        values.push_back(v);
    }
    return std::pair{*ports, values};
}

// "103:2000:40": port 103 reads 40 more from frame 2000 on.
bool ParseStep(const std::string& text, std::map<int, std::pair<int64_t, double>>& steps) {
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    if (*end != ':' || !ValidPort(port)) return false;
    const char* p = end + 1;
    const long long frame = std::strtoll(p, &end, 10);
    if (end == p || *end != ':' || frame < 0) return false;
    p = end + 1;
    const double amount = std::strtod(p, &end);
    if (end == p || *end) return false;
    steps[static_cast<int>(port)] = {frame, amount};
    return true;
}

bool ParsePort(const std::string& text, uint16_t& port) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

const std::vector<std::string>& BenchArgs() {
    // Two units of eight 64-port scanners with a calibration unit behind
    // each, their ports a little noisy and drifting slowly (well inside what
    // the final test's accuracy, scatter and noise checks allow); header
    // byte 13 of their data is 1, so a display that divides by it shows the
    // values themselves.
    static const std::vector<std::string> args = {
        "--units", "2", "--model", "6000", "--scanners", "64,64,64,64,64,64,64,64", "--pcu", "113",
        "--noise", "101-864:0.001", "--wave", "101-864:0.002:10", "--header-byte13", "1"};
    return args;
}

std::optional<SimUnitArgs> ParseSimUnitArgs(const std::vector<std::string>& given, std::string& error) {
    std::vector<std::string> args;
    for (const std::string& a : given) {
        if (a == "--bench") args.insert(args.end(), BenchArgs().begin(), BenchArgs().end());
        else args.push_back(a);
    }
    SimUnitArgs r;
    UnitConfig& unit = r.unit;
    for (std::size_t i = 0; i < args.size(); i += 2) {  // an option and its value
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            r.help = true;
            return r;
        }
        const bool hasValue = i + 1 < args.size();
        const std::string v = hasValue ? args[i + 1] : std::string();
        bool ok = hasValue;
        if (!hasValue) {
            ok = false;
        } else if (a == "--port") {
            ok = ParsePort(v, unit.tcpPort);
        } else if (a == "--discovery-port") {
            ok = ParsePort(v, r.options.discoveryPort);
        } else if (a == "--reply-port") {
            ok = ParsePort(v, r.options.replyPort);
        } else if (a == "--bind") {
            r.options.bindAddress = v;
        } else if (a == "--address") {
            unit.address = std::atoi(v.c_str());
        } else if (a == "--serial") {
            unit.serial = std::atoi(v.c_str());
        } else if (a == "--model") {
            unit.model = std::atoi(v.c_str());
        } else if (a == "--firmware") {
            unit.firmware = v;
        } else if (a == "--scanners") {
            ok = ParseScanners(v, unit.scanners);
        } else if (a == "--trigger-hz") {
            char* end = nullptr;
            unit.hardwareTriggerHz = std::strtod(v.c_str(), &end);
            ok = end && *end == '\0' && unit.hardwareTriggerHz > 0 && unit.hardwareTriggerHz <= 10000;
        } else if (a == "--pcu") {
            r.pcuCrs = std::atoi(v.c_str());
            ok = r.pcuCrs > 0 && r.pcuCrs < 65536;
        } else if (a == "--ts1-counter") {
            char* end = nullptr;
            unit.timeStampCounter = std::strtoull(v.c_str(), &end, 10);
            ok = end && *end == '\0' && !v.empty() && v[0] >= '0' && v[0] <= '9';
        } else if (a == "--step") {
            ok = ParseStep(v, unit.steps);
        } else if (a == "--noise") {
            const auto s = ParsePortSetting(v, 1);
            ok = s.has_value();
            if (ok)
                for (int p : s->first) unit.noise[p] = s->second[0];
        } else if (a == "--wave") {
            const auto s = ParsePortSetting(v, 2);
            ok = s.has_value() && s->second[1] > 0;
            if (ok)
                for (int p : s->first) unit.slowWaves[p] = {s->second[0], s->second[1]};
        } else if (a == "--header-byte13") {
            char* end = nullptr;
            const long byte = std::strtol(v.c_str(), &end, 10);
            ok = !v.empty() && end && *end == '\0' && byte >= 0 && byte <= 255;
            if (ok) unit.headerByte13 = static_cast<uint8_t>(byte);
        } else if (a == "--udp-data") {
            ok = ParsePort(v, unit.udpDataPort);
        } else if (a == "--units") {
            r.units = std::atoi(v.c_str());
            ok = r.units >= 1 && r.units <= 6;
        } else {
            ok = false;
        }
        if (!ok) {
            error = "bad argument " + a;
            return std::nullopt;
        }
    }
    return r;
}

std::vector<UnitConfig> UnitConfigs(const SimUnitArgs& args) {
    UnitConfig unit = args.unit;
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
        UnitConfig u = unit;
        u.address = unit.address + k - 1;
        u.serial = unit.serial + k - 1;
        u.mac = "02:00:00:00:00:0" + std::to_string(k);
        units.push_back(u);
    }
    return units;
}

const char* SimUnitUsage() {
    return "usage: trelwin-sim-unit [--port N] [--discovery-port N] [--reply-port N] [--bind ADDRESS]\n"
           "                        [--address CRS] [--serial N] [--model N] [--firmware TEXT]\n"
           "                        [--scanners P1,P2,...] [--units N] [--trigger-hz N] [--pcu CRS]\n"
           "                        [--ts1-counter N] [--step PORT:FRAME:AMOUNT ...]\n"
           "                        [--noise PORTS:AMOUNT ...] [--wave PORTS:AMPLITUDE:SECONDS ...]\n"
           "                        [--header-byte13 N] [--udp-data PORT] [--bench]\n"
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
           "the unit's clock. Both off unless given. --header-byte13: byte 13 of every\n"
           "data packet's header (0 to 255, default 0).\n"
           "--udp-data: each unit streams its ports as data datagrams (kind 250), 50 a\n"
           "second, from its own address to UDP port PORT on 127.0.0.1 (off unless given).\n"
           "--bench: the units scripts/run starts: --units 2 --model 6000 --scanners\n"
           "64,64,64,64,64,64,64,64 --pcu 113 --noise 101-864:0.001 --wave 101-864:0.002:10\n"
           "--header-byte13 1\n"
           "(options after it change them).\n"
           "Prints TCP_PORT=.. DISCOVERY_PORT=.. REPLY_PORT=..\n";
}

}  // namespace sim
