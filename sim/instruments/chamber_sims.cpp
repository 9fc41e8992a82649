/*
 * Simulates three chamber controllers as line responders and offers two ways to reach them: a
 * loopback TCP server and a serial line shared by several. Process() takes one command, strips and
 * checks any framing, records it, applies the answers or failures a test has set up, and then
 * reads or changes the chamber's state. Refused commands on the Thermotrons go into an error queue
 * that the host reads with a separate query. Time passes only through advance(), which moves the
 * temperature toward the set point. A mutex in each simulator lets commands, test setters and the
 * clock come from different threads.
 */
#include "sim/instruments/chamber_sims.h"
#include "platform/runtime/cnumbers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

std::string Fixed(double v, int decimals) {
    char buf[64];
    rt::CFormat(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// compare() clamps to the length of s, so a command shorter than the prefix simply does not match.
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// A number the way the controllers read one: all of the text, a point as
// separator.
std::optional<double> NumberOf(const std::string& s) {
    // Needed because on empty text the parser stops where it began, which is also the end, and the
    // check below would accept it as 0.
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = rt::CStrtod(s.c_str(), &end);
    // Trailing text refuses the whole number: "12.5" is read, "12.5C" is not.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// Lands on the target instead of passing it: from 25 to 30 in steps of 2 gives 27, 29, 30.
double Toward(double from, double to, double step) {
    if (std::fabs(to - from) <= step) return to;
    return from + (to > from ? step : -step);
}

}  // namespace

// ---- Sun EC1x

std::optional<std::string> SunEc1xSim::Process(const std::string& line) {
    std::lock_guard<std::mutex> l(mu_);
    record(line);
    // A prepared answer comes before the built-in commands and replaces them, so a matching SET=
    // is answered but changes nothing.
    for (const auto& [prefix, reply] : answers_)
        if (StartsWith(line, prefix)) return reply;
    if (line == "TEMP?") return Fixed(temperature_, 1);
    if (line == "SET?") return Fixed(setPoint_, 1);
    if (line == "RATE?") return Fixed(rate_, 2);
    if (line == "UCHAN?") return Fixed(user_, 1);
    if (line == "WAIT?") return wait_;
    if (line == "STOP") {
        stopped_ = true;
        return "OK";
    }
    auto value = [&](const char* p) { return NumberOf(line.substr(std::string(p).size())); };
    if (StartsWith(line, "SET=")) {
        auto v = value("SET=");
        // A bad number returns before any change, so the old set point and the stopped state both
        // stay.
        if (!v) return "?";
        setPoint_ = *v;
        stopped_ = false;
        return "OK";
    }
    if (StartsWith(line, "RATE=")) {
        auto v = value("RATE=");
        // With a negative rate Toward() would move away from the set point, and with 0 it would
        // never arrive.
        if (!v || *v <= 0) return "?";
        rate_ = *v;
        return "OK";
    }
    if (StartsWith(line, "WAIT=")) {
        const std::string w = line.substr(5);
        if (w != "FOREVER" && !NumberOf(w)) return "?";
        // Kept as text, so WAIT? returns the characters that were sent, FOREVER included.
        wait_ = w;
        return "OK";
    }
    return "?";
}

void SunEc1xSim::setAnswer(const std::string& prefix, std::optional<std::string> reply) {
    std::lock_guard<std::mutex> l(mu_);
    if (reply)
        answers_[prefix] = *reply;
    else
        answers_.erase(prefix);
}
void SunEc1xSim::setTemperature(double t) { std::lock_guard<std::mutex> l(mu_); temperature_ = t; }
double SunEc1xSim::temperature() const { std::lock_guard<std::mutex> l(mu_); return temperature_; }
double SunEc1xSim::setPoint() const { std::lock_guard<std::mutex> l(mu_); return setPoint_; }
// Unlike the SET= command, this leaves a stopped chamber stopped.
void SunEc1xSim::setSetPoint(double v) { std::lock_guard<std::mutex> l(mu_); setPoint_ = v; }
double SunEc1xSim::rate() const { std::lock_guard<std::mutex> l(mu_); return rate_; }
std::string SunEc1xSim::wait() const { std::lock_guard<std::mutex> l(mu_); return wait_; }
void SunEc1xSim::setUserTemperature(double t) { std::lock_guard<std::mutex> l(mu_); user_ = t; }
bool SunEc1xSim::stopped() const { std::lock_guard<std::mutex> l(mu_); return stopped_; }
void SunEc1xSim::advance(double seconds) {
    std::lock_guard<std::mutex> l(mu_);
    // The rate is per minute: at 6 a minute, 10 seconds move the temperature by 1.
    if (!stopped_) temperature_ = Toward(temperature_, setPoint_, rate_ * seconds / 60.0);
}

// ---- Thermotron 2800

std::string Thermotron2800Sim::Frame(const std::string& text) const {
    std::string head;
    if (prefix_) head += static_cast<char>(255);
    // -2 means reply with the command address; another negative value leaves the address out, and
    // 0 or more replaces it, which lets a test answer from the wrong address.
    const int a = replyAddress_ == -2 ? address_ : replyAddress_;
    if (a >= 0) {
        head += '#';
        // The address goes out as one raw byte, not as digits: address 5 is '#' followed by the
        // byte 5.
        head += static_cast<char>(a);
    }
    return head + text;
}

std::optional<std::string> Thermotron2800Sim::Process(const std::string& raw) {
    std::lock_guard<std::mutex> l(mu_);
    std::string line = raw;
    if (prefix_) {
        // A line without the expected lead byte is ignored before record(), so it gets no reply
        // and no log entry.
        if (line.empty() || line[0] != static_cast<char>(255)) return std::nullopt;
        line.erase(0, 1);
    }
    if (address_ >= 0) {
        // Commands for another controller on the line are not this one's.
        if (line.size() < 2 || line[0] != '#' || line[1] != static_cast<char>(address_)) return std::nullopt;
        line.erase(0, 2);
    }
    record(line);
    // Each matching failure queues its code, but the command is still carried out below. Entries
    // stay in place and apply again next time.
    for (const auto& [prefix, code] : failures_)
        if (StartsWith(line, prefix)) errors_.push_back(code);
    auto reply = Answer(line);
    // Over TCP a command with no reply of its own is answered with the discard line, sent without
    // Frame() or end_.
    if (!reply) return tcp_ ? std::optional<std::string>(kTcpDiscardLine) : std::nullopt;
    return Frame(*reply + end_);
}

std::optional<std::string> Thermotron2800Sim::Answer(const std::string& c) {
    if (c == "CB") return std::nullopt;
    if (c == "DEC") {
        // A fixed reply hides the queue without emptying it. Otherwise codes come out oldest
        // first, one per query, with "0" when none is left.
        if (decReply_) return *decReply_;
        if (errors_.empty()) return "0";
        const int code = errors_.front();
        errors_.pop_front();
        return std::to_string(code);
    }
    if (c == "DID") return identity_;
    if (c == "DAL") return std::to_string(alarm_);
    if (c == "DST") return std::to_string(status_);
    if (c == "D1V") return Fixed(temperature_, 1);
    if (c == "D1S") return Fixed(setPoint_, 1);
    if (c == "D2V") return Fixed(humidity_, 1);
    if (c == "S") {
        // The low three bits hold the run state; the mask clears them and keeps the other status
        // bits.
        status_ &= ~7;
        return std::nullopt;
    }
    if (c == "I") {
        status_ &= ~7;
        return std::nullopt;
    }
    if (c == "RM") {
        // State 2 is the one in which advance() moves the temperature.
        status_ = (status_ & ~7) | 2;
        return std::nullopt;
    }
    // Gives no reply either way. "L1S85.5" sets 85.5; text that is not a number leaves the set
    // point and queues 24 for DEC to report.
    if (StartsWith(c, "L1S")) {
        if (auto v = NumberOf(c.substr(3)))
            setPoint_ = *v;
        else
            errors_.push_back(24);
        return std::nullopt;
    }
    // Must follow the known D commands, as it catches the rest. The empty string differs from
    // nullopt: Process() still frames it, so the host gets a bare line end.
    if (!c.empty() && c[0] == 'D') {
        errors_.push_back(10);
        return std::string();
    }
    if (!c.empty() && c[0] == 'L') {
        errors_.push_back(11);
        return std::nullopt;
    }
    errors_.push_back(6);
    return std::nullopt;
}

void Thermotron2800Sim::setPrefix(bool on) { std::lock_guard<std::mutex> l(mu_); prefix_ = on; }
void Thermotron2800Sim::setAddress(int a) { std::lock_guard<std::mutex> l(mu_); address_ = a; }
void Thermotron2800Sim::setReplyAddress(int a) { std::lock_guard<std::mutex> l(mu_); replyAddress_ = a; }
void Thermotron2800Sim::setTcp(bool on) { std::lock_guard<std::mutex> l(mu_); tcp_ = on; }
void Thermotron2800Sim::setReplyEnd(std::string end) { std::lock_guard<std::mutex> l(mu_); end_ = std::move(end); }
void Thermotron2800Sim::pushError(int code) { std::lock_guard<std::mutex> l(mu_); errors_.push_back(code); }
void Thermotron2800Sim::failCommand(const std::string& prefix, int code) {
    std::lock_guard<std::mutex> l(mu_);
    failures_.emplace_back(prefix, code);
}
void Thermotron2800Sim::setDecReply(std::optional<std::string> r) { std::lock_guard<std::mutex> l(mu_); decReply_ = std::move(r); }
void Thermotron2800Sim::setIdentity(std::string id) { std::lock_guard<std::mutex> l(mu_); identity_ = std::move(id); }
void Thermotron2800Sim::setStatus(int s) { std::lock_guard<std::mutex> l(mu_); status_ = s; }
int Thermotron2800Sim::status() const { std::lock_guard<std::mutex> l(mu_); return status_; }
void Thermotron2800Sim::setTemperature(double t) { std::lock_guard<std::mutex> l(mu_); temperature_ = t; }
void Thermotron2800Sim::setHumidity(double h) { std::lock_guard<std::mutex> l(mu_); humidity_ = h; }
void Thermotron2800Sim::setAlarm(int a) { std::lock_guard<std::mutex> l(mu_); alarm_ = a; }
double Thermotron2800Sim::setPoint() const { std::lock_guard<std::mutex> l(mu_); return setPoint_; }
void Thermotron2800Sim::setSetPoint(double v) { std::lock_guard<std::mutex> l(mu_); setPoint_ = v; }
void Thermotron2800Sim::advance(double seconds) {
    std::lock_guard<std::mutex> l(mu_);
    // Moves only in state 2, at a fixed 2 degrees a minute, so 30 seconds give 1 degree.
    if ((status_ & 7) == 2) temperature_ = Toward(temperature_, setPoint_, 2.0 * seconds / 60.0);
}

// ---- Thermotron 3200

std::optional<std::string> Thermotron3200Sim::Process(const std::string& rawLine) {
    std::lock_guard<std::mutex> l(mu_);
    // Logged before the framing checks, so rawLog() also shows lines with a wrong lead byte or
    // address, which record() does not get.
    raw_.push_back(rawLine);
    std::string line = rawLine;
    if (prefix_) {
        if (line.empty() || line[0] != static_cast<char>(255)) return std::nullopt;
        line.erase(0, 1);
    }
    if (address_ >= 0) {
        // The cast makes both sides char, so addresses above 127 compare equal even where char is
        // signed.
        if (line.size() < 2 || line[0] != '#' || line[1] != static_cast<char>(address_)) return std::nullopt;
        line.erase(0, 2);
    }
    record(line);
    if (silent_) return std::nullopt;
    // If several prefixes match, the last one decides and a single code is queued. Unlike on the
    // 2800, a refused setting is not carried out.
    int refused = 0;
    for (const auto& [prefix, code] : failures_)
        if (StartsWith(line, prefix)) refused = code;
    if (refused) errors_.push_back(refused);
    std::optional<std::string> reply;
    for (const auto& [prefix, r] : answers_)
        if (StartsWith(line, prefix)) reply = r;
    // Answer() runs only without a prepared reply, so a command answered from answers_ has no
    // effect on the chamber.
    if (!reply) reply = Answer(line, refused);
    if (!reply) return std::nullopt;
    std::string head;
    if (prefix_) head += static_cast<char>(255);
    const int a = replyAddress_ == -2 ? address_ : replyAddress_;
    if (a >= 0) {
        head += '#';
        head += static_cast<char>(a);
    }
    return head + *reply;
}

std::optional<std::string> Thermotron3200Sim::Answer(const std::string& c, int refused) {
    // Reads the channel after the word; atoi stops at the '?', so "PVAR2?" gives 2 and selects
    // humidity, while "PVAR?" gives 0 and falls to temperature.
    auto channel = [&](const char* word) {
        return c.size() > std::string(word).size() ? std::atoi(c.c_str() + std::string(word).size()) : 0;
    };
    if (c == "IDEN?") return std::string("3200 Chamber Controller");
    if (c == "VRSN?") return std::string("1.20");
    if (c == "SERL?") return std::string("32001");
    if (c == "STAT?") return std::to_string(status_);
    if (c == "IERR?") {
        if (errors_.empty()) return std::string("0");
        const int code = errors_.front();
        errors_.pop_front();
        return std::to_string(code);
    }
    // SETP and DEVN serve as query and setting alike; the final '?' tells them apart.
    const bool query = !c.empty() && c.back() == '?';
    if (query && StartsWith(c, "ALRM")) return std::string("0");
    if (query && StartsWith(c, "PVAR")) return Fixed(channel("PVAR") == 2 ? humidity_ : temperature_, 2);
    if (query && StartsWith(c, "SETP")) return Fixed(setPoint_, 2);
    if (query && StartsWith(c, "DEVN")) return Fixed(deviation_, 2);
    if (query) {
        errors_.push_back(4);
        return std::string("0");
    }
    // A setting or action.
    if (!refused) {
        const size_t comma = c.find(',');
        std::optional<double> v;
        // The value is what follows the first comma: "SETP1,85.5" sets 85.5. The channel before it
        // is not looked at for settings.
        if (comma != std::string::npos) v = NumberOf(c.substr(comma + 1));
        if (StartsWith(c, "SETP") && v) {
            setPoint_ = *v;
        } else if (StartsWith(c, "DEVN") && v) {
            deviation_ = *v;
        } else if (c == "STOP" || c == "INIT") {
            status_ &= ~(1 | 2 | 16 | 32);
        } else if (c == "RUNM") {
            status_ = (status_ & ~(1 | 2 | 32)) | 16;
        } else if (c == "RESM") {
            // Turns 32 back into 16 and 2 back into 1, undoing a hold. With neither bit set
            // nothing changes, yet the command is accepted.
            if (status_ & 32) status_ = (status_ & ~32) | 16;
            if (status_ & 2) status_ = (status_ & ~2) | 1;
        } else {
            // A command with a comma gets 5, so "SETP1,abc" lands here too because its value did
            // not parse; one without a comma gets 4.
            refused = comma != std::string::npos ? 5 : 4;
            errors_.push_back(refused);
        }
    }
    // With acknowledgement off, the host learns of a refusal only through IERR?, since the code is
    // already queued.
    if (!ack_) return std::nullopt;
    return refused ? std::to_string(refused) : ackText_;
}

void Thermotron3200Sim::setPrefix(bool on) { std::lock_guard<std::mutex> l(mu_); prefix_ = on; }
void Thermotron3200Sim::setAddress(int a) { std::lock_guard<std::mutex> l(mu_); address_ = a; }
void Thermotron3200Sim::setReplyAddress(int a) { std::lock_guard<std::mutex> l(mu_); replyAddress_ = a; }
void Thermotron3200Sim::setAcknowledge(bool on) { std::lock_guard<std::mutex> l(mu_); ack_ = on; }
void Thermotron3200Sim::setAcknowledgeText(std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    ackText_ = std::move(text);
}
void Thermotron3200Sim::setSilent(bool on) { std::lock_guard<std::mutex> l(mu_); silent_ = on; }
void Thermotron3200Sim::setAnswer(const std::string& prefix, std::optional<std::string> reply) {
    std::lock_guard<std::mutex> l(mu_);
    if (reply)
        answers_[prefix] = *reply;
    else
        answers_.erase(prefix);
}
void Thermotron3200Sim::pushError(int code) { std::lock_guard<std::mutex> l(mu_); errors_.push_back(code); }
void Thermotron3200Sim::failCommand(const std::string& prefix, int code) {
    std::lock_guard<std::mutex> l(mu_);
    failures_.emplace_back(prefix, code);
}
void Thermotron3200Sim::setStatus(int s) { std::lock_guard<std::mutex> l(mu_); status_ = s; }
int Thermotron3200Sim::status() const { std::lock_guard<std::mutex> l(mu_); return status_; }
void Thermotron3200Sim::setTemperature(double t) { std::lock_guard<std::mutex> l(mu_); temperature_ = t; }
void Thermotron3200Sim::setDeviation(double d) { std::lock_guard<std::mutex> l(mu_); deviation_ = d; }
double Thermotron3200Sim::setPoint() const { std::lock_guard<std::mutex> l(mu_); return setPoint_; }
void Thermotron3200Sim::setSetPoint(double v) { std::lock_guard<std::mutex> l(mu_); setPoint_ = v; }
std::vector<std::string> Thermotron3200Sim::rawLog() const { std::lock_guard<std::mutex> l(mu_); return raw_; }
void Thermotron3200Sim::advance(double seconds) {
    std::lock_guard<std::mutex> l(mu_);
    // Only bit 16 makes the temperature move, so the other run states hold it where it is.
    if (status_ & 16) temperature_ = Toward(temperature_, setPoint_, 2.0 * seconds / 60.0);
}

// ---- commands without line ends over TCP

ChunkTcpServer::ChunkTcpServer(LineResponder& responder) : responder_(responder) {
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("socket failed");
    // The port stays 0, so the system picks a free one, and getsockname below reads back which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, since run() uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

ChunkTcpServer::~ChunkTcpServer() {
    stop_ = true;
    const char b = 0;
    // The byte wakes poll immediately; without it the loop would notice stop_ only after the 200
    // ms timeout.
    if (::write(wake_[1], &b, 1) < 0) {
        // The thread still ends at its next poll.
    }
    // The sockets are closed after the join because the thread still polls them until it ends.
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Serves one client at a time. While one is connected the listening socket is not polled, so
// another connection waits in the backlog until the first closes.
void ChunkTcpServer::run() {
    int client = -1;
    while (!stop_) {
        pollfd fds[2] = {{client >= 0 ? client : listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, 200) <= 0) continue;
        if (fds[1].revents) break;
        if (client < 0) {
            client = ::accept(listen_, nullptr, nullptr);
            continue;
        }
        char buf[4096];
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(client);
            client = -1;
            continue;
        }
        // Whatever one recv returns is taken as one command, with no search for a line end. The
        // sender must therefore let a command arrive before it sends the next.
        auto reply = responder_.Process(std::string(buf, static_cast<size_t>(n)));
        if (reply && !reply->empty()) {
            // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
            // would end the process. The loop then waits for a new client.
            if (::send(client, reply->data(), reply->size(), MSG_NOSIGNAL) < 0) {
                ::close(client);
                client = -1;
            }
        }
    }
    if (client >= 0) ::close(client);
}

// ---- one serial line, several controllers

std::optional<std::string> MultiDropLine::Process(const std::string& line) {
    std::optional<std::string> first;
    // The loop goes on after a reply because each member on a shared line hears the command and
    // may record or act on it. If several answer, the first in member order wins.
    for (LineResponder* r : members_) {
        auto a = r->Process(line);
        if (a && !first) first = std::move(a);
    }
    return first;
}

}  // namespace sim
