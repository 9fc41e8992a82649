/*
 * Gives simulated instruments a text line interface over TCP or a pseudo-terminal. A transport
 * thread waits in poll(), feed() cuts the received bytes into lines, a responder answers each line
 * or stays quiet, and the joined replies go back to the sender. ScpiResponder answers from a
 * handler and a table; FaultyLine stands in front of another responder and spoils its answers.
 * Responders run on the transport's thread, so a slow one holds up the whole line. Each transport
 * destructor sets its stop flag, wakes the thread and joins it before closing descriptors.
 */
#include "sim/instruments/instrument_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace sim {

void FaultyLine::setFault(Fault f) {
    std::lock_guard<std::mutex> l(mu_);
    fault_ = f;
    withheld_ = 0;
}

// An empty prefix switches the delay off. The match is case-sensitive and starts at the first
// character of the line.
void FaultyLine::setSlow(std::string prefix, int ms) {
    std::lock_guard<std::mutex> l(mu_);
    slowPrefix_ = std::move(prefix);
    slowMs_ = ms;
}

int FaultyLine::withheld() const {
    std::lock_guard<std::mutex> l(mu_);
    return withheld_;
}

void FaultyLine::setGarbage(std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    garbage_ = std::move(text);
}

void FaultyLine::setInstrument(LineResponder& instrument) {
    std::lock_guard<std::mutex> l(mu_);
    instrument_ = &instrument;
}

std::optional<std::string> FaultyLine::Process(const std::string& line) {
    LineResponder* to = nullptr;
    Fault fault = Fault::None;
    std::string garbage;
    int delayMs = 0;
    {
        // Copied so that the delay and the instrument run without mu_: the setters stay usable
        // meanwhile, and a change they make applies from the next line.
        std::lock_guard<std::mutex> l(mu_);
        to = instrument_;
        fault = fault_;
        garbage = garbage_;
        if (!slowPrefix_.empty() && line.compare(0, slowPrefix_.size(), slowPrefix_) == 0) delayMs = slowMs_;
    }
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // The instrument still hears and acts: only what comes back is faulty.
    auto reply = to->Process(line);
    if (!reply || fault == Fault::None) return reply;
    if (fault == Fault::Silent) {
        std::lock_guard<std::mutex> l(mu_);
        ++withheld_;
        return std::nullopt;
    }
    return garbage;
}

namespace {

// Storing and looking up replies share this key form: white space at both ends goes, inner blanks
// stay, letters become capitals. The text "volt 5" with blanks around it becomes "VOLT 5".
std::string normalise(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string out = s.substr(b, e - b);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Carries on after partial writes. A full non-blocking descriptor gets up to one second each time
// to drain; on false, part of the bytes may already be out.
bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

void makeWakePipe(int (&w)[2]) {
    // Non-blocking at both ends: the TCP loop reads until the pipe is empty, and that last read
    // must fail rather than wait.
    if (::pipe2(w, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
}

void wake(int (&w)[2]) {
    char c = 1;
    // The result can be ignored: if the pipe is full it is readable already, which is all poll()
    // needs.
    [[maybe_unused]] ssize_t n = ::write(w[1], &c, 1);
}

}  // namespace

// ---- ScpiResponder ----

ScpiResponder::ScpiResponder() : idn_("TRELWIN SIM,LINE INSTRUMENT,0,1.0") {}

void ScpiResponder::setIdentity(const std::string& idn) {
    std::lock_guard<std::mutex> l(mu_);
    idn_ = idn;
}

void ScpiResponder::setReply(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> l(mu_);
    replies_[normalise(command)] = reply;
}

void ScpiResponder::setHandler(std::function<std::optional<std::string>(const std::string&)> handler) {
    std::lock_guard<std::mutex> l(mu_);
    handler_ = std::move(handler);
}

std::optional<std::string> ScpiResponder::Process(const std::string& line) {
    std::function<std::optional<std::string>(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> l(mu_);
        log_.push_back(line);
        // Called as a copy outside the lock, so the handler may itself call setReply() or other
        // methods here without deadlock.
        handler = handler_;
    }
    // Waiters wake once the line is logged, which is before its reply exists.
    cv_.notify_all();
    if (handler) {
        if (auto r = handler(line)) return r;
    }
    const std::string key = normalise(line);
    std::lock_guard<std::mutex> l(mu_);
    if (auto it = replies_.find(key); it != replies_.end()) return it->second;
    if (key == "*IDN?") return idn_;
    return std::nullopt;  // *RST, *CLS and anything unknown answer nothing
}

std::vector<std::string> ScpiResponder::commandLog() const {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
}

void ScpiResponder::clearLog() {
    std::lock_guard<std::mutex> l(mu_);
    log_.clear();
}

bool ScpiResponder::waitForCommands(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return log_.size() >= n; });
}

// ---- LineTransport ----

void LineTransport::setReplyTerminator(const std::string& t) {
    std::lock_guard<std::mutex> l(mu_);
    terminator_ = t;
}

std::string LineTransport::replyTerminator() const {
    std::lock_guard<std::mutex> l(mu_);
    return terminator_;
}

// An unfinished line stays in pending_ for the next call, and empty lines reach the responder too.
std::string LineTransport::feed(const char* data, size_t n) {
    std::vector<std::string> lines;
    std::string term;
    {
        std::lock_guard<std::mutex> l(mu_);
        term = terminator_;
        for (size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\n') {
                // LF right after CR completes the same line end. The flag is a member because
                // chunks can split the pair: "A", CR in one and LF, "B", LF in the next give just
                // the lines A and B.
                if (!lastWasCr_) lines.push_back(pending_);
                pending_.clear();
                lastWasCr_ = false;
            } else if (c == '\r') {
                lines.push_back(pending_);
                pending_.clear();
                lastWasCr_ = true;
            } else {
                pending_ += c;
                lastWasCr_ = false;
            }
        }
    }
    std::string out;
    for (const auto& line : lines) {
        // Responders run after the lock is released; term was copied under it, so one chunk's
        // replies end alike even if the terminator changes meanwhile.
        if (auto r = responder_.Process(line)) out += *r + term;
    }
    return out;
}

