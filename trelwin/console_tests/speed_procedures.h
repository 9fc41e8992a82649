#pragma once
// Throughput checks of the default unit over sweeps of scan configurations
// (SPEED-CHECK-2, SPEED-CHECK-3).
#include <cstdint>
#include <string>

namespace trelwin {

// The acquisition lengths, and which configurations of the sweep run (every
// one, or every n-th): tests sample the sweep with short acquisitions.
struct SpeedCheckSettings {
    int32_t Length2 = 5000;
    int32_t Length3 = 30000;
    int32_t EveryNth = 1;
    void reset() { *this = SpeedCheckSettings(); }
};
extern SpeedCheckSettings SpeedCheck;

void do_speed_check_2(std::string& CommandLine);
void do_speed_check_3(std::string& CommandLine);

// Wires their keywords in the command dispatcher.
void RegisterSpeedChecks();

}  // namespace trelwin
