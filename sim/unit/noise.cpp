/*
 * Builds a unit's whole answer to an AD2 command in one piece: data packets with known scatter,
 * then an end packet. The third word of the command chooses between raw counts, baseline readings
 * and noisy pressure sets. A CA1 command is only listened to, for the pressure that later sets
 * read, and other commands fall through. The shared state keeps that pressure, the AD2 commands
 * and the raw counts sent, all under its mutex.
 */
#include "sim/unit/noise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

constexpr uint8_t kDataCode = 250;
constexpr uint8_t kEndCode = 102;

std::vector<std::string> Words(const std::string& cmd) {
    std::vector<std::string> out;
    std::string w;
    for (char ch : cmd) {
        if (ch == ' ' || ch == '\t' || ch == ';' || ch == '\r' || ch == '\n') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

double Lookup(const std::map<int, double>& m, int port, double otherwise) {
    const auto it = m.find(port);
    return it == m.end() ? otherwise : it->second;
}

}  // namespace

Responder NoiseResponder(NoiseConfig cfg, std::shared_ptr<NoiseState> state) {
    return [cfg, state](const std::string& cmd) -> std::optional<Bytes> {
        const auto w = Words(cmd);
        if (w.empty()) return std::nullopt;
        std::lock_guard<std::mutex> l(state->mu);
        if (w[0] == "CA1" && w.size() >= 3) {
            state->setPressure = std::strtod(w[2].c_str(), nullptr);
            return std::nullopt;  // the unit's own answer
        }
        if (w[0] != "AD2" && w[0] != "ad2") return std::nullopt;
        state->commands.push_back(cmd);
        const int set = w.size() > 1 ? std::atoi(w[1].c_str()) : 1;
        // A missing third word counts as 0 and so asks for raw counts.
        const int mode = w.size() > 2 ? std::atoi(w[2].c_str()) : 0;
        Bytes out;
        int sent = 0;
        auto put = [&](const std::vector<double>& values) {
            ++sent;
            // With extraCodeEvery 3 a packet with code 7 goes before data packets 3, 6 and so on.
            // It takes no packet number itself.
            if (cfg.extraCodeEvery > 0 && sent % cfg.extraCodeEvery == 0) {
                const Bytes b = MakeTextReply(kTypeComplete, 0, "", 7);
                out.insert(out.end(), b.begin(), b.end());
            }
            DataHeader h;
            h.status = kDataCode;
            h.packetNumber = static_cast<uint16_t>(sent);
            h.unitAddress = static_cast<uint16_t>(cfg.address);
            h.kind = 10;
            // A set number outside 0 to 4 is sent as 1.
            h.scanSet = static_cast<uint8_t>(set >= 0 && set <= 4 ? set : 1);
            const Bytes b = MakeDataPacket(h, values);
            out.insert(out.end(), b.begin(), b.end());
        };
        if (mode == 0) {
            // Starts anew with each command, so the same configuration gives the same counts every
            // time.
            uint32_t seed = cfg.rawSeed;
            // n numbers every set, counted only those with real counts. With rawSets 3 and set 2
            // listed as not a number, four sets go out and three are recorded.
            for (int n = 1, counted = 0; counted < cfg.rawSets; ++n) {
                if (std::find(cfg.rawNotNumberSets.begin(), cfg.rawNotNumberSets.end(), n) != cfg.rawNotNumberSets.end()) {
                    put(std::vector<double>(static_cast<size_t>(cfg.ports), std::nan("")));
                    continue;
                }
                ++counted;
                std::vector<double> values;
                std::vector<int> counts;
                for (int p = 1; p <= cfg.ports; ++p) {
                    seed = seed * 1103515245u + 12345u;
                    const int span = 2 * cfg.rawSpread + 1;
                    // A spread of 2 gives a span of 5 and counts from 32766 to 32770. The upper
                    // half of the seed is used because the low bits of such a generator repeat
                    // after few steps.
                    const int c = 32768 + static_cast<int>((seed >> 16) % static_cast<uint32_t>(span)) - cfg.rawSpread;
                    values.push_back(c);
                    counts.push_back(c);
                }
                state->raw.push_back(counts);
                put(values);
            }
        } else if (mode == 5 || mode == 6) {
            // Mode 5 sends one set at the baseline; mode 6 sends cycleSets sets, each with the
            // port's drift added.
            const int sets = mode == 5 ? 1 : cfg.cycleSets;
            for (int n = 1; n <= sets; ++n) {
                std::vector<double> values;
                for (int p = 1; p <= cfg.ports; ++p)
                    values.push_back(cfg.baseline + (mode == 6 ? Lookup(cfg.drift, p, 0.0) : 0.0));
                put(values);
            }
        } else {
            // Here the mode is itself the number of sets. A limit cuts them short, but the end
            // packet still follows.
            const int sets = cfg.setLimit > 0 ? std::min(cfg.setLimit, mode) : mode;
            for (int n = 1; n <= sets; ++n) {
                std::vector<double> values;
                for (int p = 1; p <= cfg.ports; ++p) {
                    const double noise = Lookup(cfg.portNoise, p, cfg.noise);
                    // Odd sets read above and even ones below: pressure 10, error 0.1 and noise
                    // 0.02 give 10.12 and 10.08. Sets 5 to 104 are fifty of each, so their mean is
                    // 10.1 and their population deviation 0.02; sets outside that range are
                    // shifted by outsideOffset.
                    values.push_back(state->setPressure + Lookup(cfg.portError, p, 0.0) +
                                     (n % 2 == 1 ? noise : -noise) +
                                     (n < 5 || n > 104 ? cfg.outsideOffset : 0.0));
                }
                put(values);
            }
        }
        const Bytes end = MakeTextReply(kTypeComplete, 0, "", kEndCode);
        out.insert(out.end(), end.begin(), end.end());
        return out;
    };
}

}  // namespace sim
