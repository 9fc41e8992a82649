#pragma once
// The Keithley 192, 195, 196 and 197 bench meters as devices on the simulated
// GPIB bus. They speak the one-letter device-dependent command language of
// those meters: commands gather until "X" executes them ("F2X" selects a
// function, "R3X" a range, "U0X" asks for the machine status, "U1X" for the
// 196's error status word, "G0X" for a reading with its prefix), and the
// meter talks whatever the last executed string asked for: the status, the
// error word, or else the present reading. Errors show in the serial-poll
// byte (bit 32 with the model's cause bits; the 196 keeps its causes in the
// error word instead).
//
// Status texts (characters counted from 1, terminator CR LF by default):
//   192  "F" function range "0000" and the echo of the terminator's last
//        byte at 8
//   195  "195", function at 6, range at 7, the terminator's two bytes echoed
//        at 21 and 22 (the bytes themselves follow at 23 and 24)
//   196  "196", function at 6, range at 21 and again at 23 (22 and 24: "0")
//   197  "197", function at 4, range at 5 (R7 auto-ranges too and shows 7),
//        the terminator's last byte echoed at 14
// A control byte is echoed as (code AND 15) OR 48, so LF shows as ":" and
// CR as "=".
#include <cstdint>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "sim/instruments/letter_meter.h"

namespace sim {

class KeithleyMeterSim : public LetterMeterSim {
public:
    // model: 192, 195, 196 or 197.
    explicit KeithleyMeterSim(int model);

    int model() const { return model_; }
    // Device clear: the power-on settings (function 0, auto-ranging), output
    // emptied, a pending error condition dropped.
    void clear() override;
    uint8_t serialPoll() override;

    // ---- the front panel (and the base's function, range and reading)
    // The reply terminator (CR LF by default); the status echoes it.
    void setTerminator(std::string t);
    // The status text the meter would talk now, terminator included.
    std::string statusText() const;

    // ---- error injection
    // 192/195/197: raises the error condition with these cause bits of the
    // serial-poll byte; it clears once a serial poll has reported it.
    void injectStatusBits(uint8_t causes);
    // 196: injectErrorFlags sets positions of its error word.
    // The error condition (bit 32 alone) stays set whatever is read or sent.
    void setStuckError(bool on);
    // Commands with this letter are refused as illegal options, not executed.
    void refuseCommand(char letter);
    void clearRefusals();
    // Talks this text (terminator added) in place of the status, "U0X";
    // nullopt: the status again.
    void setGarbledStatus(std::optional<std::string> text);

    // ---- what was received (and the base's log)
    int polls() const;

private:
    void execute(char letter, const std::string& option, Talk& talk) override;
    void illegalCommand() override { raiseError(false, true); }
    std::string talkLocked(Talk talk) override;
    void raiseError(bool illegalOption, bool unknownLetter);
    bool validRange(int code) const;
    std::string statusLocked() const;
    std::string errorWordLocked();
    std::string readingLocked() const;
    char echo(unsigned char c) const;

    const int model_;
    std::string terminator_ = "\r\n";
    uint8_t errorBits_ = 0;      // 192/195/197: bit 32 and causes
    bool stuck_ = false;
    std::set<char> refused_;
    std::optional<std::string> garbledStatus_;
    int polls_ = 0;
};

}  // namespace sim
