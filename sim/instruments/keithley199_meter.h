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

#include "sim/instruments/letter_meter.h"

namespace sim {

class Keithley199Sim : public LetterMeterSim {
public:
    // functions: the number of function codes taken (0 .. functions-1); a
    // Keithley 2000 speaking this language takes ten.
    explicit Keithley199Sim(int functions = 8);

    // Device clear: power-on settings (function 0, auto-ranging), output and
    // unread input dropped, errors cleared. The terminator stays.
    void clear() override;
    uint8_t serialPoll() override;

    // ---- the front panel (and the base's function, range and reading)
    int terminatorCode() const;
    void setTerminatorCode(int code);

    // ---- faults (and the base's error flags, silence and garbled reading)
    // The status is answered with exactly these bytes (nullopt: the real one).
    void setRawStatus(std::optional<std::string> bytes);

private:
    void execute(char letter, const std::string& option, Talk& talk) override;
    void illegalCommand() override;
    std::string talkLocked(Talk talk) override;
    std::string terminatorLocked() const;

    const int functions_;
    int terminator_ = 0;
    std::optional<std::string> rawStatus_;
};

}  // namespace sim
