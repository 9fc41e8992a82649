#pragma once
// A unit as the console stress checks and packet logs see it: every set-up
// command (SD1 to SD5, PC1, PC2, PC4, SC2, CA3) acknowledged, AD2 and OD1
// answered with a stream of data packets that ends in the completion packet,
// AD0 with its stop reply. The stream lengths are settings, so that a test
// runs a short stream and a benchmark a long one; one SC2 can be made to
// fail.
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/packets.h"
#include "sim/unit/simulator.h"

namespace sim {

struct StressUnitConfig {
    int address = 111;
    // Data packets of an AD2 on scan set 1 to 5 (index 0 unused) before its
    // completion packet (102).
    std::array<int, 6> packets{0, 12, 4, 6, 4, 4};
    int valuesPerPacket = 8;
    // Raw codes of the data packets: channel c (from 0) reads base + c, and
    // every second packet span more, so that each channel's span is span.
    int valueBase = 1000;
    int valueSpan = 0;
    // When not empty, the values are these codes in turn instead.
    std::vector<double> codes;
    uint8_t dataType = kTypeData16;
    // Data packets that OD1 sends before its completion packet (111).
    int od1Packets = 2;
    // The SC2 command (counting from 1) that is refused; 0: none.
    int failSc2At = 0;
    // The CA3 command (counting from 1) answered with type 128; 0: none.
    int failCa3At = 0;
    // Answer the AD2 command with a completion packet first (before any data).
    bool earlyDone = false;
    // LA3 of a calibration unit reads the pressure CA1 set, plus its
    // address's last digit in thousandths, plus a noise of +-noise that
    // alternates from one reading to the next.
    double noise = 0.00002;
};

class StressUnit {
public:
    explicit StressUnit(StressUnitConfig c = {}) : cfg_(c) {}
    std::optional<Bytes> Answer(const std::string& cmd);
    void InstallOn(UnitSimulator& sim, int unit);
    int Sc2Count() const { return sc2_; }
    int Ad0Count() const { return ad0_; }
    int La3Count() const { return la3_; }

private:
    Bytes Stream(int packets, uint8_t doneCode, int set);
    StressUnitConfig cfg_;
    std::atomic<int> sc2_{0}, ca3_{0}, ad0_{0}, la3_{0};
    std::atomic<double> pressure_{0};
};

}  // namespace sim
