/*
 * Plays a scripted unit: the first word of each command picks the reply, so a test gets
 * acknowledgements, refusals and whole data streams without a real scan. InstallOn hands the
 * commands of one simulated unit to Answer, which builds an AD2 or OD1 stream as a single block of
 * bytes. The command counters and the pressure last until the object goes, so CA1 shapes the LA3
 * readings after it, and a refusal set by number strikes once.
 */
#include "sim/unit/stress_unit.h"

#include <sstream>
#include <vector>

namespace sim {

namespace {

// Punctuation turns into blanks before the split, so "SD1 111 (1 16 1);" gives SD1, 111, 1, 16, 1.
std::vector<std::string> Words(const std::string& cmd) {
    std::string clean = cmd;
    for (char& ch : clean)
        if (ch == ';' || ch == '(' || ch == ')' || ch == ',') ch = ' ';
    std::istringstream in(clean);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

Bytes Ack(uint8_t code) { return MakeTextReply(kTypeComplete, 0, "", code); }

void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

}  // namespace

Bytes StressUnit::Stream(int packets, uint8_t doneCode, int set) {
    Bytes out;
    if (cfg_.earlyDone) Append(out, Ack(doneCode));
    std::vector<double> values(static_cast<std::size_t>(cfg_.valuesPerPacket));
    // Runs on from packet to packet: with 3 codes and 8 values, the second packet starts at code 8
    // % 3 = 2.
    std::size_t nextCode = 0;
    for (int i = 1; i <= packets; ++i) {
        DataHeader h;
        h.status = 250;
        h.type = cfg_.dataType;
        h.packetNumber = static_cast<uint16_t>(i);
        h.unitAddress = static_cast<uint16_t>(cfg_.address);
        h.scanSet = static_cast<uint8_t>(set);
        for (std::size_t v = 0; v < values.size(); ++v) {
            if (!cfg_.codes.empty()) {
                values[v] = cfg_.codes[nextCode++ % cfg_.codes.size()];
                continue;
            }
            // With base 1000 and span 5, value 2 reads 1002 in packet 1 and 1007 in packet 2.
            values[v] = cfg_.valueBase + static_cast<double>(v) + (i % 2 == 0 ? cfg_.valueSpan : 0);
        }
        Append(out, MakeDataPacket(h, values));
    }
    Append(out, Ack(doneCode));
    return out;
}

std::optional<Bytes> StressUnit::Answer(const std::string& cmd) {
    const auto w = Words(cmd);
    if (w.empty()) return std::nullopt;
    const std::string& word = w[0];
    // The console sends this line to the unit before it lists the packets of
    // its acquisition; the unit leaves it unanswered.
    if (word == "SHOW_AD2_BUG") return Bytes();
    if (word == "SC2") {
        // The count starts at 1, so a setting of 0 matches no command.
        if (++sc2_ == cfg_.failSc2At) return MakeTextReply(kTypeRefused, -11, "Refused", 182);
        return Ack(182);
    }
    if (word == "CA3") {
        if (++ca3_ == cfg_.failCa3At) return MakeTextReply(kTypeRefused, -11, "Refused", 63);
        return Ack(63);
    }
    // The digit is added to 10 for SD and to 30 for PC: SD3 answers 13, PC4 answers 34.
    if (word.size() == 3 && (word.rfind("SD", 0) == 0 || word.rfind("PC", 0) == 0) && word[2] >= '0' &&
        word[2] <= '9')
        return Ack(static_cast<uint8_t>((word[0] == 'S' ? 10 : 30) + (word[2] - '0')));
    if (word == "SP0") return Ack(0);
    if (word == "CA1") {
        // "CA1 address pressure calout": the calibration unit sets the pressure.
        if (w.size() > 2) pressure_ = std::atof(w[2].c_str());
        return Ack(61);
    }
    if (word == "CV0" || word == "cv0") return Ack(70);
    if (word == "LA3") {
        const int address = w.size() > 1 ? std::atoi(w[1].c_str()) : 0;
        const int n = ++la3_;
        // At pressure 5, address 112 reads 5.00198 first and 5.00202 next; the count behind the
        // sign is shared by all addresses.
        const double value = pressure_ + (address % 10) * 0.001 + (n % 2 == 0 ? cfg_.noise : -cfg_.noise);
        return MakeFloatTextReply(static_cast<float>(value), "", 153);
    }
    if (word == "OD0") return Ack(110);
    if (word == "AD0") {
        ++ad0_;
        return Ack(100);
    }
    if (word == "AD1") return Ack(101);
    if (word == "OD1") return Stream(cfg_.od1Packets, 111, 0);
    if (word == "AD2") {
        int set = 1;
        if (w.size() > 1) set = std::atoi(w[1].c_str());
        // Keeps the index within packets; a set that is not a number reads as 0 and is refused
        // too.
        if (set < 1 || set > 5) return MakeTextReply(kTypeRefused, -11, "Refused", 102);
        return Stream(cfg_.packets[static_cast<std::size_t>(set)], 102, set);
    }
    return std::nullopt;
}

void StressUnit::InstallOn(UnitSimulator& sim, int unit) {
    // The responder keeps a bare pointer to this object, which must outlive its use by the
    // simulator.
    sim.setResponder(unit, [this](const std::string& cmd) { return Answer(cmd); });
}

}  // namespace sim
