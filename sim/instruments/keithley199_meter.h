#pragma once
// The Keithley 199 bench meter on the simulated GPIB bus. It speaks the
// one-letter command language of the 196: commands gather until "X" executes
// them ("F2X" function, "R3X" range, "U0X" machine status, "U1X" error status
// word, "G0X" a reading with its prefix, "Y<n>X" the reply terminator), and
// the meter talks what the last executed string asked for.
//
// Status (characters counted from 1): "199", function at 6, range at 22 ("0"
// while auto-ranging), the terminator code at 31, then the terminator.
// Terminator codes: 0 CR LF, 1 LF CR, 2 CR, 3 LF, 4 none (END alone).
// Errors set positions of the error word (12: illegal command, 13: illegal
// option), shown by bit 32 of the serial-poll byte until "U1X" reports them.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/gpib/gpib_sim.h"

namespace sim {

class Keithley199Sim : public GpibBusDevice {
public:
    // functions: the number of function codes taken (0 .. functions-1); a
    // Keithley 2000 speaking this language takes ten.
    explicit Keithley199Sim(int functions = 8);

    void onWrite(const std::string& bytes, bool eoi) override;
    // Device clear: power-on settings (function 0, auto-ranging), output and
    // unread input dropped, errors cleared. The terminator stays.
    void clear() override;
    uint8_t serialPoll() override;

    // ---- the front panel
    int function() const;
    void setFunction(int code);
    int range() const;
    void setRange(int code);
    void setReading(double value);
    int terminatorCode() const;
    void setTerminatorCode(int code);

    // ---- faults
    // The status is answered with exactly these bytes (nullopt: the real one).
    void setRawStatus(std::optional<std::string> bytes);
    void injectErrorFlags(const std::vector<int>& positions);
    void setSilent(bool on);
    // Talks this text (terminator added) in place of every reading; nullopt:
    // readings again.
    void setGarbledReading(std::optional<std::string> text);

    // ---- what was received
    std::vector<std::string> log() const;
    void clearLog();

private:
    enum class Talk { Reading, Status, ErrorWord };
    void execute(char letter, const std::string& option, Talk& talk);
    std::string terminatorLocked() const;

    const int functions_;
    mutable std::mutex m_;
    int function_ = 0;
    int range_ = 0;
    int terminator_ = 0;
    double reading_ = 1.23456;
    std::optional<std::string> rawStatus_;
    std::set<int> errorFlags_;
    bool silent_ = false;
    std::optional<std::string> garbled_;
    std::string pending_;
    std::vector<std::string> log_;
};

}  // namespace sim
