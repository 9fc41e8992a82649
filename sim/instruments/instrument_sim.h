#pragma once
// Simulated instruments that answer line-oriented command text, reached over
// a TCP listener on 127.0.0.1 (port chosen by the system) or a
// pseudo-terminal. The command set lives in ScpiResponder, which later
// grows into the full SCPI engine and the instruments' model command sets;
// the transports only cut lines and carry replies.
//
//   sim::ScpiResponder dmm;                // *IDN?, *RST, *CLS, scripted replies
//   dmm.setReply("MEAS:VOLT?", "1.234");
//   sim::TcpInstrumentServer server(dmm); // server.port()
//   sim::PtyInstrumentPort pty(dmm);      // pty.slavePath()
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// What an instrument does with one command line (terminators removed).
class LineResponder {
public:
    virtual ~LineResponder() = default;
    // The reply (without terminator), or nullopt for a command that answers nothing.
    virtual std::optional<std::string> Process(const std::string& line) = 0;
};

// A small IEEE 488.2 responder: *IDN? gives the identity, *RST and *CLS are
// taken silently, scripted replies answer their command (matched without
// regard to case and surrounding blanks), a handler may answer anything else.
// Every line received is logged. Thread-safe.
class ScpiResponder : public LineResponder {
public:
    ScpiResponder();
    void setIdentity(const std::string& idn);
    void setReply(const std::string& command, const std::string& reply);
    // Consulted before the built-in commands; nullopt from it falls through.
    void setHandler(std::function<std::optional<std::string>(const std::string&)> handler);

    std::optional<std::string> Process(const std::string& line) override;

    std::vector<std::string> commandLog() const;
    void clearLog();
    // Waits (at most timeoutMs) until at least n lines were received.
    bool waitForCommands(size_t n, int timeoutMs) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::string idn_;
    std::map<std::string, std::string> replies_;
    std::function<std::optional<std::string>(const std::string&)> handler_;
    std::vector<std::string> log_;
};

// The faults of a real bench between a line and the instrument on it: every
// reply garbled, no reply at all, or another instrument at the address.
// Thread-safe.
class FaultyLine : public LineResponder {
public:
    enum class Fault { None, Garbage, Silent };
    explicit FaultyLine(LineResponder& instrument) : instrument_(&instrument) {}
    void setFault(Fault f);
    // The text every reply becomes while the fault is Garbage.
    void setGarbage(std::string text);
    // Another instrument answers from now on (the first one again: pass it).
    void setInstrument(LineResponder& instrument);
    // Replies to commands that start with prefix come ms late (a slow
    // instrument); an empty prefix: none.
    void setSlow(std::string prefix, int ms);
    // Replies kept back (Silent) since the fault was last set.
    int withheld() const;
    std::optional<std::string> Process(const std::string& line) override;

private:
    mutable std::mutex mu_;
    LineResponder* instrument_;
    Fault fault_ = Fault::None;
    int withheld_ = 0;
    std::string slowPrefix_;
    int slowMs_ = 0;
    std::string garbage_ = "\x7F#?!x";
};

// Cuts a byte stream into lines at LF (a CR before it is dropped) or at a
// lone CR, and writes each reply followed by the reply terminator.
class LineTransport {
public:
    explicit LineTransport(LineResponder& responder) : responder_(responder) {}
    virtual ~LineTransport() = default;
    void setReplyTerminator(const std::string& t);
    std::string replyTerminator() const;

protected:
    // Feeds received bytes; returns the bytes to send back.
    std::string feed(const char* data, size_t n);

private:
    LineResponder& responder_;
    mutable std::mutex mu_;
    std::string terminator_ = "\n";
    std::string pending_;
    bool lastWasCr_ = false;
};

// A TCP listener on 127.0.0.1, port chosen by the system; one client at a
// time, served on a thread of its own.
class TcpInstrumentServer : public LineTransport {
public:
    explicit TcpInstrumentServer(LineResponder& responder);
    ~TcpInstrumentServer() override;
    uint16_t port() const { return port_; }
    // Sent to every new client as soon as it is accepted (empty: nothing).
    void setGreeting(const std::string& bytes);
    // Raw bytes to the current client now; false when none is connected.
    bool sendNow(const std::string& bytes);
    // Closes the current client's connection (the listener stays).
    void closeClient();
    // Connections accepted so far.
    int acceptCount() const { return accepts_.load(); }
    // Waits (at most timeoutMs) until acceptCount() >= n.
    bool waitForAccepts(int n, int timeoutMs) const;

private:
    void run();
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mu_;
    int client_ = -1;
    std::string greeting_;
    std::atomic<int> accepts_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A pseudo-terminal: the instrument sits on the master side, the system
// under test opens slavePath(). The line starts raw (no echo, no line edits).
class PtyInstrumentPort : public LineTransport {
public:
    explicit PtyInstrumentPort(LineResponder& responder);
    ~PtyInstrumentPort() override;
    const std::string& slavePath() const { return slavePath_; }
    // A descriptor of the slave side that this object keeps open (so the
    // line never hangs up), for tests that set its termios.
    int slaveFd() const { return slave_; }
    // Raw bytes to the system under test now.
    bool sendNow(const std::string& bytes);

private:
    void run();
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::mutex writeMu_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace sim
