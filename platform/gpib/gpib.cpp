// The GPIB calls over "++" controllers.
//
// Each exchange with a controller ends with "++ver": the controller answers
// commands in order, so its version line marks the end of whatever the
// commands before it produced (a read that ended by the controller's own
// time-out produces nothing else to wait for). END on reads is the controller's
// eot character, appended when the talker ended with EOI.
//
// A controller is reached over TCP or over a serial line; only the transport
// differs (send/close on a socket, write/ClosePort on a tty), the protocol code
// is the same for both.
#include "platform/gpib/gpib.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/serial/serial.h"
#include "platform/system/clock.h"

namespace gpib {

namespace {

// ---- Per-thread status -----------------------------------------------------------

thread_local int tIbsta = 0;
thread_local int tIberr = 0;
thread_local long tIbcntl = 0;

int done(int sta, long cnt = 0) {
    tIbsta = sta & 0xFFFF;
    tIbcntl = cnt;
    return tIbsta;
}
// Internal result of a controller step whose line failed (EDVR is 0, the
// same as success, so the steps report it under this number).
constexpr int kLineErr = 1000;

int fail(int err, int sta = ERR | CMPL, long cnt = 0) {
    tIberr = err == kLineErr ? EDVR : err;
    return done(sta | ERR, cnt);
}
int timeoutFail(long cnt) { return fail(EABO, ERR | TIMO | CMPL, cnt); }

// ---- Settings ----------------------------------------------------------------------

constexpr int kBoards = 100;
constexpr int kEotChar = 4;          // marks END in data coming back from the controller
constexpr int kGraceMs = 2000;       // controller latency allowed beyond its own time-out
constexpr int kConnectMs = 5000;
constexpr int kMaxControllerTmoMs = 3000;

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

struct Settings {
    std::map<int, std::string> boards;       // set through SetBoardController
    std::map<std::string, std::string> names;  // set through SetDeviceName (upper-case keys)
    int probeMs = 100;
};

std::mutex g;  // guards everything below; held across controller exchanges
Settings settings;

// Value of key (case-insensitive) in the file named by TRELWIN_GPIB_CONFIG.
std::string fromConfigFile(const std::string& key) {
    const char* path = std::getenv("TRELWIN_GPIB_CONFIG");
    if (!path || !*path) return "";
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (upper(trim(line.substr(0, eq))) == key) return trim(line.substr(eq + 1));
    }
    return "";
}

std::string settingFor(const std::string& key) {
    std::string env = "TRELWIN_" + key;
    if (key.rfind("GPIB", 0) != 0) env = "TRELWIN_GPIB_" + key;
    if (const char* v = std::getenv(env.c_str()); v && *v) return trim(v);
    return fromConfigFile(key);
}

std::string boardSpecLocked(int n) {
    if (n < 0 || n >= kBoards) return "";
    if (auto it = settings.boards.find(n); it != settings.boards.end()) return it->second;
    return settingFor("GPIB" + std::to_string(n));
}

// ---- Controllers ---------------------------------------------------------------

struct Board {
    int index = 0;
    int refs = 0;  // open descriptors (board and devices) using the controller
    int fd = -1;
    bool tty = false;      // fd is a serial line (else a TCP socket)
    std::string sentinel;  // the controller's "++ver" line
    bool desync = false;   // an exchange was abandoned before its end mark
    // Controller state as last set, to spare repeated commands.
    int curPad = -1, curSad = -1, curEoi = -1, curTmoMs = -1;
    // Bytes read past a caller's count, kept for the next read of that address.
    int pendPad = -1, pendSad = -1;
    std::string pending;
    bool pendingEnd = false;
    // Status bytes with RQS met by a listener test or a wait, kept for ibrsp.
    std::map<std::pair<int, int>, int> stashed;
    // Board configuration.
    int pad = 0, sad = 0, tmo = T10s, eot = 1, eos = 0, sc = 1, sre = 0, timing = 1;
};
Board boards[kBoards];

struct Desc {
    bool used = false;
    bool board = false;
    int bi = 0;
    int pad = 0, sad = 0, tmo = T10s, eot = 1, eos = 0;
    int dPad = 0, dSad = 0, dTmo = T10s, dEot = 1, dEos = 0;  // values of ibonl(ud, 1)
};
std::vector<Desc> descs;

// Drops the line to the controller; the board's configuration stays.
void closeConn(Board& b) {
    if (b.fd >= 0) {
        if (b.tty)
            serial::ClosePort(b.fd);
        else
            ::close(b.fd);
    }
    b.fd = -1;
    b.tty = false;
    b.sentinel.clear();
    b.desync = false;
    b.curPad = b.curSad = b.curEoi = b.curTmoMs = -1;
    b.pendPad = b.pendSad = -1;
    b.pending.clear();
    b.pendingEnd = false;
    b.stashed.clear();
}

void closeBoard(Board& b) {
    closeConn(b);
    int idx = b.index;
    b = Board{};
    b.index = idx;
}

bool sendAll(Board& b, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        // A socket must not raise SIGPIPE when the controller has gone; a tty
        // has no such flag and is opened non-blocking, so a full output queue
        // is waited out (bounded: a line that takes nothing is a dead line).
        ssize_t n = b.tty ? ::write(b.fd, s.data() + off, s.size() - off)
                          : ::send(b.fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{b.fd, POLLOUT, 0};
            int r = ::poll(&p, 1, kGraceMs);
            if (r < 0 && errno == EINTR) continue;
            if (r == 1 && (p.revents & POLLOUT)) continue;
            if (r == 0) errno = ETIMEDOUT;
            return false;
        }
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads what waits on the line into rx. 1 when bytes came, 0 when there were
// none after all, -1 when the line failed or was closed.
int readSome(int fd, std::string& rx) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n <= 0) return -1;
    rx.append(buf, static_cast<size_t>(n));
    return 1;
}

