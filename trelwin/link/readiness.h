#pragma once
// Bringing a unit's reply stream into step: the wait for a freshly connected
// unit to report ready, the resynchronisation by one LA4 probe, and the
// lookup from a unit address to its connection slot.
#include <array>
#include <cstdint>
#include <string>

namespace trelwin {

inline constexpr int kReadinessSlots = 9;  // elements 0 to 8, one per connection slot

struct ReadinessTables {
    // The unit on the slot last reported ready as a System 5206 with firmware 3 or later.
    std::array<bool, kReadinessSlots> Is5206System{};
    // The unit on the slot last reported ready as a Vok unit.
    std::array<bool, kReadinessSlots> IsVokUnit{};
    // Firmware version last read by the single-route readiness wait.
    float UnitVersion = 0;
    // Probes sent by the current readiness wait.
    int32_t ReadyPollCount = 0;
    // How long one readiness wait may last in all, in milliseconds of the
    // clock in force; 0 waits for as long as the unit takes.
    uint32_t ReadyTimeoutMs = 0;

    void reset() { *this = ReadinessTables(); }
};

extern ReadinessTables Readiness;

// The console line of a readiness wait that ran out of ReadyTimeoutMs (or of ms).
std::string ReadinessTimeoutLine(int16_t slot);
std::string ReadinessTimeoutLine(int16_t slot, uint32_t ms);

// The LA4 probe for a slot: "LA4 " + the unit address of the device row whose
// number is the slot, with its sign blank, + " ;".
std::string ReadinessProbe(int16_t slot);

// The connection slot of the first device row with this unit address and a
// slot; 0 when there is none. An address of 0 is taken as (and becomes) 100.
int16_t SocketForCRS(int16_t& crs);

// One LA4 probe to the slot, then replies are read and dropped until the
// answer to a probe arrives. Within a closing (SilenceBound) it ends, with
// its time-out line, at twice the closing's bound.
void ResyncSocket(int16_t slot);
// ResyncSocket for the slot of every device row of type 1, 2, 3 or 13.
void ResyncAll();
// As ResyncAll, but what waits on each slot is read off first.
void ResyncAllFlush();

// Probes the unit on the slot until it reports ready, prints its kind and
// version, and sets Is5206System, IsVokUnit and UnitVersion for the slot.
void WaitForJXTSysReady(int16_t slot);

// The version number that follows "ver" and the next blank in a System 5206
// ready text; 0 when the text holds none.
float VersionFromReadyText(const std::string& text);

}  // namespace trelwin
