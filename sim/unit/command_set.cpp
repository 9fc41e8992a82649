// The built-in command set of a simulated unit (command_set.h): one reply
// function per command word or kind, called in the order a unit tries them.
#include "sim/unit/command_set.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/runtime/cnumbers.h"
#include "sim/unit/accuracy.h"
#include "sim/unit/cal_pressure.h"
#include "sim/unit/coefficients.h"
#include "sim/unit/pcu.h"
#include "sim/unit/setup_commands.h"
#include "sim/unit/words.h"

namespace sim {

namespace {

// Ports a unit reads per second: 32 ports of one average each make 1250
// frames a second; SD2's frame interval counts milliseconds.
constexpr double kChannelRate = 40000.0;

// The value (bytes 4 to 7) of a unit's answer to the readiness probe: a
// System 5206 gives its version in the text, any other unit its firmware
// version here.
float ReadyValue(const UnitConfig& unit) {
    return unit.model == 5206 ? 0.0f : rt::CStrtof(unit.firmware.c_str(), nullptr);
}


std::string upperFirstWord(std::string s) {
    const size_t b = s.find_first_not_of(" \t");
    for (size_t i = b; i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != ';'; ++i)
        s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
}

std::string tildeReply(const UnitConfig& unit, const std::string& text) {
    // "~ " and four digits, then optional arguments after a blank.
    if (text.size() < 6 || text[0] != '~' || text[1] != ' ') return "N02";
    for (size_t i = 2; i < 6; ++i)
        if (text[i] < '0' || text[i] > '9') return "N02";
    const int code = std::atoi(text.substr(2, 4).c_str());
    const std::string args = text.size() > 7 ? text.substr(7) : std::string();
    switch (code) {
    case 1240:
    case 1243:
        if (!unit.guardWord.empty() && args != unit.guardWord) return "N01";
        return "A00";
    case 1241:
    case 1242:
    case 1244:
        return "A00";
    case 2001: return "A01";
    case 2002: return "A02";
    case 2003: return "A03";
    case 2004: return "A06";
    default: return "N02";
    }
}


// "SD1 <unit> -s 64 1" selects scanner s for its header and trailer records:
// a unit takes the 64 whatever ports the scanner has.
bool recordsSelect(const std::string& scannerWord, int ports) {
    return !scannerWord.empty() && scannerWord[0] == '-' && scannerWord.find('-', 1) == std::string::npos &&
           ports == 64;
}

// An SD1 the unit's scanners accept: the new port count of each position, or
// nullopt when a group names a position without a scanner or with other ports.
std::optional<std::array<int, 9>> acceptSd1(const UnitConfig& unit, const std::string& cmd) {
    const auto w = SplitWords(cmd, kCommandSeparators);
    std::array<int, 9> defined{};
    for (size_t i = 2; i < w.size(); i += 3) {
        std::string sc = w[i];
        if (!sc.empty() && sc[0] == '-') sc.erase(0, 1);
        const size_t dash = sc.find('-');
        const int lo = std::atoi(sc.substr(0, dash).c_str());
        const int hi = dash == std::string::npos ? lo : std::atoi(sc.substr(dash + 1).c_str());
        const int ports = i + 1 < w.size() ? std::atoi(w[i + 1].c_str()) : 0;
        if (lo < 1 || hi > 8 || lo > hi) return std::nullopt;
        const bool select = recordsSelect(w[i], ports);
        for (int s = lo; s <= hi; ++s) {
            const int has = unit.scanners[static_cast<size_t>(s)];
            if (has == 0 || (has != ports && !select)) return std::nullopt;
            defined[static_cast<size_t>(s)] = has;
        }
    }
    return defined;
}

// OP5: the channel codes of the unit's scanners as a one-column table of floats.
Bytes op5Table(const UnitConfig& unit, uint8_t code) {
    std::vector<float> codes;
    for (int s = 1; s <= 8; ++s)
        for (int p = 1; p <= unit.scanners[static_cast<size_t>(s)]; ++p) codes.push_back(static_cast<float>(s * 100 + p));
    return MakeChannelCodeTable(code, codes);
}


// The small tables a unit answers when a test gave none: OP1 output volts of
// 16 ports in 3 columns, OP2/OP3 calibration data of 8 ports in 4 columns,
// OP4 five calibration pressures, OP6 and OP7 coefficient tables.
std::vector<std::vector<double>> defaultOpTable(int n) {
    std::vector<std::vector<double>> t;
    auto fill = [&](int rows, int cols, auto value) {
        for (int r = 1; r <= rows; ++r) {
            std::vector<double> row;
            for (int c = 1; c <= cols; ++c) row.push_back(value(r, c));
            t.push_back(std::move(row));
        }
    };
    switch (n) {
    case 1: fill(16, 3, [](int r, int c) { return 2.5 * c + r / 1000.0; }); break;
    case 2:
    case 3: fill(8, 4, [n](int r, int c) { return r + c / 100.0 + (n == 3 ? 0.5 : 0.0); }); break;
    case 4: t.push_back({0.0, 2.5, 5.0, 7.5, 10.0}); break;
    case 6: fill(3, 2, [](int r, int c) { return c * 1.0e-3 + r * 1.0e-6; }); break;
    case 7: fill(4, 1, [](int r, int) { return 100.0 * r + 0.125; }); break;
    default: break;
    }
    return t;
}

// The words of a command without its semicolons (commas stay in them).
std::vector<std::string> commandWords(const std::string& cmd) { return SplitWords(cmd, " \t\r\n;"); }

// Whether the scanner's valve misses the move-th CV1 of the unit.
bool missesMove(const UnitConfig& unit, int scanner, int move) {
    const auto m = unit.valveMissedMoves.find(scanner);
    return m != unit.valveMissedMoves.end() && std::find(m->second.begin(), m->second.end(), move) != m->second.end();
}


// The unframed texts: the thermal-update mode switches, the 5206 mode
// (we700), the Pelliom mode (we702) and the write enable before them
// (wff01), and the tilde codes.
Bytes UnframedReply(const UnitConfig& unit, const std::string& cmd) {
    if (cmd == "wff01" || cmd == "we700" || cmd == "we702") return Bytes{'A'};
    std::string r = !cmd.empty() && cmd[0] == '~' ? tildeReply(unit, cmd) : "N03";
    return Bytes(r.begin(), r.end());
}

// The models behind the unit, which answer their own commands before the
// rest: the calibration pressure, the accuracy test's output, the
// calibration unit, the coefficient memory.
std::optional<Bytes> ModelReply(const UnitConfig& unit, UnitState& state, const std::string& cmd) {
    if (unit.pressure) {
        std::array<int, 9> ports = state.defined;
        if (ports == std::array<int, 9>{}) ports = unit.scanners;
        if (auto reply = PressureReply(*unit.pressure, state.pressure, state.coefficients.memory, ports, unit.address, cmd))
            return reply;
    }
    if (unit.accuracy)
        if (auto reply = AccuracyReply(*unit.accuracy, unit.pcu ? &*unit.pcu : nullptr, state.accuracy, state.pressure, cmd))
            return reply;
    if (unit.pcu)
        if (auto reply = PcuReply(*unit.pcu, state.pcu, cmd, ReadyValue(unit))) return reply;
    return CoefficientReply(unit.address, state.coefficients, cmd);
}

// LA4, the readiness probe: "busy" as often as the unit is set to say so,
// then ready, a System 5206 with its version in the text.
Bytes ReadyReply(const UnitConfig& unit, UnitState& state) {
    if (state.busyLeft > 0) {
        --state.busyLeft;
        return MakeTextReply(kTypeRefused, 0, "Busy reading coefficients", kStatusReady);
    }
    if (unit.model == 5206)
        return MakeTextReply(kTypeValueText, 0, unit.readyText.empty() ? "System 5206 ver " + unit.firmware : unit.readyText,
                             kStatusReady);
    return MakeFloatTextReply(ReadyValue(unit), "Ready", kStatusReady);
}

Bytes Sd1Reply(const UnitConfig& unit, UnitState& state, UnitFirmware& firmware, const std::string& cmd, uint8_t code) {
    const auto defined = acceptSd1(unit, cmd);
    if (!defined) return MakeTextReply(kTypeRefused, 128, "Scanner definition refused", code);
    state.defined = *defined;
    state.scanDefinitions[1] = cmd;
    firmware.SetDefined(*defined);
    return MakeTextReply(kTypeComplete, 0, "", code);
}

// SD2, SD3 and SD5 go to the firmware's scan sets; the unit keeps the text
// of each it accepts.
std::optional<Bytes> DefinitionReply(UnitState& state, UnitFirmware& firmware, const std::string& word,
                                     const std::string& cmd, uint8_t code) {
    auto reply = firmware.Answer(cmd);
    // SD5 also carries the coefficient transfers, whose words the scan
    // definition does not take; those the unit accepts as before.
    if (word == "SD5" && reply && reply->size() > 1 && (*reply)[1] == kTypeRefused)
        reply = MakeTextReply(kTypeComplete, 0, "", code);
    if (reply && reply->size() > 1 && (*reply)[1] == kTypeComplete)
        state.scanDefinitions[static_cast<size_t>(word[2] - '0')] = cmd;
    return reply;
}

// CA1 and PC4: the pressure the scanners see, and the unit their data carry it in.
Bytes PressureSetReply(UnitState& state, const std::string& word, const std::string& cmd, uint8_t code) {
    const auto w = commandWords(cmd);
    std::optional<double> value;
    if (word == "CA1" && w.size() >= 4) {
        char* end = nullptr;
        const double v = rt::CStrtod(w[2].c_str(), &end);
        if (end && *end == '\0' && !w[2].empty()) value = v;
    } else if (word == "PC4" && w.size() >= 3) {
        char* end = nullptr;
        const long v = std::strtol(w.back().c_str(), &end, 10);
        if (end && *end == '\0' && v >= 1 && v <= 12) value = static_cast<double>(v);
    }
    if (!value) return MakeRefusal(code, word + " refused");
    if (word == "CA1") {
        state.pressure.psi = *value / PressureUnitFactor(state.pressure.unitCode);
        ++state.pressure.pressureSets;
    } else {
        state.pressure.unitCode = static_cast<int>(*value);
    }
    return MakeTextReply(kTypeComplete, 0, "", code);
}

// What a faulty unit does to its AD2 stream: ends it after framesBeforeEnd
// frames, leaves out its end reply, or sends that reply first.
void StreamFaults(const UnitConfig& unit, UnitState& state, UnitFirmware::Acquired& acquired, uint8_t code) {
    std::vector<TimedPacket>* packets = &acquired.packets;
    if (unit.framesBeforeEnd >= 0) {
        if (acquired.more) {
            state.streamNextFrame = -1;
            packets->push_back({packets->empty() ? 0.0 : packets->back().at, MakeTextReply(kTypeComplete, 0, "", code)});
        }
        int frames = 0;
        const auto cut = std::find_if(packets->begin(), packets->end(), [&](const TimedPacket& p) {
            return p.bytes[0] == 250 && ++frames > unit.framesBeforeEnd;
        });
        if (cut != packets->end()) {
            const double at = cut->at;
            packets->erase(cut, packets->end() - 1);
            packets->back().at = at;
        }
    }
    if (!unit.sendsEndReply && !acquired.more && !packets->empty() && packets->back().bytes.size() > 1 &&
        packets->back().bytes[1] == kTypeComplete)
        packets->pop_back();
    if (unit.endReplyFirst && !packets->empty() && packets->front().bytes.size() > 1 &&
        packets->front().bytes[1] != kTypeRefused)
        packets->insert(packets->begin(), {0.0, MakeTextReply(kTypeComplete, 0, "", code)});
}

// AD2: the firmware's acquisition becomes the unit's running stream, which
// the simulator thread sends as it comes due; the reply itself is empty.
std::optional<Bytes> StreamStart(const UnitConfig& unit, UnitState& state, UnitFirmware& firmware,
                                 const std::string& cmd, uint8_t code) {
    firmware.SetPressure(state.pressure.psi * PressureUnitFactor(state.pressure.unitCode));
    auto acquired = firmware.Acquisition(cmd);
    if (!acquired) return std::nullopt;
    state.streamCommand = cmd;
    state.streamPace = acquired->framesPerSecond;
    state.streamNextFrame = acquired->more ? UnitFirmware::kBlockFrames : -1;
    StreamFaults(unit, state, *acquired, code);
    state.stream = std::move(acquired->packets);
    ++state.streamsBegun;
    state.streamSent = 0;
    state.streamStart = -1;  // the simulator starts the stream on its clock
    state.scanning = true;
    return Bytes{};
}

// OP1 to OP7: the unit's tables, or small ones of its own.
Bytes TableReply(const UnitConfig& unit, const std::string& word, uint8_t code) {
    const int n = word[2] - '0';
    const auto& given = unit.opTables[static_cast<size_t>(n)];
    if (n == 5 && given.empty()) return op5Table(unit, code);
    return MakeTablePacket(code, n == 1 && !unit.op1InFloats ? 32 : 33, given.empty() ? defaultOpTable(n) : given);
}

// LA1 unit -(100 * scanner + 97): the valve bit (64 RUNPOS) among other
// status bits in the value of a command-complete reply.
Bytes ValveReadReply(const UnitConfig& unit, const UnitState& state, const std::string& cmd, uint8_t code) {
    const auto w = commandWords(cmd);
    const int crs = w.size() > 1 ? std::atoi(w[1].c_str()) : 0;
    const int arg = w.size() > 2 ? -std::atoi(w[2].c_str()) : 0;
    const int scanner = (arg - 97) / 100;
    if (crs != unit.address || arg < 197 || (arg - 97) % 100 != 0 || scanner < 1 || scanner > 8)
        return MakeTextReply(kTypeRefused, 0, "LA1 argument refused", code);
    const int32_t value = 0x0101 | (state.valve[static_cast<size_t>(scanner)] != 0 ? 64 : 0);
    return MakeTextReply(kTypeComplete, value, "", code);
}

// CV1 CALPOS or RUNPOS: every valve moves but those that stick or miss this move.
Bytes ValveMoveReply(const UnitConfig& unit, UnitState& state, const std::string& cmd, uint8_t code) {
    const auto w = commandWords(cmd);
    std::string where = w.size() > 1 ? w[1] : std::string();
    for (char& ch : where) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (where != "CALPOS" && where != "RUNPOS") return MakeTextReply(kTypeRefused, 0, "CV1 position refused", code);
    for (size_t s = 1; s <= 8; ++s)
        if (!unit.valveSticks[s] && !missesMove(unit, static_cast<int>(s), state.valveMoves + 1))
            state.valve[s] = where == "RUNPOS" ? 1 : 0;
    ++state.valveMoves;
    return MakeTextReply(kTypeComplete, 0, "", code);
}

// AD0: the running stream stops. A stream cut short still ends with its end
// reply, before AD0's own (not a faulty unit's, which never sends it).
Bytes StopReply(const UnitConfig& unit, UnitState& state, uint8_t code) {
    Bytes out;
    if (unit.sendsEndReply && state.streamSent < state.stream.size())
        out = MakeTextReply(kTypeComplete, 0, "", CommandCode("AD2"));
    state.stream.clear();
    state.streamSent = 0;
    state.streamNextFrame = -1;
    state.scanning = false;
    ++state.stops;
    const Bytes own = MakeTextReply(kTypeComplete, 0, "", code);
    out.insert(out.end(), own.begin(), own.end());
    return out;
}

bool IsTableWord(const std::string& word) {
    return word.size() == 3 && word[0] == 'O' && word[1] == 'P' && word[2] >= '1' && word[2] <= '7';
}

}  // namespace

std::shared_ptr<UnitFirmware> MakeUnitFirmware(const UnitConfig& unit, UnitTimeSource* time) {
    FirmwareConfig c;
    c.time = time;
    static_cast<FrameReadings&>(c) = unit;
    c.address = unit.address;
    c.connectors = unit.scanners;
    c.channelRate = unit.channelRate > 0 ? unit.channelRate : kChannelRate;
    c.intervalUnitSeconds = 0.001;
    auto firmware = std::make_shared<UnitFirmware>(c);
    // As the unit comes up: every scanner defined with its ports, and every
    // scan set scanning all of them once, in engineering units with the
    // excitation and temperature packets.
    firmware->SetDefined(unit.scanners);
    const std::string crs = std::to_string(unit.address);
    std::string ranges;
    for (int s = 1; s <= 8; ++s)
        if (const int ports = unit.scanners[static_cast<size_t>(s)]; ports > 0)
            ranges += " " + std::to_string(100 * s + 1) + "-" + std::to_string(100 * s + ports);
    for (int set = 1; set <= 5; ++set) {
        firmware->Answer("SD2 " + crs + " " + std::to_string(set) + " 1 0 1 0 FREE PAM 3 ;");
        firmware->Answer("SD3 " + crs + " " + std::to_string(set) + ranges + " ;");
    }
    for (const std::string& definition : unit.startDefinitions) firmware->Answer(definition);
    return firmware;
}

std::optional<Bytes> BuiltInReply(const UnitConfig& unit, UnitState& state, const std::string& cmd, bool framed) {
    if (!framed) return UnframedReply(unit, cmd);
    // A unit takes its command words in either case.
    if (const std::string upper = upperFirstWord(cmd); upper != cmd) return BuiltInReply(unit, state, upper, framed);
    if (auto reply = ModelReply(unit, state, cmd)) return reply;
    const std::string word = FirstWord(cmd);
    const uint8_t code = CommandCode(cmd);
    if (word == "LA4") return ReadyReply(unit, state);
    if (!state.firmware) state.firmware = MakeUnitFirmware(unit);
    UnitFirmware& firmware = *state.firmware;
    if (word == "SD1") return Sd1Reply(unit, state, firmware, cmd, code);
    if (word == "SD2" || word == "SD3" || word == "SD5") return DefinitionReply(state, firmware, word, cmd, code);
    if (word == "SD4") {
        state.scanDefinitions[4] = cmd;
        return MakeTextReply(kTypeComplete, 0, "", code);
    }
    if (word == "CA1" || word == "PC4") return PressureSetReply(state, word, cmd, code);
    if (word == "AD2") return StreamStart(unit, state, firmware, cmd, code);
    if (word == "AD1" || word == "OD0" || word == "OD1" || word == "OD4" || word == "OD9" || word == "SP5") {
        if (word == "AD1") firmware.SetPressure(state.pressure.psi * PressureUnitFactor(state.pressure.unitCode));
        return firmware.Answer(cmd);
    }
    if (IsTableWord(word)) return TableReply(unit, word, code);
    if (word == "LA1") return ValveReadReply(unit, state, cmd, code);
    if (word == "CV1") return ValveMoveReply(unit, state, cmd, code);
    if (word == "AD0") return StopReply(unit, state, code);
    return SetUpCommandReply(word);
}

}  // namespace sim
