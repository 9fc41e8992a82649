/*
 * Emulates a "++" style GPIB controller whose hosts connect over loopback TCP or a pseudo-terminal
 * and whose bus is a map of device objects. One controller thread polls the lines, splits incoming
 * bytes into command lines, and either carries out a "++" command or passes the line as data to
 * the device at that client's address. Device answers wait in a queue inside each device until a
 * read collects them and sends them to the host. Device state is guarded by the device's own
 * mutex, the address map by devMu_, and the hand-over of new pseudo-terminal lines by ptyMu_.
 * Commands run one at a time on that thread, so a read that waits for a device also holds up the
 * other hosts.
 */
#include "sim/gpib/gpib_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

namespace sim {

// ---- GpibBusDevice -------------------------------------------------------------

void GpibBusDevice::clear() {
    std::lock_guard<std::mutex> lk(mu_);
    out_.clear();
}

void GpibBusDevice::queueReply(const std::string& bytes, bool eoi) {
    std::lock_guard<std::mutex> lk(mu_);
    out_.push_back({bytes, eoi});
}

bool GpibBusDevice::hasReply() const {
    std::lock_guard<std::mutex> lk(mu_);
    return !out_.empty();
}

// Collects chunks until one ends with END, the stop character turns up, or the queue runs dry. In
// the last case it still returns true but with eoi false, so the caller knows more may follow.
bool GpibBusDevice::takeReply(int stopChar, std::string& out, bool& eoi) {
    std::lock_guard<std::mutex> lk(mu_);
    eoi = false;
    if (out_.empty()) return false;
    while (!out_.empty()) {
        Chunk& c = out_.front();
        if (stopChar >= 0) {
            auto pos = c.bytes.find(static_cast<char>(stopChar));
            if (pos != std::string::npos) {
                out.append(c.bytes, 0, pos + 1);
                bool last = pos + 1 == c.bytes.size();
                if (last) {
                    eoi = c.eoi;
                    out_.pop_front();
                } else {
                    // The rest of the chunk stays at the front with its END flag. With "ab\ncd\n"
                    // queued and stop character 10, the first call gives "ab\n" without END and
                    // the second gives "cd\n" with END.
                    c.bytes.erase(0, pos + 1);
                }
                return true;
            }
        }
        out += c.bytes;
        eoi = c.eoi;
        out_.pop_front();
        if (eoi) return true;
    }
    return true;
}

uint8_t GpibBusDevice::statusByte() const {
    std::lock_guard<std::mutex> lk(mu_);
    return stb_;
}

void GpibBusDevice::setStatusByte(uint8_t stb) {
    std::lock_guard<std::mutex> lk(mu_);
    stb_ = stb;
}

// Bits are ORed in, so those set earlier stay until setStatusByte replaces the byte.
void GpibBusDevice::requestService(uint8_t extraBits) {
    std::lock_guard<std::mutex> lk(mu_);
    stb_ = static_cast<uint8_t>(stb_ | 0x40 | extraBits);
}

// Returns the byte as it was before RQS is cleared; the other bits survive. After
// requestService(0x10) on a zero byte the poll returns 0x50 (80) and leaves 0x10.
uint8_t GpibBusDevice::serialPoll() {
    std::lock_guard<std::mutex> lk(mu_);
    uint8_t s = stb_;
    stb_ = static_cast<uint8_t>(stb_ & ~0x40);
    return s;
}

// ---- EchoIdnDevice -------------------------------------------------------------

void EchoIdnDevice::onWrite(const std::string& bytes, bool /*eoi*/) {
    // Matching works on a copy without its line end, so the answer does not depend on the client's
    // eos mode; writes_ keeps the bytes as they came.
    std::string text = bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string upper;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 may have.
    for (char ch : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    {
        // The lock must end with this block: queueReply and setStatusByte below take the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lk(mu_);
        writes_.push_back(bytes);
    }
    if (upper == "*IDN?") {
        queueReply(identity_ + "\n");
    } else if (upper == "*CLS") {
        setStatusByte(0);
    } else if (!text.empty() && text.back() == '?') {
        // The echo uses the text in its original case; only the comparisons above use the
        // upper-case copy.
        queueReply(text + "\n");
    }
}

void EchoIdnDevice::trigger() {
    std::lock_guard<std::mutex> lk(mu_);
    ++triggers_;
}

void EchoIdnDevice::clear() {
    // The base call locks and releases mu_ by itself, so it has to come before the lock here;
    // under it, it would deadlock.
    GpibBusDevice::clear();
    std::lock_guard<std::mutex> lk(mu_);
    ++clears_;
}

std::vector<std::string> EchoIdnDevice::writes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
}

int EchoIdnDevice::triggers() const {
    std::lock_guard<std::mutex> lk(mu_);
    return triggers_;
}

int EchoIdnDevice::clears() const {
    std::lock_guard<std::mutex> lk(mu_);
    return clears_;
}

// ---- GpibControllerSim ---------------------------------------------------------

struct GpibControllerSim::Client {
    // Becomes -1 once the line is closed; run() then drops the client at the end of its round.
    int fd = -1;
    bool tty = false;  // the master end of a pseudo-terminal (else a TCP connection)
    bool stalled = false;  // the host stopped taking bytes; drop them until it reads again
    // Received bytes that do not yet form a complete line, escapes still in place.
    std::string in;
    // The address and the settings below belong to one connection, so hosts do not disturb each
    // other's.
    int pad = 0;
    int sad = 0;
    bool autoRead = false;
    bool eoi = true;
    int eosMode = 0;  // 0 CR LF, 1 CR, 2 LF, 3 nothing appended to writes
    bool eotEnable = false;
    int eotChar = 0;
    // Longest silence in milliseconds a read puts up with; it restarts whenever the device
    // delivers something.
    int readTmoMs = 500;
};

const char* GpibControllerSim::versionText() { return "Trelwin GPIB-LAN simulator version 1.0"; }

GpibControllerSim::GpibControllerSim() = default;

GpibControllerSim::~GpibControllerSim() { stop(); }

std::string GpibControllerSim::where() const {
    return "tcp:127.0.0.1:" + std::to_string(port_);
}

bool GpibControllerSim::start(uint16_t port) {
    // A controller that already listens keeps its port, whatever port is asked for now.
    if (listenFd_ >= 0) return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    // With port 0 the system chose the number, so it is read back from the bound socket.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Set before startThread so that the thread, new or just woken, finds the listener when it
    // next builds its poll list.
    listenFd_ = fd;
    if (!startThread()) {
        listenFd_ = -1;
        ::close(fd);
        return false;
    }
    return true;
}

// Starts the thread on the first call; on later calls it only wakes the running one, so start()
// and startPty() may come in either order.
bool GpibControllerSim::startThread() {
    if (running_) {
        // The thread picks up the new listener or line at once.
        char b = 1;
        [[maybe_unused]] auto n = ::write(wakePipe_[1], &b, 1);
        return true;
    }
    // Non-blocking, because run() reads the pipe until it is empty and would otherwise hang on the
    // last read.
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

std::string GpibControllerSim::startPty() {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
    // Raw from the start: an echoing line discipline would hand the host its
    // own commands back before anyone configured the line.
    termios t{};
    char name[256] = {};
    bool ok = ::tcgetattr(slave, &t) == 0;
    if (ok) {
        ::cfmakeraw(&t);
        ok = ::tcsetattr(slave, TCSANOW, &t) == 0;
    }
    ok = ok && ::ttyname_r(slave, name, sizeof name) == 0;
    // Non-blocking: a host that stops reading must not stall the controller.
    ok = ok && ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0;
    ok = ok && ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
    if (!ok) {
        ::close(master);
        ::close(slave);
        return "";
    }
    auto c = std::make_unique<Client>();
    c->fd = master;
    c->tty = true;
    {
        // The client goes to the thread through newClients_, since the thread's own client list is
        // local to run() and not locked.
        std::lock_guard<std::mutex> lk(ptyMu_);
        newClients_.push_back(std::move(c));
        ptySlaves_.push_back(slave);
    }
    if (!startThread()) {
        std::lock_guard<std::mutex> lk(ptyMu_);
        // startThread fails only when no thread is running, so nothing else can have taken these
        // descriptors and they are closed here.
        for (auto& n : newClients_) ::close(n->fd);
        newClients_.clear();
        for (int s : ptySlaves_) ::close(s);
        ptySlaves_.clear();
        return "";
    }
    return name;
}

void GpibControllerSim::stop() {
    // The exchange lets one caller do the shutdown; a repeated call, such as the destructor's
    // after an explicit stop(), returns at once.
    if (!running_.exchange(false)) return;
    char b = 0;
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &b, 1);
    // The thread polls the listener and the pipe, so they are closed only after it has ended. It
    // closes the clients it took over itself.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    listenFd_ = -1;
    wakePipe_[0] = wakePipe_[1] = -1;
    std::lock_guard<std::mutex> lk(ptyMu_);
    // Lines queued but not yet picked up by the thread still belong to this list.
    for (auto& c : newClients_) ::close(c->fd);
    newClients_.clear();
    for (int s : ptySlaves_) ::close(s);
    ptySlaves_.clear();
}

void GpibControllerSim::attach(int pad, int sad, std::shared_ptr<GpibBusDevice> dev) {
    std::lock_guard<std::mutex> lk(devMu_);
    if (dev)
        devices_[{pad, sad}] = std::move(dev);
    else
        devices_.erase({pad, sad});
}

// Returns a shared pointer, so a device stays alive for a caller still using it after it has been
// detached or replaced.
std::shared_ptr<GpibBusDevice> GpibControllerSim::device(int pad, int sad) const {
    std::lock_guard<std::mutex> lk(devMu_);
    auto it = devices_.find({pad, sad});
    return it == devices_.end() ? nullptr : it->second;
}

// Takes each device's mutex while holding devMu_. Code that holds a device's mutex must therefore
// not call device(), attach() or srq(), or the two locks could be taken in opposite order.
bool GpibControllerSim::srq() const {
    std::lock_guard<std::mutex> lk(devMu_);
    for (auto& [addr, dev] : devices_)
        if (dev->requestingService()) return true;
    return false;
}

void GpibControllerSim::run() {
    std::vector<std::unique_ptr<Client>> clients;
    while (running_) {
        {
            std::lock_guard<std::mutex> lk(ptyMu_);
            for (auto& c : newClients_) clients.push_back(std::move(c));
            newClients_.clear();
        }
        std::vector<pollfd> fds;
        fds.push_back({wakePipe_[0], POLLIN, 0});
        fds.push_back({listenFd_.load(), POLLIN, 0});  // -1 (no listener) is skipped by poll
        for (auto& c : clients) fds.push_back({c->fd, POLLIN, 0});
        // The time-out makes the loop look at running_ again even without traffic; an interrupted
        // poll just starts a new round.
        if (::poll(fds.data(), fds.size(), 200) < 0) continue;
        if (fds[0].revents) {
            char b[64];
            while (::read(wakePipe_[0], b, sizeof b) > 0) {
            }
            if (!running_) break;
            continue;  // a new listener or line to poll
        }
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Sends short answers at once instead of letting TCP hold them back to merge them.
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto c = std::make_unique<Client>();
                c->fd = fd;
                clients.push_back(std::move(c));
            }
        }
        // Entry i belongs to clients[i - 2], after the pipe and the listener. That holds because
        // clients accepted above are appended at the end and closed ones are removed only after
        // this loop.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& c = *clients[i - 2];
            char buf[4096];
            ssize_t n = c.tty ? ::read(c.fd, buf, sizeof buf) : ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            c.in.append(buf, static_cast<size_t>(n));
            // Split into lines: an unescaped CR or LF ends a line; ESC takes
            // the next byte as data.
            size_t start = 0, i2 = 0;
            std::string line;
            while (i2 < c.in.size()) {
                char ch = c.in[i2];
                if (ch == 27) {
                    // The escaped byte has not arrived yet; the unfinished line stays in the
                    // buffer and is scanned again with the next bytes.
                    if (i2 + 1 >= c.in.size()) break;
                    i2 += 2;
                    continue;
                }
                if (ch == '\r' || ch == '\n') {
                    // CR LF gives a second, empty line, which handleLine ignores.
                    handleLine(c, c.in.substr(start, i2 - start));
                    start = ++i2;
                    // An answer that could not be sent has closed the connection, so its remaining
                    // lines are not run.
                    if (c.fd < 0) break;
                    continue;
                }
                ++i2;
            }
            // Removes the lines already handled and keeps the start of an incomplete one.
            c.in.erase(0, start);
        }
        std::erase_if(clients, [](const std::unique_ptr<Client>& c) { return c->fd < 0; });
    }
    for (auto& c : clients) ::close(c->fd);
}

