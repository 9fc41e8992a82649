#pragma once
// Several scanner units behind one connection, as a chain of interface units
// answers the host through the first of them. Each unit runs the firmware
// model of firmware.h under its own address; a command that names a unit
// address (SD1 to SD5, LA4, OD4) goes to that unit, and the acquisition and
// output commands go to every unit that has a scan set up:
//   - AD2 n: every such unit's packets, one unit after another, then one
//     closing reply (102);
//   - AD1 n: every such unit acquires into its own buffer; one reply (101);
//   - OD1: every buffer in unit order, then the closing reply (111);
//     OD1 k (k > 0): the next k packets, taken from the units in turn, then 111;
//   - OD0: every buffer emptied; one reply (110);
//   - AD0: its reply (100), with as many data packets right behind it as the
//     test asks; as many late ones come ahead of the answer to the next command.
// The units acquire side by side: the time an acquisition takes passes once,
// as long as the longest of them.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/unit/firmware.h"
#include "sim/unit/simulator.h"

namespace sim {

struct ChainConfig {
    std::vector<int> addresses{111};  // the units, the first one being the one connected
    FirmwareConfig firmware;          // what every unit runs (its address is set per unit)
    int lateAfterStop = 0;            // data packets that arrive late after the reply to AD0
    int behindStop = 0;               // data packets sent right behind the reply to AD0
    int strayBeforeAd1 = 0;           // data packets sent ahead of the reply to AD1
    // By unit address: seconds that unit's clock runs ahead of the others',
    // so that it stamps the frames of a common trigger that much later.
    std::map<int, double> clockAhead;
    // By unit address: a PFIU's resynchronisation figures (FrameReadings).
    std::map<int, std::array<uint64_t, 3>> resyncCounters;
    // By unit address: the time that unit takes to read each scanner's
    // excitation and zero (FrameReadings).
    std::map<int, double> zeroReadSeconds;
    // AD2 goes out as the units send it, each packet at its time, the units'
    // packets merged in time order, through the simulator's stream;
    // otherwise at once, when the acquisition is over.
    bool pacedAd2 = false;
};

class UnitChain {
public:
    explicit UnitChain(ChainConfig config);
    ~UnitChain();

    std::optional<Bytes> Answer(const std::string& cmd);
    // Puts the chain behind the simulator's unit, until the chain goes.
    void InstallOn(UnitSimulator& sim, int unit);

    // The firmware of a unit address (nullptr: no such unit).
    UnitFirmware* Unit(int address);
    void SetLateAfterStop(int n);
    // Packets still held in the output buffers.
    std::size_t Buffered() const;

private:
    class HeldTime;
    std::optional<Bytes> AnswerLocked(const std::vector<std::string>& w, const std::string& word,
                                      const std::string& cmd);
    Bytes Acquire(const std::string& word, const std::string& cmd, int set);
    Bytes AcquirePaced(const std::string& cmd, int set);
    Bytes Output(long count);
    Bytes Deliver(Bytes bytes);
    std::vector<std::size_t> Taking(int set) const;

    ChainConfig cfg_;
    std::unique_ptr<HeldTime> time_;
    std::vector<std::unique_ptr<UnitFirmware>> units_;
    std::vector<std::deque<Bytes>> buffers_;
    int lateLeft_ = 0;          // late packets still to come after a stop
    std::size_t nextUnit_ = 0;  // whose packet OD1 k takes next
    mutable std::mutex mu_;
    UnitSimulator* sim_ = nullptr;  // where it was installed; gone when seat_ is no longer seated
    ResponderSeat seat_;  // last: it leaves first, while the rest is whole
};

// The packets of a stream of whole packets, by the length in each head.
std::vector<Bytes> SplitPackets(const Bytes& stream);

}  // namespace sim