using SteadyTime = std::chrono::steady_clock::time_point;
SteadyTime after(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

// Reads into rx until it ends with the sentinel or the deadline passes.
// Returns 1 when found, 0 on time-out, -1 when the connection failed.
int readUntilSentinel(Board& b, std::string& rx, SteadyTime deadline) {
    for (;;) {
        if (rx.size() >= b.sentinel.size() && rx.ends_with(b.sentinel)) return 1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 0;
        pollfd p{b.fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) continue;
        if (readSome(b.fd, rx) < 0) return -1;
    }
}

// Throws away what an abandoned exchange may still deliver.
void resync(Board& b) {
    if (!b.desync) return;
    std::string rx;
    readUntilSentinel(b, rx, after(kGraceMs));
    b.desync = false;
}

// Sends cmds followed by the end mark and returns what came back before it.
// waitMs: the longest the controller may take (its own time-outs included).
// Returns 0, EABO when the end mark did not come, kLineErr when the line failed.
int exchange(Board& b, const std::string& cmds, int waitMs, std::string& reply) {
    resync(b);
    if (!sendAll(b, cmds + "++ver\n")) {
        tIbcntl = errno;
        closeConn(b);
        return kLineErr;
    }
    std::string rx;
    int r = readUntilSentinel(b, rx, after(waitMs + kGraceMs));
    if (r < 0) {
        closeConn(b);
        return kLineErr;
    }
    if (r == 0) {
        b.desync = true;
        reply = rx;
        return EABO;
    }
    reply = rx.substr(0, rx.size() - b.sentinel.size());
    return 0;
}

int connectTcp(const std::string& hostPort) {
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0) return -1;
    std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return -1;
    int fd = -1;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (::poll(&p, 1, kConnectMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
                rc = 0;
            else
                errno = soerr ? soerr : ETIMEDOUT;
        }
        if (rc == 0) break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd < 0) return -1;
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Opens "PATH[,settings]" (the text after "serial:") raw, 115200,n,8,1
// unless the settings say otherwise. Returns the handle, or -1 with errno set.
int openSerial(const std::string& where) {
    auto comma = where.find(',');
    std::string path = trim(where.substr(0, comma));
    std::string line = comma == std::string::npos ? "" : trim(where.substr(comma + 1));
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // USB adapters ignore the rate; an RS-232 controller takes what it is set to.
    serial::DCB dcb;
    dcb.BaudRate = 115200;
    if (!line.empty() && !serial::BuildCommDCB(line, dcb)) {
        errno = EINVAL;
        return -1;
    }
    serial::Handle h = serial::OpenPath(path);
    if (h == serial::INVALID_HANDLE) {
        int e = serial::lastError();
        errno = e == serial::ERROR_ACCESS_DENIED ? EBUSY : e == serial::ERROR_FILE_NOT_FOUND ? ENOENT : EIO;
        return -1;
    }
    if (!serial::SetCommState(h, dcb)) {
        serial::ClosePort(h);
        errno = EINVAL;
        return -1;
    }
    // Whatever an earlier holder of the line left unread would be taken for
    // the controller's answer to the opening commands.
    serial::PurgeComm(h, serial::PURGE_RXCLEAR | serial::PURGE_TXCLEAR);
    return h;
}

// Opens the controller of board bi if it is not open. Returns 0 or an error code.
int openBoard(int bi) {
    if (bi < 0 || bi >= kBoards) return ENEB;
    Board& b = boards[bi];
    b.index = bi;
    if (b.fd >= 0) return 0;
    std::string where = boardSpecLocked(bi);
    if (where.empty()) return ENEB;
    std::string lower = where;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool tty = lower.rfind("serial:", 0) == 0;
    if (!tty && lower.rfind("tcp:", 0) != 0) {
        tIbcntl = EINVAL;
        return kLineErr;
    }
    int fd = tty ? openSerial(where.substr(7)) : connectTcp(where.substr(4));
    if (fd < 0) {
        int e = errno;
        tIbcntl = e;
        return kLineErr;
    }
    b.fd = fd;
    b.tty = tty;
    // Controller mode, no read-after-write, nothing appended to writes, EOI on
    // the last byte, END marked by the eot character.
    std::string init = "++mode 1\n++auto 0\n++eos 3\n++eoi 1\n++eot_enable 1\n++eot_char " +
                       std::to_string(kEotChar) + "\n++ver\n";
    std::string rx;
    bool ok = sendAll(b, init);
    auto deadline = after(kGraceMs + kConnectMs);
    while (ok && rx.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) {
            ok = false;
            break;
        }
        if (readSome(fd, rx) < 0) ok = false;
    }
    if (!ok) {
        tIbcntl = ETIMEDOUT;
        closeConn(b);
        return kLineErr;
    }
    b.sentinel = rx.substr(0, rx.find('\n') + 1);
    b.curEoi = 1;
    return 0;
}