// A TCP send may block and closes the client on failure; a pseudo-terminal never closes here but
// drops what the host does not take. Callers must expect c.fd to be -1 afterwards.
void GpibControllerSim::sendToHost(Client& c, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size() && c.fd >= 0) {
        if (c.tty) {
            ssize_t n = ::write(c.fd, bytes.data() + off, bytes.size() - off);
            if (n > 0) {
                off += static_cast<size_t>(n);
                c.stalled = false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A host that does not read (or has closed its end for now) loses
            // these bytes, as on a real serial line; the line itself stays.
            // It gets one grace period, not one per answer.
            pollfd p{c.fd, POLLOUT, 0};
            // Checking running_ keeps a full line from delaying stop() with a fresh grace period
            // for every pending answer.
            if (n < 0 && errno == EAGAIN && !c.stalled && running_ && ::poll(&p, 1, 500) == 1 &&
                (p.revents & POLLOUT))
                continue;
            c.stalled = true;
            return;
        }
        // Without MSG_NOSIGNAL, a host that has hung up would raise SIGPIPE and end the process.
        ssize_t n = ::send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(c.fd);
            c.fd = -1;
            return;
        }
        off += static_cast<size_t>(n);
    }
}

void GpibControllerSim::handleLine(Client& c, const std::string& raw) {
    // Tested before escapes are removed, so data that begins with "++" can be sent by escaping its
    // first plus.
    if (raw.size() >= 2 && raw[0] == '+' && raw[1] == '+') {
        handleCommand(c, raw.substr(2));
        return;
    }
    std::string data;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Drops the ESC and keeps the byte after it: ESC CR becomes a plain CR, and ESC ESC a
        // single ESC.
        if (raw[i] == 27 && i + 1 < raw.size()) ++i;
        data += raw[i];
    }
    if (data.empty()) return;
    static const char* const kEos[] = {"\r\n", "\r", "\n", ""};
    // Appended after unescaping, so mode 2 turns "X" into "X\n" and mode 3 leaves it as it is.
    data += kEos[c.eosMode & 3];
    if (auto dev = device(c.pad, c.sad)) dev->onWrite(data, c.eoi);
    if (c.autoRead) readToHost(c, -1);
}

