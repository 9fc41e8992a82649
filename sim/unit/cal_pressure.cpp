/*
 * Models the pressure at a unit's calibration valves and the data its scanners give for it. CA1
 * and PC4 change the shared PressureState; LA3 and AD2 report from it. The pressure is held in psi
 * and converted with the current unit code on the way in and out, so a PC4 after a CA1 changes the
 * reported numbers but not the pressure itself.
 */
#include "sim/unit/cal_pressure.h"
#include "platform/runtime/cnumbers.h"

#include <cctype>
#include <cstdlib>
#include <vector>
#include "platform/runtime/strings.h"
#include "sim/unit/words.h"

namespace sim {

namespace {

constexpr uint8_t kCodeCa1 = 0;

std::optional<double> Real(const std::string& w) {
    double v = 0;
    if (!RealWord(w, v)) return std::nullopt;
    return v;
}

}  // namespace

double PressureUnitFactor(int code) {
    // Entry 0 is a filler that lets the code index the table directly. No factor is zero, so CA1
    // can divide by the result.
    static const double kFactors[13] = {1.0,      1.0,     27.673,   6894.757, 703.0696, 70.30696, 0.068046,
                                        51.71493, 703.08,  0.0689475, 6.894757, 68.94757, 144.0};
    return code >= 1 && code <= 12 ? kFactors[code] : 1.0;
}

std::optional<Bytes> PressureReply(const PressureModelConfig& config, PressureState& state,
                                   const CoefficientMemory& memory, const std::array<int, 9>& defined,
                                   int unitAddress, const std::string& cmd) {
    auto w = SplitWords(cmd, kListSeparators);
    for (std::string& word : w) word = rt::AsciiUpper(word);
    if (w.empty()) return std::nullopt;
    const double factor = PressureUnitFactor(state.unitCode);
    if (w[0] == "CA1") {
        const auto p = w.size() >= 4 ? Real(w[2]) : std::nullopt;
        if (!p || w[3] != "CALOUT") return MakeRefusal(kCodeCa1, "CA1 refused");
        // With unit code 3, an output of 6894.757 is stored as 1 psi.
        state.psi = *p / factor;
        ++state.pressureSets;
        return MakeTextReply(kTypeComplete, 0, "", kCodeCa1);
    }
    if (w[0] == "PC4") {
        const auto u = w.size() >= 3 ? Real(w[2]) : std::nullopt;
        // The range is checked before the fraction is cut off: 12.5 is refused, 1.9 is taken as 1.
        if (!u || *u < 1 || *u > 12) return MakeRefusal(kStatusPc4, "PC4 refused");
        state.unitCode = static_cast<int>(*u);
        return MakeTextReply(kTypeComplete, 0, "", kStatusPc4);
    }
    if (w[0] == "LA3") {
        const auto crs = w.size() >= 3 ? Real(w[1]) : std::nullopt;
        // With fewer than three words crs is empty, and the test stops before it reads w[2].
        if (!crs || !config.calUnits.count(static_cast<int>(*crs)) || w[2] != "1") return std::nullopt;
        const auto offset = config.readingOffsets.find(static_cast<int>(*crs));
        double value = state.psi * factor + (offset == config.readingOffsets.end() ? 0.0 : offset->second);
        // The counter is raised first, so the first reading is odd and gets minus the noise, the
        // second plus.
        value += ++state.readings % 2 ? -config.readingNoise : config.readingNoise;
        return MakeFloatTextReply(static_cast<float>(value), "P = true", kCodeLa3);
    }
    if (w[0] == "AD2") {
        std::vector<double> values;
        for (int s = 1; s <= 8; ++s) {
            const auto& ports = memory.scanners[static_cast<size_t>(s)].ports;
            // A defined port without stored coefficients is still sent, with zero 0 and span 1.
            for (int p = 1; p <= defined[static_cast<size_t>(s)]; ++p) {
                double zero = 0, span = 1;
                if (static_cast<size_t>(p) <= ports.size()) {
                    zero = ports[static_cast<size_t>(p - 1)][0];
                    span = ports[static_cast<size_t>(p - 1)][1];
                }
                const auto e = config.errors.find(s * 100 + p);
                const PortError err = e == config.errors.end() ? PortError{} : e->second;
                // At 10 psi, an offset of 0.5 and a gain of 2 give 20.5 psi, which then passes
                // through the port's zero and span and the unit factor.
                values.push_back((zero + span * (err.offset + err.gain * state.psi)) * factor);
            }
        }
        Bytes out;
        // The frame count comes from the configuration, not from the command; the frames differ
        // only in their packet number.
        for (int n = 1; n <= config.frames; ++n) {
            DataHeader h;
            h.status = kCodeData;
            h.type = kTypeDataFloat;
            h.packetNumber = static_cast<uint16_t>(n);
            h.unitAddress = static_cast<uint16_t>(unitAddress);
            h.kind = 10;
            h.scanSet = 1;
            const Bytes f = MakeDataPacket(h, values);
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace sim