void releaseBoardUse(int bi) {
    Board& b = boards[bi];
    if (--b.refs <= 0) closeBoard(b);
}

int newDesc(const Desc& d) {
    for (size_t i = 0; i < descs.size(); ++i) {
        if (!descs[i].used) {
            descs[i] = d;
            return static_cast<int>(i);
        }
    }
    descs.push_back(d);
    return static_cast<int>(descs.size() - 1);
}

Desc* lookup(int ud) {
    if (ud < 0 || static_cast<size_t>(ud) >= descs.size() || !descs[static_cast<size_t>(ud)].used) return nullptr;
    return &descs[static_cast<size_t>(ud)];
}

std::string addrText(int pad, int sad) {
    return std::to_string(pad) + (sad ? " " + std::to_string(sad) : "");
}

// The commands that put the controller on pad/sad with the given EOI and read
// time-out (ms; 0 leaves it).
std::string setup(Board& b, int pad, int sad, int eoi, int tmoMs) {
    std::string s;
    if (pad >= 0 && (pad != b.curPad || sad != b.curSad)) {
        s += "++addr " + addrText(pad, sad) + "\n";
        b.curPad = pad;
        b.curSad = sad;
    }
    if (eoi >= 0 && eoi != b.curEoi) {
        s += "++eoi " + std::to_string(eoi) + "\n";
        b.curEoi = eoi;
    }
    if (tmoMs > 0 && tmoMs != b.curTmoMs) {
        s += "++read_tmo_ms " + std::to_string(tmoMs) + "\n";
        b.curTmoMs = tmoMs;
    }
    return s;
}

int tmoMs(int tmo) {
    int64_t us = TimeoutMicroseconds(tmo);
    if (us <= 0) return 0;
    return static_cast<int>(std::max<int64_t>(1, (us + 999) / 1000));
}

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Serial poll of pad/sad with the controller waiting waitMs. Returns 0 with
// the byte, EABO when nothing answered, or the line's failure code.
int spoll(Board& b, int pad, int sad, int waitMs, int& stb) {
    std::string reply;
    int tmo = std::clamp(waitMs, 1, kMaxControllerTmoMs);
    int e = exchange(b, setup(b, -1, 0, -1, tmo) + "++spoll " + addrText(pad, sad) + "\n", tmo, reply);
    if (e) return e;
    std::string t = trim(reply);
    // Anything but a status byte (0..255) is no answer.
    if (!allDigits(t) || t.size() > 3 || std::atoi(t.c_str()) > 255) return EABO;
    stb = std::atoi(t.c_str());
    return 0;
}

