/*
 * Answers two commands: CA1 sets a calibration output and LA3 reads it back with an offset and
 * noise. CA1 keeps the value as sent for LA3 and also stores it in psi in the shared
 * PressureState. Other commands, and LA3 for a module the unit lacks, give nullopt.
 */
#include "sim/unit/accuracy.h"

#include "platform/runtime/cnumbers.h"

#include <cstdlib>
#include "sim/unit/words.h"

namespace sim {

namespace {

// The seed advances on each call with a nonzero amplitude, so the sequence repeats from a given
// seed. A fraction of 0 gives -amplitude, 1 gives +amplitude.
double Noise(AccuracyState& a, double amplitude) {
    if (amplitude == 0) return 0;
    a.noiseSeed = a.noiseSeed * 1103515245u + 12345u;
    const double fraction = static_cast<double>((a.noiseSeed >> 8) & 0xFFFF) / 65535.0;  // 0 to 1
    return (2 * fraction - 1) * amplitude;
}

bool HasModule(const PcuConfig* pcu, int crs) {
    if (!pcu) return false;
    for (const PcuModule& m : pcu->modules)
        if (m.crs == crs) return true;
    return false;
}

}  // namespace

std::optional<Bytes> AccuracyReply(const AccuracyConfig& cfg, const PcuConfig* pcu, AccuracyState& a,
                                   PressureState& pressure, const std::string& cmd) {
    const auto w = SplitWords(cmd, kListSeparators);
    if (w.empty()) return std::nullopt;
    const uint8_t code = CommandCode(cmd);

    if (w[0] == "CA1") {
        double lrn = 0, px = 0;
        if (w.size() < 4 || !RealWord(w[1], lrn) || !RealWord(w[2], px) || w[3] != "CALOUT")
            return MakeRefusal(code, "CA1 refused");
        a.setPressure = px;
        a.outputs.push_back(cmd);
        // The scanners see the output too: the unit's own frames follow it.
        pressure.psi = px / PressureUnitFactor(pressure.unitCode);
        ++pressure.pressureSets;
        return MakeTextReply(kTypeComplete, 0, "", code);
    }
    if (w[0] == "LA3" && w.size() >= 3 && w[2] == "1") {
        double crs = 0;
        if (!RealWord(w[1], crs) || !HasModule(pcu, static_cast<int>(crs))) return std::nullopt;
        // Narrowed to float before it is stored, so the kept reading equals the one sent.
        const float value = static_cast<float>(a.setPressure + cfg.readOffset + Noise(a, cfg.readNoise));
        a.readings.push_back(value);
        return MakeFloatTextReply(value, "P = " + rt::CToString(value), code);
    }
    return std::nullopt;
}

}  // namespace sim
