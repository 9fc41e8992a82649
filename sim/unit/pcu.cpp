/*
 * Answers the text commands sent to simulated pressure modules. PcuReply splits a command into
 * words, finds the module by the address in the second word and picks the reply by the first.
 * PcuState carries over from one command to the next what was stored and how far each module's
 * readings have run, so a parameter set by PC3 is what LA3 reads later. A known command with bad
 * arguments is refused in a reply; nullopt means that nothing here answers the command.
 */
#include "sim/unit/pcu.h"
#include "platform/runtime/cnumbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "sim/unit/words.h"

namespace sim {

namespace {

constexpr uint8_t kCodeOp6 = 136;
constexpr uint8_t kCodeLa4 = 154;
constexpr int kSystemAddress = 100;
constexpr int kTransducerCodeParameter = 27;

// Takes a word only if strtol uses all of it: "12" passes, "12.5" and "12a" do not. On failure out
// keeps its value.
bool WholeNumber(const std::string& w, int& out) {
    // Needed because strtol on an empty word also stops at the terminator, which would pass as 0.
    if (w.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (*end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

// The pointer leads into config.modules and holds only as long as that list is unchanged.
const PcuModule* Find(const PcuConfig& config, int crs) {
    for (const auto& m : config.modules)
        if (m.crs == crs) return &m;
    return nullptr;
}

void Start(const PcuConfig& config, PcuState& state) {
    // Done once per state; a second run would overwrite the parameters PC3 has stored.
    if (state.started) return;
    state.started = true;
    for (const auto& m : config.modules) {
        auto& p = state.parameters[m.crs];
        p = m.parameters;
        // Set after the copy, so the transducer code wins over a parameter 27 in the module's own
        // list.
        p[kTransducerCodeParameter] = m.transducerCode;
        state.noiseSeeds[m.crs] = 12345u + static_cast<uint32_t>(m.crs);
    }
}

// A reading with its noise: a fixed pseudo-random sequence per module, so
// that runs repeat exactly.
double Noisy(const PcuModule& m, PcuState& state, double value) {
    std::size_t& taken = state.sequenceReads[m.crs];
    // Planned readings come first, one per call and without noise. Pressure and counts draw on the
    // same sequence, because the position is kept per module.
    if (taken < m.readingSequence.size()) return m.readingSequence[taken++];
    if (m.noise == 0) return value;
    uint32_t& seed = state.noiseSeeds[m.crs];
    // The unsigned product wraps at 32 bits, which is defined and part of the generator.
    seed = seed * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random ones of such a generator, and scales the other 24 to
    // 0 up to but not including 1.
    const double unit = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);  // 0 to 1
    // With a noise of 0.5, a unit of 0.75 adds 0.25, and a unit of 0 takes away 0.5.
    return value + (2.0 * unit - 1.0) * m.noise;
}

std::string ValueText(double v) {
    char buf[64];
    rt::CFormat(buf, sizeof buf, "%.7g", v);
    return buf;
}

Bytes Ack(uint8_t code = 0) { return MakeTextReply(kTypeComplete, 0, "", code); }
Bytes Error(const std::string& text, uint8_t code = 0) { return MakeTextReply(kTypeRefused, 0, text, code); }

// The reply, behind the stray packets a busy unit still had on their way.
Bytes WithStrays(const PcuConfig& config, Bytes reply) {
    // Strays and reply share one buffer, so the reader must split them by the length in each head.
    // Two strays put 48 bytes before the reply.
    Bytes out;
    for (int i = 0; i < config.strayPackets; ++i) {
        DataHeader h;
        h.status = kCodeData;
        h.type = kTypeDataNone;
        h.packetNumber = static_cast<uint16_t>(i + 1);
        const Bytes stray = MakeDataPacket(h, {});
        out.insert(out.end(), stray.begin(), stray.end());
    }
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
}

// LA3 crs n: the module's pressure (1) or counts (2), with its noise, or
// its parameter -n by name (a whole number where the module keeps them so).
Bytes ReadingReply(const PcuConfig& config, PcuState& state, const PcuModule& m, const std::map<int, double>& parameters,
                   const std::vector<std::string>& w) {
    int n = 0;
    if (w.size() < 3 || !WholeNumber(w[2], n)) return Error("LA3 argument refused", kCodeLa3);
    double value = 0;
    std::string text;
    if (n == 1 || n == 2) {
        value = Noisy(m, state, n == 1 ? m.pressure : m.counts);
        text = (n == 1 ? "P = " : "C = ") + ValueText(value);
    } else if (n < 0) {
        // The minus sign only marks a parameter: -27 reads parameter 27. One that is not stored
        // reads as 0, and one without a name is called "P27".
        const auto found = parameters.find(-n);
        value = found == parameters.end() ? 0.0 : found->second;
        const auto name = m.names.find(-n);
        text = (name == m.names.end() ? "P" + std::to_string(-n) : name->second) + " = " + ValueText(value);
        // The limits are checked before rounding, because the result must fit 32 bits. A value
        // outside them, or not finite, goes out as a float below.
        if (m.integerParameters && std::isfinite(value) && std::fabs(value) < 2147483647.0)
            return WithStrays(config, MakeTextReply(kTypeComplete, static_cast<int32_t>(std::lround(value)), text, kCodeLa3));
    } else {
        // Reached by 0 and by numbers above 2.
        return Error("LA3 argument refused", kCodeLa3);
    }
    return WithStrays(config, MakeFloatTextReply(static_cast<float>(value), text, kCodeLa3));
}

// OP6 crs 3 or 5: the quartz or compensation test as one row of one column,
// the first value of the table.
Bytes TestTableReply(const PcuModule& m, const std::vector<std::string>& w) {
    int n = 0;
    if (w.size() < 3 || !WholeNumber(w[2], n) || (n != 3 && n != 5)) return Error("OP6 argument refused", kCodeOp6);
    // Eight bytes of head and sizes plus one 4-byte float, hence the length of 12.
    Bytes b(12, 0);
    b[0] = kCodeOp6;
    b[1] = 33;
    PutU16(b, 2, 12);
    PutU16(b, 4, 1);
    PutU16(b, 6, 1);
    const float v = static_cast<float>(n == 3 ? m.quartzTest : m.compensationTest);
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutU32(b, 8, bits);
    return b;
}

}  // namespace

std::optional<Bytes> PcuReply(const PcuConfig& config, PcuState& state, const std::string& cmd, float systemValue) {
    // Must run before any parameter is read, so that the first command already finds the
    // configured values.
    Start(config, state);
    const auto w = SplitWords(cmd, kListSeparators);
    if (w.size() < 2) return std::nullopt;
    const std::string& word = w[0];
    int address = 0;
    if (!WholeNumber(w[1], address)) return std::nullopt;

    // Handled before the module is looked up, so the unit code is stored for an address without a
    // module too.
    if (word == "PC4") {
        int unitCode = 0;
        if (w.size() < 3 || !WholeNumber(w[2], unitCode)) return Error("PC4 refused", kStatusPc4);
        state.pressureUnits[address] = unitCode;
        return Ack(kStatusPc4);
    }
    // The system address needs no module for LA4. Its other commands go on to the lookup below.
    if (word == "LA4" && address == kSystemAddress)
        return WithStrays(config, MakeFloatTextReply(systemValue, config.systemText, kCodeLa4));

    const PcuModule* m = Find(config, address);
    if (!m) return std::nullopt;
    // Taken after the lookup, so an unknown address adds no entry. It is a reference, so what PC3
    // writes through it stays in the state.
    auto& parameters = state.parameters[address];

    if (word == "LA4") return WithStrays(config, MakeFloatTextReply(0.0f, m->revisionText, kCodeLa4));
    if (word == "LA3") return ReadingReply(config, state, *m, parameters, w);
    if (word == "OP6") return TestTableReply(*m, w);
    if (word == "PC1") {
        int d = 0;
        double resolution = 0, fullScale = 0;
        // The size test comes first and guards the word accesses after it. The third word must be
        // the last digit of the address: 1 for module 111, 5 for 125.
        const bool wellFormed = w.size() >= 6 && WholeNumber(w[2], d) && (w[3] == "DIFF" || w[3] == "ABS") &&
                                RealWord(w[4], resolution) && RealWord(w[5], fullScale) && d == address % 10;
        if (!wellFormed || m->refusesRange) return Error("PC1 range set-up refused");
        // The whole command text is kept as the range, and a refused command leaves the earlier
        // one in place.
        state.ranges[address] = cmd;
        return Ack();
    }
    if (word == "CV0") {
        int n = 0, v = 0;
        if (w.size() < 4 || !WholeNumber(w[2], n) || !WholeNumber(w[3], v)) return Error("CV0 refused");
        state.conversions[address][n] = v;
        return Ack();
    }
    if (word == "PC3") {
        int n = 0;
        double v = 0;
        if (w.size() < 4 || !WholeNumber(w[2], n) || !RealWord(w[3], v) || m->refusesStores) return Error("PC3 refused");
        // Stored under the positive number: after PC3 sets parameter 5 to 2.5, LA3 with -5 reads
        // 2.5.
        parameters[n] = v;
        return Ack();
    }
    return std::nullopt;
}

}  // namespace sim