// Listener test of one address. The poll's byte is not kept: a later ibrsp
// polls the device afresh, so it never reads a status from before the
// check.
int probe(Board& b, int pad, int sad, bool& listening) {
    int stb = 0;
    int e = spoll(b, pad, sad, settings.probeMs, stb);
    listening = e == 0;
    if (e == EABO) return 0;
    return e;
}

int srqLine(Board& b, bool& asserted) {
    std::string reply;
    int e = exchange(b, "++srq\n", 0, reply);
    if (e) return e;
    asserted = trim(reply) == "1";
    return 0;
}

bool validPad(int pad) { return pad >= 0 && pad <= 30; }
bool validSad(int sad) { return sad == 0 || (sad >= 96 && sad <= 126); }

// Parses "GPIBb:pad[:sad]" (also "b:pad").
bool parseDeviceSpec(const std::string& where, int& bi, int& pad, int& sad) {
    std::string s = upper(trim(where));
    if (s.rfind("GPIB", 0) == 0) s = s.substr(4);
    int parts[3] = {0, 0, 0};
    int n = 0;
    size_t pos = 0;
    while (n < 3) {
        size_t c = s.find(':', pos);
        std::string field = s.substr(pos, c == std::string::npos ? std::string::npos : c - pos);
        if (!allDigits(field) || field.size() > 3) return false;
        parts[n++] = std::atoi(field.c_str());
        if (c == std::string::npos) break;
        pos = c + 1;
    }
    if (n < 2) return false;
    bi = parts[0];
    pad = parts[1];
    sad = n == 3 ? parts[2] : 0;
    return bi < kBoards && validPad(pad) && validSad(sad);
}

}  // namespace

// ---- Status ---------------------------------------------------------------------

int ThreadIbsta() { return tIbsta; }
int ThreadIberr() { return tIberr; }
int ThreadIbcnt() { return static_cast<int>(tIbcntl); }
long ThreadIbcntl() { return tIbcntl; }

// ---- Settings ---------------------------------------------------------------------

void SetBoardController(int board, const std::string& where) {
    std::lock_guard<std::mutex> lk(g);
    if (board < 0 || board >= kBoards) return;
    if (where.empty())
        settings.boards.erase(board);
    else
        settings.boards[board] = where;
}

std::string BoardController(int board) {
    std::lock_guard<std::mutex> lk(g);
    return boardSpecLocked(board);
}

void SetDeviceName(const std::string& name, const std::string& where) {
    std::lock_guard<std::mutex> lk(g);
    if (where.empty())
        settings.names.erase(upper(name));
    else
        settings.names[upper(name)] = where;
}

void SetListenerProbeMs(int ms) {
    std::lock_guard<std::mutex> lk(g);
    settings.probeMs = std::clamp(ms, 1, kMaxControllerTmoMs);
}

void ResetForTests() {
    std::lock_guard<std::mutex> lk(g);
    for (auto& b : boards) closeBoard(b);
    descs.clear();
    settings = Settings{};
}

// ---- Opening -----------------------------------------------------------------------

// Opens the controller of board bi for a new device descriptor d (its
// addresses and settings already filled in); the descriptor, or -1.
static int openDeviceDesc(int bi, Desc d) {
    int e = openBoard(bi);
    if (e) {
        fail(e, ERR, tIbcntl);
        return -1;
    }
    ++boards[bi].refs;
    d.used = true;
    d.bi = bi;
    int ud = newDesc(d);
    done(CMPL);
    return ud;
}

int ibfind(const char* name) {
    std::lock_guard<std::mutex> lk(g);
    std::string n = upper(trim(name ? name : ""));
    if (n.size() > 4 && n.rfind("GPIB", 0) == 0 && allDigits(n.substr(4)) && n.size() <= 6) {
        int bi = std::atoi(n.c_str() + 4);
        int e = openBoard(bi);
        if (e) {
            fail(e, ERR, tIbcntl);
            return -1;
        }
        Board& b = boards[bi];
        ++b.refs;
        Desc d;
        d.used = true;
        d.board = true;
        d.bi = bi;
        int ud = newDesc(d);
        done(CMPL | CIC);
        return ud;
    }
    // A device name: the setting, else "DEVn" is primary address n on GPIB0.
    std::string where;
    if (auto it = settings.names.find(n); it != settings.names.end()) where = it->second;
    if (where.empty() && !n.empty()) where = settingFor(n);
    if (where.empty() && n.size() > 3 && n.rfind("DEV", 0) == 0 && allDigits(n.substr(3)) && n.size() <= 5)
        where = "GPIB0:" + n.substr(3);
    int bi, pad, sad;
    if (where.empty() || !parseDeviceSpec(where, bi, pad, sad)) {
        fail(EDVR, ERR);
        return -1;
    }
    Desc d;
    d.pad = d.dPad = pad;
    d.sad = d.dSad = sad;
    return openDeviceDesc(bi, d);
}