// Gathers output until END, the stop character or the read time-out, then sends it in one go. With
// no device at the address it waits out the time-out and sends nothing.
void GpibControllerSim::readToHost(Client& c, int stopChar) {
    auto dev = device(c.pad, c.sad);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.readTmoMs);
    std::string out;
    bool eoi = false;
    for (;;) {
        std::string part;
        bool partEoi = false;
        if (dev && dev->takeReply(stopChar, part, partEoi)) {
            out += part;
            eoi = partEoi;
            // The cast matters where char is signed: byte 200 would compare as -56 and never match
            // the stop character.
            if (eoi || (stopChar >= 0 && !out.empty() && static_cast<unsigned char>(out.back()) == stopChar))
                break;
            // Each part restarts the time-out, so it limits the gap between parts and not the
            // whole read.
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.readTmoMs);
        }
        // The controller's read time-out: the talker has stopped sending.
        if (std::chrono::steady_clock::now() >= deadline || !running_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The extra character marks END for the host, so a read ended by time-out or by a stop
    // character in mid-message goes without it.
    if (eoi && c.eotEnable) out += static_cast<char>(c.eotChar);
    if (!out.empty()) sendToHost(c, out);
}

void GpibControllerSim::handleCommand(Client& c, const std::string& cmdLine) {
    std::istringstream is(cmdLine);
    std::string cmd;
    is >> cmd;
    std::vector<std::string> args;
    for (std::string a; is >> a;) args.push_back(a);
    // Accepts a word only if it is a decimal number to its end; "12x" is refused and leaves v
    // untouched.
    auto num = [](const std::string& s, int& v) {
        if (s.empty()) return false;
        char* end = nullptr;
        long x = std::strtol(s.c_str(), &end, 10);
        if (*end != '\0') return false;
        v = static_cast<int>(x);
        return true;
    };
    // Without an argument a setting is reported, with one it is changed silently; a word that is
    // not a number changes nothing.
    auto flag = [&](bool& f) {
        int v;
        if (args.empty())
            sendToHost(c, std::string(f ? "1" : "0") + "\r\n");
        else if (num(args[0], v))
            f = v != 0;
    };
    // As flag, but a number outside lo..hi is ignored and the old value stays.
    auto value = [&](int& f, int lo, int hi) {
        int v;
        if (args.empty())
            sendToHost(c, std::to_string(f) + "\r\n");
        else if (num(args[0], v) && v >= lo && v <= hi)
            f = v;
    };
    // Address list of ++spoll / ++trg: a number of 96 or more is the
    // secondary address of the primary before it.
    auto addresses = [&]() {
        // "5 96 9" gives (5, 96) and (9, 0). A secondary address with no primary before it is
        // skipped, as are other words that do not fit.
        std::vector<std::pair<int, int>> list;
        for (auto& a : args) {
            int v;
            if (!num(a, v)) continue;
            if (v >= 96 && v <= 126 && !list.empty())
                list.back().second = v;
            else if (v >= 0 && v <= 30)
                list.push_back({v, 0});
        }
        return list;
    };

    if (cmd == "addr") {
        int p, s;
        if (args.empty()) {
            sendToHost(c, std::to_string(c.pad) + (c.sad ? " " + std::to_string(c.sad) : "") + "\r\n");
        } else if (num(args[0], p) && p >= 0 && p <= 30) {
            c.pad = p;
            // Giving only a primary address resets the secondary: after "++addr 9 96", "++addr 9"
            // selects 9 with none.
            c.sad = (args.size() > 1 && num(args[1], s) && s >= 96 && s <= 126) ? s : 0;
        }
    } else if (cmd == "auto") {
        flag(c.autoRead);
    } else if (cmd == "eoi") {
        flag(c.eoi);
    } else if (cmd == "eos") {
        value(c.eosMode, 0, 3);
    } else if (cmd == "eot_enable") {
        flag(c.eotEnable);
    } else if (cmd == "eot_char") {
        value(c.eotChar, 0, 255);
    } else if (cmd == "read_tmo_ms") {
        value(c.readTmoMs, 1, 3000);
    } else if (cmd == "read") {
        // -1 means read until END; "eoi", no argument and an unusable number all lead to it.
        int ch = -1;
        if (!args.empty() && args[0] != "eoi") {
            int v;
            if (num(args[0], v) && v >= 0 && v <= 255) ch = v;
        }
        readToHost(c, ch);
    } else if (cmd == "spoll") {
        auto list = addresses();
        // Only the first address is polled; without a usable one, the client's current address is.
        std::pair<int, int> at = list.empty() ? std::make_pair(c.pad, c.sad) : list.front();
        // An address where no device answers gives no reply at all.
        if (auto dev = device(at.first, at.second))
            sendToHost(c, std::to_string(dev->serialPoll()) + "\r\n");
    } else if (cmd == "srq") {
        sendToHost(c, srq() ? "1\r\n" : "0\r\n");
    } else if (cmd == "clr") {
        if (auto dev = device(c.pad, c.sad)) dev->clear();
    } else if (cmd == "ifc") {
        // Only counted: device queues and client settings stay as they are.
        ++ifc_;
    } else if (cmd == "trg") {
        auto list = addresses();
        if (list.empty()) list.push_back({c.pad, c.sad});
        for (auto& at : list)
            if (auto dev = device(at.first, at.second)) dev->trigger();
    } else if (cmd == "ver") {
        sendToHost(c, std::string(versionText()) + "\r\n");
    } else if (cmd == "mode") {
        // The answer is fixed at 1, and an argument is accepted without effect.
        if (args.empty()) sendToHost(c, "1\r\n");
    }
    // loc, llo, rst, savecfg and anything unknown: nothing to simulate.
}

}  // namespace sim
