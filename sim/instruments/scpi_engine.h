#pragma once
// An IEEE 488.2 / SCPI instrument as a message engine: a message goes in, the
// reply messages come out. It keeps the state a generic meter, pressure
// controller and temperature controller would (function, ranges, set points,
// output mode, tolerances), an identity, the error queue and the status
// registers. Transports (TCP, a pseudo-terminal, the GPIB simulator) feed it
// and deliver its replies; the behaviour modes (silence, delay, split
// replies) are carried out by the transport, which asks the engine for them.
//
// Model command sets of later drivers plug in with addHandler: a handler sees
// each message first and may answer it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/gpib/gpib_sim.h"
#include "sim/instruments/instrument_sim.h"

namespace sim {

class ScpiEngine {
public:
    explicit ScpiEngine(std::string identity = "SIMULATED INSTRUMENTS,MODEL 100,SN000001,1.00");

    // Splits raw bytes of one write into messages: at CR and LF, and, for a
    // transport that carries no terminator (the client's writes may arrive
    // joined), where a new header plainly begins: a '*' or ':' after a query's
    // '?', after a common command's header, or in a parameter outside quotes.
    static std::vector<std::string> SplitMessages(const std::string& bytes);

    // Handles one message (no terminator). Returns the replies, each ended by
    // the reply terminator. Silence mode: the message is logged and acted on,
    // but nothing is returned. Thread-safe.
    std::vector<std::string> handle(const std::string& message);
    // SplitMessages, then handle for each.
    std::vector<std::string> handleInput(const std::string& bytes);

    // ---- what the test sets up
    void setIdentity(std::string idn);
    std::string identity() const;
    void pushError(int code, std::string message);
    size_t errorCount() const;
    // Every ":SYSTEM:ERROR?" answers this error and the queue never empties.
    void setErrorQueueAlwaysFull(bool on, int code = -350, std::string message = "Queue overflow");
    // Any message whose header begins with prefix (letter case ignored) puts
    // this error on the queue after it is acted on.
    void refuseCommand(std::string prefix, int code, std::string message);
    void clearRefusals();
    void setOperationStatus(int32_t v);
    void setQuestionableStatus(int32_t v);
    // A message whose header is this one (letter case ignored, "?" included)
    // is answered with this text as it stands (nullopt: as the model would).
    void setAnswer(const std::string& header, std::optional<std::string> text);

    // Modes carried out by the transports.
    void setSilent(bool on);
    bool silent() const;
    void setReplyDelayMs(int ms);
    int replyDelayMs() const;
    // Each reply leaves in two pieces, splitGapMs apart.
    void setSplitReplies(bool on, int gapMs = 50);
    bool splitReplies() const;
    int splitGapMs() const;
    void setReplyTerminator(std::string t);

    // ---- instrument state (the test may read and preset it)
    struct Channel {
        double pressure = 0.0;       // measured
        double setPoint = 0.0;
        double rangeUpper = 100.0;
        bool autoRange = false;
        std::string mode = "ABSOLUTE";
        bool absoluteUnit = true;
        std::string output = "MEASURE";  // CONTROL, VENT, MEASURE
        double tolerance = 0.01;
        double temperature = 23.0;
    };
    Channel channel(int n) const;            // n = 0: the command without index
    void setChannel(int n, const Channel& c);
    std::string meterFunction() const;
    void setMeterFunction(std::string f);
    double meterRange(const std::string& function) const;
    bool meterAutoRange(const std::string& function) const;
    void setMeterReading(std::string replyText);  // answered to FETCH? as is
    // Whether the function reply comes quoted (as most meters answer).
    void setQuoteFunction(bool on);
    double chamberTemperature() const;
    void setChamberTemperature(double t);
    double chamberTolerance() const;
    int resets() const;

    // ---- what was received
    std::vector<std::string> log() const;
    void clearLog();
    // Waits (bounded) until at least n messages were received.
    bool waitForMessages(size_t n, std::chrono::milliseconds timeout) const;