int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
    std::lock_guard<std::mutex> lk(g);
    if (!validPad(pad) || !validSad(sad) || tmo < 0 || tmo > 17 || eos < 0 || eos > 0xFFFF) {
        fail(EARG, ERR);
        return -1;
    }
    Desc d;
    d.pad = d.dPad = pad;
    d.sad = d.dSad = sad;
    d.tmo = d.dTmo = tmo;
    d.eot = d.dEot = eot ? 1 : 0;
    d.eos = d.dEos = eos;
    return openDeviceDesc(boardIndex, d);
}

int ibonl(int ud, int v) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    int base = d->board ? CMPL | CIC : CMPL;
    if (v == 0) {
        int bi = d->bi;
        *d = Desc{};
        releaseBoardUse(bi);
        return done(base);
    }
    if (d->board) {
        Board& b = boards[d->bi];
        b.pad = 0, b.sad = 0, b.tmo = T10s, b.eot = 1, b.eos = 0, b.sc = 1, b.sre = 0, b.timing = 1;
    } else {
        d->pad = d->dPad, d->sad = d->dSad, d->tmo = d->dTmo, d->eot = d->dEot, d->eos = d->dEos;
    }
    return done(base);
}

// ---- Data --------------------------------------------------------------------------

int ibwrt(int ud, const void* buf, long count) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (d->board) return fail(ECAP);
    if (count < 0 || (count > 0 && !buf)) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, tIbcntl);
    Board& b = boards[d->bi];
    if (count == 0) return done(CMPL, 0);
    // Data bytes that the controller would take as line ends or commands go
    // with an escape in front.
    const auto* p = static_cast<const unsigned char*>(buf);
    std::string data;
    data.reserve(static_cast<size_t>(count) + 16);
    for (long i = 0; i < count; ++i) {
        unsigned char c = p[i];
        if (c == '\r' || c == '\n' || c == 27 || c == '+') data += static_cast<char>(27);
        data += static_cast<char>(c);
    }
    // A device write addresses it anew; bytes it still had for us are gone.
    if (b.pendPad == d->pad && b.pendSad == d->sad) {
        b.pending.clear();
        b.pendingEnd = false;
        b.pendPad = -1;
    }
    std::string reply;
    int e = exchange(b, setup(b, d->pad, d->sad, d->eot, 0) + data + "\n", tmoMs(d->tmo), reply);
    if (e == EABO) return timeoutFail(0);
    if (e) return fail(e, ERR, tIbcntl);
    return done(CMPL, count);
}

int ibrd(int ud, void* buf, long count) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (d->board) return fail(ECAP);
    if (count < 0 || (count > 0 && !buf)) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, tIbcntl);
    Board& b = boards[d->bi];
    auto* out = static_cast<char*>(buf);

    std::string acc;
    bool end = false;
    if (b.pendPad == d->pad && b.pendSad == d->sad && (!b.pending.empty() || b.pendingEnd)) {
        acc.swap(b.pending);
        end = b.pendingEnd;
        b.pendingEnd = false;
        b.pendPad = -1;
    } else {
        bool reos = (d->eos & REOS) != 0;
        int eosChar = d->eos & 0xFF;
        int total = tmoMs(d->tmo);  // 0: no limit
        auto deadline = after(total);
        bool timedOut = false;
        while (!end && !timedOut) {
            int chunk = kMaxControllerTmoMs;
            if (total > 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0 && !acc.empty()) {
                    timedOut = true;
                    break;
                }
                chunk = static_cast<int>(std::clamp<long long>(left, 1, kMaxControllerTmoMs));
            }
            std::string cmd = setup(b, d->pad, d->sad, -1, chunk) +
                              (reos ? "++read " + std::to_string(eosChar) + "\n" : std::string("++read eoi\n"));
            std::string got;
            int e = exchange(b, cmd, chunk, got);
            if (e == kLineErr) return fail(e, ERR, tIbcntl);
            if (!got.empty() && static_cast<unsigned char>(got.back()) == kEotChar && e == 0) {
                got.pop_back();
                end = true;
            } else if (reos && !got.empty() && static_cast<unsigned char>(got.back()) == eosChar && e == 0) {
                end = true;
            }
            acc += got;
            if (e == EABO) timedOut = true;
            if (total > 0 && std::chrono::steady_clock::now() >= deadline) timedOut = !end;
        }
        if (timedOut && !end) {
            long n = std::min<long>(count, static_cast<long>(acc.size()));
            if (n > 0) std::memcpy(out, acc.data(), static_cast<size_t>(n));
            if (static_cast<long>(acc.size()) > n) {
                b.pending = acc.substr(static_cast<size_t>(n));
                b.pendingEnd = false;
                b.pendPad = d->pad;
                b.pendSad = d->sad;
            }
            return timeoutFail(n);
        }
    }
    long n = std::min<long>(count, static_cast<long>(acc.size()));
    if (n > 0) std::memcpy(out, acc.data(), static_cast<size_t>(n));
    if (static_cast<long>(acc.size()) > n) {
        b.pending = acc.substr(static_cast<size_t>(n));
        b.pendingEnd = end;
        b.pendPad = d->pad;
        b.pendSad = d->sad;
        end = false;
    }
    return done(CMPL | (end ? END : 0), n);
}

