#pragma once
// What the Keithley 19x meters on the simulated GPIB bus share: the
// one-letter command language, where commands gather until "X" executes
// them, each a letter and its digits, and the meter talks what the last
// executed string asked for (its status, its error word, or else the present
// reading); and the front panel, the error word's positions, a silent meter,
// a garbled reading and the log of what the meter heard. Each model says
// what a command does and what it talks.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/gpib/gpib_sim.h"

namespace sim {

class LetterMeterSim : public GpibBusDevice {
public:
    void onWrite(const std::string& bytes, bool eoi) override;

    // ---- the front panel (any digit may be set, also codes the meter lacks)
    int function() const;
    void setFunction(int code);
    int range() const;
    void setRange(int code);
    void setReading(double value);

    // ---- faults
    // Sets these positions (4 and up) of the error word; they clear once
    // "U1X" has reported them.
    void injectErrorFlags(const std::vector<int>& positions);
    // Acts on what it hears but never talks (a read times out).
    void setSilent(bool on);
    // Talks this text (terminator added) in place of every reading; nullopt:
    // readings again.
    void setGarbledReading(std::optional<std::string> text);

    // ---- what was received
    // Every write, line terminators removed.
    std::vector<std::string> log() const;
    void clearLog();

protected:
    enum class Talk { Reading, Status, ErrorWord };
    // One command of an executed string, its letter upper-cased; with m_ held.
    virtual void execute(char letter, const std::string& option, Talk& talk) = 0;
    // What stood where a command's letter was due is none; with m_ held.
    virtual void illegalCommand() = 0;
    // What the meter talks once a string asked for talk; with m_ held.
    virtual std::string talkLocked(Talk talk) = 0;

    mutable std::mutex m_;  // the meter's state (the base's mutex guards the output queue)
    int function_ = 0;
    int range_ = 0;
    double reading_ = 1.23456;
    std::set<int> errorFlags_;  // positions of the error word
    std::optional<std::string> garbled_;
    std::string pending_;  // what came after the last "X"

private:
    bool silent_ = false;
    std::vector<std::string> log_;
};

}  // namespace sim
