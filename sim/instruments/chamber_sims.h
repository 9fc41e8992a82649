#pragma once
// Simulated temperature chamber controllers for the chamber drivers' tests:
//
//   SunEc1xSim        the Sun EC1x: "TEMP?", "SET?", "RATE?", "UCHAN?",
//                     "WAIT?" answered by a number (or "FOREVER"); "SET=",
//                     "RATE=", "WAIT=", "STOP" answered "OK"; any answer can
//                     be replaced
//   Thermotron2800Sim the Thermotron 2800: "CB" clears the buffers, "DEC"
//                     pops the error code queue (0 when empty), "DID" gives
//                     "2800-V2.13", "DAL"/"D2V"/"DST"/"D1V"/"D1S" dump values,
//                     "S"/"I"/"RM"/"L1S<value>" are orders; on a serial line
//                     commands and replies may carry the prefix byte 255 and
//                     "#" with a one-character address
//   MultiDropLine     several line responders on one serial line: each line
//                     goes to all of them, the first answer is sent
//
// The chambers settle toward their set point at their ramp rate when the
// test advances their time (advance(seconds)). Line responders: attach them
// to a TcpInstrumentServer or PtyInstrumentPort (instrument_sim.h) or,
// through LineGpibDevice (pressure_sims.h), to the GPIB simulator. Every
// line received is logged; all state is thread-safe.
#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/instruments/instrument_sim.h"
#include "sim/instruments/pressure_sims.h"

namespace sim {

class SunEc1xSim : public LoggingResponder {
public:
    static constexpr const char* kTerminator = "\n";
    std::optional<std::string> Process(const std::string& line) override;

    // The reply to every command that starts with prefix (nullopt: the
    // model's own again).
    void setAnswer(const std::string& prefix, std::optional<std::string> reply);
    void setTemperature(double t);
    double temperature() const;
    double setPoint() const;
    void setSetPoint(double v);
    double rate() const;
    std::string wait() const;
    void setUserTemperature(double t);
    bool stopped() const;
    // Moves the chamber toward its set point for seconds at its ramp rate
    // (degrees per minute).
    void advance(double seconds);

private:
    std::map<std::string, std::string> answers_;
    double temperature_ = 22.0, setPoint_ = 22.0, rate_ = 1.0, user_ = 21.5;
    std::string wait_ = "FOREVER";
    bool stopped_ = false;
};

class Thermotron2800Sim : public LoggingResponder {
public:
    // On TCP every command that answers no data gives this line all the same.
    static constexpr const char* kTcpDiscardLine = "\r\n";

    std::optional<std::string> Process(const std::string& line) override;

    // Serial framing: the prefix byte 255 in front of commands and replies;
    // the multi-drop address (-1: none) commands must carry and replies get.
    void setPrefix(bool on);
    void setAddress(int address);
    // Replies go out with this address instead (a controller answering for
    // another one); -2: the controller's own.
    void setReplyAddress(int address);
    // Orders answer kTcpDiscardLine (the TCP adapter).
    void setTcp(bool on);
    // The reply text of every dump or order ends with this: CR LF, as the
    // controller ends them on GPIB and TCP; "" on a serial line, where the
    // line's own terminator ends them.
    void setReplyEnd(std::string end);

    // Codes waiting for "DEC" (popped one at a time).
    void pushError(int code);
    // Every command starting with prefix leaves the code behind.
    void failCommand(const std::string& prefix, int code);
    // Every "DEC" answers this (nullopt: the queue).
    void setDecReply(std::optional<std::string> reply);
    void setIdentity(std::string id);
    void setStatus(int status);
    int status() const;
    void setTemperature(double t);
    void setHumidity(double h);
    void setAlarm(int alarm);
    double setPoint() const;
    void setSetPoint(double v);
    // Moves the chamber toward its set point (2 degrees a minute) while it
    // runs manually.
    void advance(double seconds);

private:
    std::optional<std::string> Answer(const std::string& command);
    std::string Frame(const std::string& text) const;
    bool prefix_ = false, tcp_ = false;
    int address_ = -1, replyAddress_ = -2;
    std::string end_ = "\r\n";
    std::deque<int> errors_;
    std::vector<std::pair<std::string, int>> failures_;
    std::optional<std::string> decReply_;
    std::string identity_ = "2800-V2.13";
    int status_ = 0, alarm_ = 0;
    double temperature_ = 22.0, humidity_ = 45.0, setPoint_ = 22.0;
};

// The Thermotron 3200: "IDEN?" gives "3200 Chamber Controller", "VRSN?",
// "SERL?", "STAT?", "IERR?" (pops the interface error queue, 0 when empty),
// "ALRMn?", "PVARn?", "SETPn?", "DEVNn?"; "SETPn,v", "DEVNn,v", "STOP",
// "RUNM", "RESM", "INIT" are acknowledged with "0" or a text of the test's
// choice (a refused command with its error code). On a serial line the same prefix and address
// framing as the 2800's.
class Thermotron3200Sim : public LoggingResponder {
public:
    std::optional<std::string> Process(const std::string& line) override;

    void setPrefix(bool on);
    void setAddress(int address);
    void setReplyAddress(int address);
    // Commands other than queries are acknowledged (default on).
    void setAcknowledge(bool on);
    // The acknowledgement of an accepted command ("0" by default; "OK", say,
    // for a controller that acknowledges in words).
    void setAcknowledgeText(std::string text);
    // Answers nothing at all.
    void setSilent(bool on);
    // The reply to every command that starts with prefix (nullopt: the model's own).
    void setAnswer(const std::string& prefix, std::optional<std::string> reply);
    void pushError(int code);
    // Every command starting with prefix is refused with the code.
    void failCommand(const std::string& prefix, int code);
    void setStatus(int status);
    int status() const;
    void setTemperature(double t);
    void setDeviation(double d);
    double setPoint() const;
    void setSetPoint(double v);
    // The raw lines received, framing included.
    std::vector<std::string> rawLog() const;
    // Moves the chamber toward its set point (2 degrees a minute) while it
    // runs manually.
    void advance(double seconds);

private:
    std::optional<std::string> Answer(const std::string& c, int refused);
    bool prefix_ = false, ack_ = true, silent_ = false;
    std::string ackText_ = "0";
    int address_ = -1, replyAddress_ = -2;
    std::map<std::string, std::string> answers_;
    std::deque<int> errors_;
    std::vector<std::pair<std::string, int>> failures_;
    std::vector<std::string> raw_;
    int status_ = 0;
    double temperature_ = 22.0, humidity_ = 40.0, setPoint_ = 22.0, deviation_ = 1.0;
};

// A TCP listener on 127.0.0.1 (port chosen by the system) for a controller
// whose commands carry no line end on TCP (the 2800's adapter): each piece
// received is one command, and the reply goes back as it is. One client at
// a time, served on a thread of its own.
class ChunkTcpServer {
public:
    explicit ChunkTcpServer(LineResponder& responder);
    ~ChunkTcpServer();
    ChunkTcpServer(const ChunkTcpServer&) = delete;
    ChunkTcpServer& operator=(const ChunkTcpServer&) = delete;
    uint16_t port() const { return port_; }

private:
    void run();
    LineResponder& responder_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class MultiDropLine : public LineResponder {
public:
    void add(LineResponder& r) { members_.push_back(&r); }
    std::optional<std::string> Process(const std::string& line) override;

private:
    std::vector<LineResponder*> members_;
};

}  // namespace sim