int ibcmd(int ud, const void* /*buf*/, long /*count*/) {
    std::lock_guard<std::mutex> lk(g);
    if (!lookup(ud)) return fail(EDVR, ERR);
    return fail(ECAP);
}

// ---- Polls, waits, clears ------------------------------------------------------------

int ibrsp(int ud, char* spr) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (d->board || !spr) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, tIbcntl);
    Board& b = boards[d->bi];
    if (auto it = b.stashed.find({d->pad, d->sad}); it != b.stashed.end()) {
        *spr = static_cast<char>(it->second);
        b.stashed.erase(it);
        return done(CMPL);
    }
    int stb = 0;
    int wait = tmoMs(d->tmo);
    int e = spoll(b, d->pad, d->sad, wait == 0 ? kMaxControllerTmoMs : wait, stb);
    if (e == EABO) return timeoutFail(0);
    if (e) return fail(e, ERR, tIbcntl);
    *spr = static_cast<char>(stb);
    return done(CMPL);
}

int ibwait(int ud, int mask) {
    std::unique_lock<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    bool isBoard = d->board;
    int bi = d->bi, pad = d->pad, sad = d->sad;
    int tmo = isBoard ? boards[bi].tmo : d->tmo;
    int64_t limitUs = (mask & TIMO) ? TimeoutMicroseconds(tmo) : 0;
    uint32_t start = sys::clock().tickCount();
    for (;;) {
        if (int e = openBoard(bi)) return fail(e, ERR, tIbcntl);
        Board& b = boards[bi];
        int sta = isBoard ? (CMPL | CIC) : CMPL;
        if (isBoard) {
            bool srq = false;
            if (int e = srqLine(b, srq)) return fail(e, ERR, tIbcntl);
            if (srq) sta |= SRQI;
        } else {
            bool has = b.stashed.count({pad, sad}) != 0;
            if (!has && (mask & RQS)) {
                bool srq = false;
                if (int e = srqLine(b, srq)) return fail(e, ERR, tIbcntl);
                if (srq) {
                    int stb = 0;
                    int e = spoll(b, pad, sad, settings.probeMs, stb);
                    if (e && e != EABO) return fail(e, ERR, tIbcntl);
                    if (!e && (stb & 0x40)) {
                        b.stashed[{pad, sad}] = stb;
                        has = true;
                    }
                }
            }
            if (has) sta |= RQS;
        }
        uint32_t elapsedMs = sys::clock().tickCount() - start;
        if (limitUs > 0 && static_cast<int64_t>(elapsedMs) * 1000 >= limitUs) sta |= TIMO;
        if (mask == 0 || (sta & mask & ~TIMO) || (sta & TIMO)) return done(sta);
        // Let other threads use the controller while this one waits.
        lk.unlock();
        sys::clock().sleep(10);
        lk.lock();
        d = lookup(ud);
        if (!d) return fail(EDVR, ERR);
    }
}

