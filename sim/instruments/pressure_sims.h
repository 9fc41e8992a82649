#pragma once
// Simulated pressure controllers for the drivers' tests and scripts/run:
//
//   MensorSim     the two-channel Mensor CPC6000 or CPC6050: line commands
//                 ("CHAN A", "SETPT 100", "SETPT?", "ERRORNO?" ...); a reply
//                 is one filler character, the payload and CR LF
//   Ppc3Sim       the PPC3: enhanced-format line commands with LF line ends,
//                 an "ERR?" queue answered "OK" when empty, valves DRV1-8
//   MakeRuskaEngine  the Ruska 7615 as a SCPI engine (scpi_engine.h) with its
//                 pressure mode ("TARE"/"ABSOLUTE") and tare value
//
// MensorSim and Ppc3Sim are line responders: attach them to a
// TcpInstrumentServer or PtyInstrumentPort (instrument_sim.h, with the
// model's reply terminator) or, through LineGpibDevice, to the GPIB
// simulator. Every line received is logged; all state is thread-safe.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/instrument_sim.h"
#include "sim/instruments/scpi_engine.h"

namespace sim {

// A line responder as a device on the simulated GPIB bus: each line written
// is one command; a reply leaves with the terminator and END. A new command
// discards a reply nobody read, as an IEEE 488.2 device does.
class LineGpibDevice : public GpibBusDevice {
public:
    LineGpibDevice(LineResponder& responder, std::string terminator)
        : responder_(responder), terminator_(std::move(terminator)) {}
    void onWrite(const std::string& bytes, bool eoi) override;

private:
    LineResponder& responder_;
    std::string terminator_;
    std::string pending_;
};

// Keeps the received lines and lets a test wait for them.
class LoggingResponder : public LineResponder {
public:
    std::vector<std::string> log() const;
    void clearLog();
    bool waitForLines(size_t n, int timeoutMs) const;

protected:
    void record(const std::string& line);
    mutable std::mutex mu_;

private:
    mutable std::condition_variable cv_;
    std::vector<std::string> log_;
};

class MensorSim : public LoggingResponder {
public:
    // model: 6000 or 6050 (the identity, the "ERRORNO?" layout, BARO?/TARE?,
    // the calibration-disable switch).
    explicit MensorSim(int model);
    static constexpr const char* kTerminator = "\r\n";

    std::optional<std::string> Process(const std::string& line) override;

    struct Channel {
        double pressure = 0;
        double setPoint = 0;
        double upperLimit = 100;
        double lowerLimit = 0;
        double rangeMin = 0;
        double rangeMax = 100;
        double stableWindow = 0.02;  // percent
        bool autoRange = false;
        std::string ptype = "GAUGE";
        bool stable = true;
        bool zeroing = false;
        double baro = 14.7;
        bool calDisabled = false;
        std::string mode = "STANDBY";  // CONTROL, MEASURE, VENT, STANDBY
        std::string listCal = "PRI,610001,100;BAR,0,610003";
    };
    Channel channel(char c) const;
    void setChannel(char c, const Channel& ch);
    char active() const;
    void setActive(char c);

    void setIdentity(std::string payload);
    // The controller ignores "CHAN" (the active channel stays).
    void setRefuseChannelSwitch(bool on);
    // The reply to every "AUTORANGE?" or "STABLE?" (empty: the state's word).
    void setWordReply(std::string command, std::string reply);
    // An error (1..255) waits for the next "ERRORNO?".
    void pushError(int code, std::string text);
    // Every command starting with prefix leaves this error behind.
    void refuseCommand(std::string prefix, int code, std::string text);
    void clearRefusals();

private:
    std::string errorReply();
    const int model_;
    std::string identity_;
    std::map<char, Channel> channels_;
    char active_ = 'A';
    bool refuseSwitch_ = false;
    std::map<std::string, std::string> wordReplies_;
    std::vector<std::pair<int, std::string>> errors_;
    std::vector<std::tuple<std::string, int, std::string>> refusals_;
};

class Ppc3Sim : public LoggingResponder {
public:
    Ppc3Sim();
    static constexpr const char* kTerminator = "\n";

    std::optional<std::string> Process(const std::string& line) override;

    void setIdentity(std::string idn);
    // The reply to "SR?" ("R", "NR", "OL", "OP", "ER" or anything).
    void setStability(std::string reply);
    // "MMODE N" is refused with an error (the instrument knows only G and A).
    void setRejectModeN(bool on);
    // The next "ERR?" replies give these texts, then "OK".
    void pushError(std::string text);
    // Every command starting with prefix leaves this error text behind.
    void refuseCommand(std::string prefix, std::string text);
    void setMsgFmtReply(std::string reply);
    void setUnit(std::string unit);
    void setAutoZeroing(bool on);

    std::string measurementMode() const;
    int valve(int n) const;
    void setValve(int n, int state);
    double setPoint() const;
    double fullScale() const;
    bool remote() const;
    std::string range() const;

private:
    std::string idn_ = "DH INSTRUMENTS INC, PPC3, 3000123, Ver1.03";
    std::string stability_ = "R";
    bool rejectN_ = false;
    std::vector<std::string> errors_;
    std::vector<std::pair<std::string, std::string>> refusals_;
    std::string msgFmt_ = "1";
    std::string unit_ = "KPA G";
    bool zeroing_ = false;
    std::string mode_ = "A";
    int valves_[9] = {};
    double setPoint_ = 0, fullScale_ = 100, tolerance_ = 0.01, atm_ = 101.325, pressure_ = 0;
    bool remote_ = false;
    std::string range_ = "100";
    int status_ = 0;
};

// A SCPI engine that answers as a Ruska 7615: the identity
// "Ruska Instrument,7615,<serial>,<revision>", ":SENSE:PRESSURE:MODE" with
// TARE or ABSOLUTE, ":CALCULATE:TARE:VALUE", and the engine's pressure,
// status and error-queue subsystems.
std::shared_ptr<ScpiEngine> MakeRuskaEngine();

}  // namespace sim
