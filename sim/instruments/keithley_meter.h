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

#include "sim/gpib/gpib_sim.h"

namespace sim {

class KeithleyMeterSim : public GpibBusDevice {
public:
    // model: 192, 195, 196 or 197.
    explicit KeithleyMeterSim(int model);

    int model() const { return model_; }
    void onWrite(const std::string& bytes, bool eoi) override;
    // Device clear: the power-on settings (function 0, auto-ranging), output
    // emptied, a pending error condition dropped.
    void clear() override;
    uint8_t serialPoll() override;

    // ---- the front panel (any digit may be set, also codes the meter lacks)
    int function() const;
    void setFunction(int code);
    int range() const;
    void setRange(int code);
    void setReading(double value);
    // The reply terminator (CR LF by default); the status echoes it.
    void setTerminator(std::string t);
    // The status text the meter would talk now, terminator included.
    std::string statusText() const;

    // ---- error injection
    // 192/195/197: raises the error condition with these cause bits of the
    // serial-poll byte; it clears once a serial poll has reported it.
    void injectStatusBits(uint8_t causes);
    // 196: sets these positions (4 and up) of the error word; they clear once
    // "U1X" has reported them.
    void injectErrorFlags(const std::vector<int>& positions);
    // The error condition (bit 32 alone) stays set whatever is read or sent.
    void setStuckError(bool on);
    // Commands with this letter are refused as illegal options, not executed.
    void refuseCommand(char letter);
    void clearRefusals();
    // Acts on what it hears but never talks (a read times out).
    void setSilent(bool on);
    // Talks this text (terminator added) in place of every reading; nullopt:
    // readings again.
    void setGarbledReading(std::optional<std::string> text);
    // Talks this text (terminator added) in place of the status, "U0X";
    // nullopt: the status again.
    void setGarbledStatus(std::optional<std::string> text);

    // ---- what was received
    // Every write, line terminators removed.
    std::vector<std::string> log() const;
    void clearLog();
    int polls() const;

private:
    enum class Talk { Reading, Status, ErrorWord };
    void execute(char letter, const std::string& option, Talk& talk);
    void raiseError(bool illegalOption, bool unknownLetter);
    bool validRange(int code) const;
    std::string statusLocked() const;
    std::string errorWordLocked();
    std::string readingLocked() const;
    char echo(unsigned char c) const;

    const int model_;
    mutable std::mutex m_;  // the meter's state (the base's mutex guards the output queue)
    int function_ = 0;
    int range_ = 0;
    double reading_ = 1.23456;
    std::string terminator_ = "\r\n";
    uint8_t errorBits_ = 0;      // 192/195/197: bit 32 and causes
    std::set<int> errorFlags_;   // 196: positions of the error word
    bool stuck_ = false;
    std::set<char> refused_;
    bool silent_ = false;
    std::optional<std::string> garbled_;
    std::optional<std::string> garbledStatus_;
    std::string pending_;
    std::vector<std::string> log_;
    int polls_ = 0;
};

}  // namespace sim