namespace {
int addressedCommand(int ud, const std::string& cmd, bool clearsDevice) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (d->board) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, tIbcntl);
    Board& b = boards[d->bi];
    if (clearsDevice) {
        b.stashed.erase({d->pad, d->sad});
        if (b.pendPad == d->pad && b.pendSad == d->sad) {
            b.pending.clear();
            b.pendingEnd = false;
            b.pendPad = -1;
        }
    }
    std::string reply;
    int e = exchange(b, setup(b, d->pad, d->sad, -1, 0) + cmd, tmoMs(d->tmo), reply);
    if (e == EABO) return timeoutFail(0);
    if (e) return fail(e, ERR, tIbcntl);
    return done(CMPL);
}

int boardCommand(int ud, const std::string& cmd) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!d->board) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, tIbcntl);
    std::string reply;
    int e = exchange(boards[d->bi], cmd, 0, reply);
    if (e == EABO) return timeoutFail(0);
    if (e) return fail(e, ERR, tIbcntl);
    return done(CMPL | CIC);
}
}  // namespace

int ibclr(int ud) { return addressedCommand(ud, "++clr\n", true); }
int ibtrg(int ud) { return addressedCommand(ud, "++trg\n", false); }
int ibloc(int ud) {
    {
        std::lock_guard<std::mutex> lk(g);
        Desc* d = lookup(ud);
        if (d && d->board) return done(CMPL | CIC);
    }
    return addressedCommand(ud, "++loc\n", false);
}
int ibsic(int ud) { return boardCommand(ud, "++ifc\n"); }

int ibsre(int ud, int v) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!d->board) return fail(EARG);
    // The controller keeps REN asserted itself; the setting is only kept.
    boards[d->bi].sre = v ? 1 : 0;
    return done(CMPL | CIC);
}

int ibrsc(int ud, int v) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!d->board) return fail(EARG);
    // A "++" controller in controller mode is always system controller.
    if (!v) return fail(ECAP);
    boards[d->bi].sc = 1;
    return done(CMPL | CIC);
}

// ---- Configuration ---------------------------------------------------------------------

int ibconfig(int ud, int option, int value) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    int base = d->board ? CMPL | CIC : CMPL;
    int* pad = d->board ? &boards[d->bi].pad : &d->pad;
    int* sad = d->board ? &boards[d->bi].sad : &d->sad;
    int* tmo = d->board ? &boards[d->bi].tmo : &d->tmo;
    int* eot = d->board ? &boards[d->bi].eot : &d->eot;
    int* eos = d->board ? &boards[d->bi].eos : &d->eos;
    int prev = 0;
    switch (option) {
        case IbcPAD:
            if (!validPad(value)) return fail(EARG);
            prev = *pad, *pad = value;
            break;
        case IbcSAD:
            if (!validSad(value)) return fail(EARG);
            prev = *sad, *sad = value;
            break;
        case IbcTMO:
            if (value < 0 || value > 17) return fail(EARG);
            prev = *tmo, *tmo = value;
            break;
        case IbcEOT:
            prev = *eot, *eot = value ? 1 : 0;
            break;
        case IbcEOSrd:
            prev = (*eos & REOS) != 0, *eos = value ? (*eos | REOS) : (*eos & ~REOS);
            break;
        case IbcEOSwrt:
            prev = (*eos & XEOS) != 0, *eos = value ? (*eos | XEOS) : (*eos & ~XEOS);
            break;
        case IbcEOScmp:
            prev = (*eos & BIN) != 0, *eos = value ? (*eos | BIN) : (*eos & ~BIN);
            break;
        case IbcEOSchar:
            if (value < 0 || value > 255) return fail(EARG);
            prev = *eos & 0xFF, *eos = (*eos & ~0xFF) | value;
            break;
        case IbcSC:
        case IbcSRE:
        case IbcTIMING: {
            if (!d->board) return fail(ECAP);
            Board& b = boards[d->bi];
            int* f = option == IbcSC ? &b.sc : option == IbcSRE ? &b.sre : &b.timing;
            if (option == IbcSC && !value) return fail(ECAP);
            if (option == IbcTIMING && (value < 1 || value > 3)) return fail(EARG);
            prev = *f, *f = value;
            break;
        }
        default:
            return fail(ECAP);
    }
    // The previous value of the option comes back in iberr.
    tIberr = prev;
    return done(base);
}