    // A handler of a model command set: returns the replies (without
    // terminator) when it took the message, nullopt to let the engine go on.
    using Handler = std::function<std::optional<std::vector<std::string>>(ScpiEngine&, const std::string&)>;
    void addHandler(Handler h);

private:
    std::optional<std::vector<std::string>> builtIn(const std::string& header, const std::string& params,
                                                    int index);
    // builtIn's command sets: the status registers, the meter, the pressure
    // controller's channel and the temperature controller; each gives nullopt
    // for a command it does not take.
    std::optional<std::vector<std::string>> statusCommand(const std::vector<std::string>& kw, bool query);
    std::optional<std::vector<std::string>> meterCommand(const std::vector<std::string>& kw, bool query,
                                                         const std::string& params);
    std::optional<std::vector<std::string>> pressureCommand(const std::vector<std::string>& kw, bool query,
                                                            const std::string& params, int index);
    std::optional<std::vector<std::string>> temperatureCommand(const std::vector<std::string>& kw, bool query,
                                                               const std::string& params);
    void resetState();

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::string identity_;
    std::deque<std::pair<int, std::string>> errors_;
    bool alwaysFull_ = false;
    int fullCode_ = -350;
    std::string fullMessage_;
    std::vector<std::tuple<std::string, int, std::string>> refusals_;
    int32_t operation_ = 0, questionable_ = 0;
    std::map<std::string, std::string> answers_;  // by upper-case header
    bool silent_ = false;
    int delayMs_ = 0;
    bool split_ = false;
    int splitGapMs_ = 50;
    std::string terminator_ = "\n";
    std::map<int, Channel> channels_;
    std::string function_ = "VOLT:DC";
    std::map<std::string, double> ranges_;
    std::map<std::string, bool> autoRanges_;
    std::string reading_ = "+1.234560E+00";
    bool quoteFunction_ = true;
    double chamberTemp_ = 23.0;
    double chamberTol_ = 0.5;
    int resets_ = 0;
    std::vector<std::string> log_;
    std::vector<Handler> handlers_;
};

// The engine as a device on the simulated GPIB bus. Split replies leave as
// two pieces, the first without END; silence queues nothing.
class ScpiGpibDevice : public GpibBusDevice {
public:
    explicit ScpiGpibDevice(std::shared_ptr<ScpiEngine> engine) : engine_(std::move(engine)) {}
    void onWrite(const std::string& bytes, bool eoi) override;
    ScpiEngine& engine() { return *engine_; }

private:
    std::shared_ptr<ScpiEngine> engine_;
    std::string pending_;
};

// The engine behind the line transports of instrument_sim.h (TCP lines, a
// pseudo-terminal): each line is one write; the replies of a line leave
// joined, silence answers nothing. Delay and split modes are not carried by
// those transports.
class ScpiLineResponder : public LineResponder {
public:
    explicit ScpiLineResponder(std::shared_ptr<ScpiEngine> engine) : engine_(std::move(engine)) {}
    std::optional<std::string> Process(const std::string& line) override;
    ScpiEngine& engine() { return *engine_; }

private:
    std::shared_ptr<ScpiEngine> engine_;
};

// A small TCP endpoint on 127.0.0.1 serving one engine: each receive is one
// write of the client (split into messages by ScpiEngine::SplitMessages);
// replies honour the engine's delay, split and silence modes.
class ScpiTcpServer {
public:
    explicit ScpiTcpServer(std::shared_ptr<ScpiEngine> engine);
    ~ScpiTcpServer();
    ScpiTcpServer(const ScpiTcpServer&) = delete;
    ScpiTcpServer& operator=(const ScpiTcpServer&) = delete;
    bool start(uint16_t port = 0);  // 0: the OS picks
    void stop();
    uint16_t port() const { return port_; }
    int connections() const;
    ScpiEngine& engine() { return *engine_; }

private:
    void run();
    std::shared_ptr<ScpiEngine> engine_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> connections_{0};
};

}  // namespace sim