// ---- TcpInstrumentServer ----

TcpInstrumentServer::TcpInstrumentServer(LineResponder& responder) : LineTransport(responder) {
    makeWakePipe(wake_);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpInstrumentServer::~TcpInstrumentServer() {
    // Set before the wake-up, so the loop sees it when it comes round; without the wake-up the
    // join could last until the one-second poll timeout.
    stop_ = true;
    wake(wake_);
    thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TcpInstrumentServer::setGreeting(const std::string& bytes) {
    std::lock_guard<std::mutex> l(mu_);
    greeting_ = bytes;
}

bool TcpInstrumentServer::sendNow(const std::string& bytes) {
    std::lock_guard<std::mutex> l(mu_);
    return client_ >= 0 && writeAll(client_, bytes);
}

void TcpInstrumentServer::closeClient() {
    std::lock_guard<std::mutex> l(mu_);
    if (client_ >= 0) {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        client_ = -1;
    }
    // run() may be polling the closed descriptor; this makes it take client_ afresh.
    wake(wake_);
}

bool TcpInstrumentServer::waitForAccepts(int n, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (accepts_.load() < n) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void TcpInstrumentServer::run() {
    char buf[4096];
    while (!stop_) {
        int client;
        {
            std::lock_guard<std::mutex> l(mu_);
            // This copy is compared with client_ later to notice that the client was closed or
            // replaced while the lock was free; a reply for a former client is dropped.
            client = client_;
        }
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {client, POLLIN, 0}};
        if (::poll(p, client >= 0 ? 3 : 2, 1000) <= 0) continue;
        if (p[0].revents) {
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
            continue;  // the client may have changed
        }
        if (p[1].revents & POLLIN) {
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // Held through the greeting, so a sendNow() made once waitForAccepts() returns
                // comes after it.
                std::lock_guard<std::mutex> l(mu_);
                if (client_ >= 0) ::close(client_);  // one client at a time: the newest wins
                client_ = c;
                ++accepts_;
                if (!greeting_.empty()) writeAll(c, greeting_);
            }
            continue;
        }
        if (client >= 0 && p[2].revents) {
            // The accepted socket is blocking, so MSG_DONTWAIT keeps the thread from hanging here
            // if there is nothing to read after all.
            ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                std::string reply = feed(buf, static_cast<size_t>(n));
                std::lock_guard<std::mutex> l(mu_);
                if (!reply.empty() && client_ == client) writeAll(client, reply);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::lock_guard<std::mutex> l(mu_);
                // If it differs, closeClient() has already closed this descriptor; closing it
                // twice could hit an unrelated one.
                if (client_ == client) {
                    ::close(client_);
                    client_ = -1;
                }
            }
        }
    }
}

// ---- PtyInstrumentPort ----

PtyInstrumentPort::PtyInstrumentPort(LineResponder& responder) : LineTransport(responder) {
    setReplyTerminator("\r\n");
    makeWakePipe(wake_);
    char name[256] = {0};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    slavePath_ = name;
    // Raw mode matters: with the tty's defaults, replies would be echoed back to the master and
    // read as commands, and line ends translated.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The master is non-blocking by now, so a reply nobody reads runs into writeAll()'s time limit
    // instead of holding the thread for good.
    thread_ = std::thread([this] { run(); });
}

PtyInstrumentPort::~PtyInstrumentPort() {
    stop_ = true;
    wake(wake_);
    thread_.join();
    ::close(master_);
    ::close(slave_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

bool PtyInstrumentPort::sendNow(const std::string& bytes) {
    std::lock_guard<std::mutex> l(writeMu_);
    return writeAll(master_, bytes);
}

void PtyInstrumentPort::run() {
    char buf[4096];
    while (!stop_) {
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {master_, POLLIN, 0}};
        if (::poll(p, 2, 1000) <= 0) continue;
        // The byte is left unread: only the destructor wakes this loop, with stop_ already set, so
        // the next test of the loop condition ends it.
        if (p[0].revents) continue;
        if (p[1].revents & POLLIN) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                std::string reply = feed(buf, static_cast<size_t>(n));
                if (!reply.empty()) sendNow(reply);
            }
        } else if (p[1].revents) {
            // Hang-up or error without data: we keep the slave open, so this
            // is passing; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace sim