int ibask(int ud, int option, int* value) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!value) return fail(EARG);
    int base = d->board ? CMPL | CIC : CMPL;
    const Board& b = boards[d->bi];
    int pad = d->board ? b.pad : d->pad, sad = d->board ? b.sad : d->sad;
    int tmo = d->board ? b.tmo : d->tmo, eot = d->board ? b.eot : d->eot;
    int eos = d->board ? b.eos : d->eos;
    switch (option) {
        case IbaPAD: *value = pad; break;
        case IbaSAD: *value = sad; break;
        case IbaTMO: *value = tmo; break;
        case IbaEOT: *value = eot; break;
        case IbaEOSrd: *value = (eos & REOS) ? 1 : 0; break;
        case IbaEOSwrt: *value = (eos & XEOS) ? 1 : 0; break;
        case IbaEOScmp: *value = (eos & BIN) ? 1 : 0; break;
        case IbaEOSchar: *value = eos & 0xFF; break;
        case IbaSC:
        case IbaSRE:
        case IbaTIMING:
            if (!d->board) return fail(ECAP);
            *value = option == IbaSC ? b.sc : option == IbaSRE ? b.sre : b.timing;
            break;
        default:
            return fail(ECAP);
    }
    return done(base);
}

int ibpad(int ud, int v) { return ibconfig(ud, IbcPAD, v); }
int ibsad(int ud, int v) { return ibconfig(ud, IbcSAD, v); }
int ibtmo(int ud, int v) { return ibconfig(ud, IbcTMO, v); }
int ibeot(int ud, int v) { return ibconfig(ud, IbcEOT, v); }

int ibeos(int ud, int v) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (v < 0 || v > 0xFFFF) return fail(EARG);
    int& eos = d->board ? boards[d->bi].eos : d->eos;
    tIberr = eos;
    eos = v & (0xFF | REOS | XEOS | BIN);
    return done(d->board ? CMPL | CIC : CMPL);
}

// ---- Listeners ------------------------------------------------------------------------

int ibln(int ud, int pad, int sad, short* listen) {
    std::lock_guard<std::mutex> lk(g);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!listen || !validPad(pad) || !(sad == ALL_SAD || validSad(sad))) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, tIbcntl);
    Board& b = boards[d->bi];
    bool found = false;
    std::vector<int> sads;
    if (sad == ALL_SAD) {
        sads.push_back(0);
        for (int s = 96; s <= 126; ++s) sads.push_back(s);
    } else {
        sads.push_back(sad);
    }
    for (int s : sads) {
        if (int e = probe(b, pad, s, found)) return fail(e, ERR, tIbcntl);
        if (found) break;
    }
    *listen = found ? 1 : 0;
    return done(d->board ? CMPL | CIC : CMPL);
}

void FindLstn(int boardIndex, const Addr4882_t* padList, Addr4882_t* resultList, int limit) {
    std::lock_guard<std::mutex> lk(g);
    if (!padList || !resultList || limit < 0) {
        fail(EARG);
        return;
    }
    if (int e = openBoard(boardIndex)) {
        fail(e, ERR, tIbcntl);
        return;
    }
    Board& b = boards[boardIndex];
    ++b.refs;  // keep the controller open for the search
    int found = 0;
    int err = -1;
    for (const Addr4882_t* p = padList; *p != NOADDR; ++p) {
        int pad = GetPAD(*p);
        if (!validPad(pad) || GetSAD(*p) != 0) {
            err = EARG;
            break;
        }
        auto add = [&](int s) {
            if (found >= limit) {
                err = ETAB;
                return false;
            }
            resultList[found++] = MakeAddr(pad, s);
            return true;
        };
        bool listening = false;
        if (int e = probe(b, pad, 0, listening)) {
            err = e;
            break;
        }
        if (listening) {
            if (!add(0)) break;
            continue;
        }
        for (int s = 96; s <= 126 && err < 0; ++s) {
            if (int e = probe(b, pad, s, listening)) {
                err = e;
                break;
            }
            if (listening && !add(s)) break;
        }
        if (err >= 0) break;
    }
    long cnt = found;
    releaseBoardUse(boardIndex);
    if (err >= 0) {
        fail(err, ERR | CMPL | CIC, cnt);
        return;
    }
    done(CMPL | CIC, cnt);
}

void SendIFC(int boardIndex) {
    std::lock_guard<std::mutex> lk(g);
    if (int e = openBoard(boardIndex)) {
        fail(e, ERR, tIbcntl);
        return;
    }
    Board& b = boards[boardIndex];
    ++b.refs;
    std::string reply;
    int e = exchange(b, "++ifc\n", 0, reply);
    releaseBoardUse(boardIndex);
    if (e) {
        fail(e, ERR, tIbcntl);
        return;
    }
    done(CMPL | CIC);
}

}  // namespace gpib
