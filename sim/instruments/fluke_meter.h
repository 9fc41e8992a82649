#pragma once
// The Fluke 8842 and 8840 bench meters, as a device on the simulated GPIB bus
// and as a line responder for a serial line (instrument_sim.h's pty and TCP
// transports). They speak short device-dependent commands that act at once,
// several to a string:
//   "*"        reset: function 1 (VDC), auto-ranging, error code cleared
//   "X0"       clears the error code (and with it bit 32 of the serial poll)
//   "F<n>"     function 1..6 (VDC, VAC, 2-wire ohms, 4-wire ohms, DC mA, AC mA)
//   "R<n>"     R0 auto-ranging on, R7 off (the range in force stays), R1..R6
//              a fixed range; R8 (the lowest range) on the 8842 only
//   "?"        one reading
//   "G0"       configuration: function digit, range digit ("0" while
//              auto-ranging), rate digit, trigger digit
//   "G5"       (8842 only) status: character 3 is "0" while auto-ranging
//   "G7"       error status: "00" and the two-digit error code ("00": none)
//   "G8"       identity: "FLUKE,<model>,0,<revision>"
// Anything else is a syntax error (code 71) and ends the string. An error
// code stays latched, with bit 32 of the serial-poll byte, until "X0" or "*".
// Replies end with CR LF (on GPIB with END); on a serial line the transport
// adds its own terminator.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/instrument_sim.h"

namespace sim {

class FlukeMeterSim : public GpibBusDevice, public LineResponder {
public:
    // model: 8842 or 8840.
    explicit FlukeMeterSim(int model);

    int model() const { return model_; }
    // GPIB: each write is one command string; a reply replaces what the meter
    // had to say before.
    void onWrite(const std::string& bytes, bool eoi) override;
    // Device clear: output and unread input dropped; the settings stay.
    void clear() override;
    uint8_t serialPoll() override;
    // Serial line: one command string per line.
    std::optional<std::string> Process(const std::string& line) override;

    // ---- the front panel
    int function() const;
    void setFunction(int n);
    int range() const;  // the range in force (1..6, 8)
    void setRange(int n);  // a fixed range: auto-ranging off
    bool autoRanging() const;
    void setAutoRanging(bool on);
    void setReading(double value);
    // The identity reply without its line end.
    void setIdentity(std::string idn);
    // The highest function number accepted (6; an emulating meter takes more).
    void setMaxFunction(int n);

    // ---- errors and faults
    void injectError(int code);
    int errorCode() const;
    // Hears and acts, never answers (a read times out).
    void setSilent(bool on);
    // Answers this text in place of every reading; nullopt: readings again.
    void setGarbledReading(std::optional<std::string> text);

    // ---- what was received
    std::vector<std::string> log() const;  // every command string, line ends removed
    void clearLog();
    int resets() const;

private:
    // Runs one command string; the reply (without line end) or nullopt.
    std::optional<std::string> execute(const std::string& text);

    const int model_;
    mutable std::mutex m_;
    int function_ = 1;
    int range_ = 3;
    bool auto_ = true;
    int maxFunction_ = 6;
    double reading_ = 1.23456;
    std::string identity_;
    int error_ = 0;
    bool silent_ = false;
    std::optional<std::string> garbled_;
    std::vector<std::string> log_;
    int resets_ = 0;
};

}  // namespace sim
