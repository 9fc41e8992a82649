/*
 * Finds, opens and talks to a GPIB controller that takes "++" text commands over a serial or TCP
 * line. Settings made by call, the environment and a configuration file say where each board is;
 * openBoard connects to it and greet sets its modes and learns its version line. exchange then
 * sends "++ver" after each batch of commands and reads until that line comes back, which marks the
 * end of the reply. Serial polls, listener probes and the SRQ check are built on it. Boards and
 * settings are shared, so callers of the detail functions must hold busLock.
 */
#include "platform/gpib/controller.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/gpib/fields.h"
#include "platform/gpib/line.h"
#include "platform/gpib/status.h"

namespace gpib::detail {

// Not recursive: code that holds it must not call the public functions, which lock it themselves.
std::mutex busLock;
Board boards[kBoards];

namespace {

// Entries made by call, which win over the environment and the configuration file.
// resetControllersLocked puts the defaults back.
struct Settings {
    std::map<int, std::string> boards;       // set through SetBoardController
    std::map<std::string, std::string> names;  // set through SetDeviceName (upper-case keys)
    int probeMs = 100;
};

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
        // Splits at the first "=", so a value may contain more of them. The first matching line
        // wins, and key must already be in upper case.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (upper(trim(line.substr(0, eq))) == key) return trim(line.substr(eq + 1));
    }
    return "";
}

// The environment comes before the file, and an empty variable counts as unset. GPIB0 is looked up
// as TRELWIN_GPIB0, a device name such as DMM as TRELWIN_GPIB_DMM.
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

// Drops the line to the controller; the board's configuration stays.
void closeConn(Board& b) {
    if (b.fd >= 0) closeLine(b.fd, b.tty);
    b.fd = -1;
    b.tty = false;
    b.sentinel.clear();
    b.desync = false;
    // -1 means unknown, so that setup sends every setting again to the next connection.
    b.curPad = b.curSad = b.curEoi = b.curTmoMs = -1;
    b.pendPad = b.pendSad = -1;
    b.pending.clear();
    b.pendingEnd = false;
    b.stashed.clear();
}

// Puts the whole board back to its defaults except its index. The line must be closed first,
// because the assignment would lose its descriptor.
void closeBoard(Board& b) {
    closeConn(b);
    int idx = b.index;
    b = Board{};
    b.index = idx;
}

// Reads into rx until it ends with the sentinel or the deadline passes.
// Returns 1 when found, 0 on time-out, -1 when the connection failed.
int readUntilSentinel(Board& b, std::string& rx, SteadyTime deadline) {
    for (;;) {
        // Tested before the deadline, so a reply that is already complete counts even when time
        // has run out.
        if (rx.size() >= b.sentinel.size() && rx.ends_with(b.sentinel)) return 1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 0;
        pollfd p{b.fd, POLLIN, 0};
        // Waits at most a second at a time, which also keeps the value within an int; the loop
        // then checks the deadline again.
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) continue;
        if (readSome(b.fd, rx) < 0) return -1;
    }
}

// Throws away what an abandoned exchange may still deliver.
void resync(Board& b) {
    // After a time-out the old reply may still arrive, sentinel included. Unless it is read away
    // here, it would be taken for the answer to the next command.
    if (!b.desync) return;
    std::string rx;
    readUntilSentinel(b, rx, after(kGraceMs));
    b.desync = false;
}

// Puts a newly opened controller in the mode the calls rely on and learns
// its version line, the end mark of every exchange. False when it did not
// answer in time.
bool greet(Board& b) {
    // Controller mode, no read-after-write, nothing appended to writes, EOI on
    // the last byte, END marked by the eot character.
    std::string init = "++mode 1\n++auto 0\n++eos 3\n++eoi 1\n++eot_enable 1\n++eot_char " +
                       std::to_string(kEotChar) + "\n++ver\n";
    // The sentinel is not known yet, so the first line feed ends the answer; that line, with its
    // line feed, becomes the sentinel.
    std::string rx;
    bool ok = sendAll(b.fd, b.tty, init);
    auto deadline = after(kGraceMs + kConnectMs);
    while (ok && rx.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{b.fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) {
            ok = false;
            break;
        }
        if (readSome(b.fd, rx) < 0) ok = false;
    }
    if (ok) b.sentinel = rx.substr(0, rx.find('\n') + 1);
    return ok;
}

// Secondary address 0 means none: (5, 0) gives "5" and (5, 96) gives "5 96".
std::string addrText(int pad, int sad) {
    return std::to_string(pad) + (sad ? " " + std::to_string(sad) : "");
}

}  // namespace

// The name must come in upper case, as SetDeviceName stores it. An empty result means that no
// place is set.
std::string deviceSettingLocked(const std::string& name) {
    std::string where;
    if (auto it = settings.names.find(name); it != settings.names.end()) where = it->second;
    if (where.empty() && !name.empty()) where = settingFor(name);
    return where;
}

int listenerProbeMsLocked() { return settings.probeMs; }

void resetControllersLocked() {
    for (auto& b : boards) closeBoard(b);
    settings = Settings{};
}

// Returns 0 at once for an open board, ENEB when no place is set for it, and kLineErr when the
// connection fails, with a system error number in the count.
int openBoard(int bi) {
    if (bi < 0 || bi >= kBoards) return ENEB;
    Board& b = boards[bi];
    b.index = bi;
    if (b.fd >= 0) return 0;
    std::string where = boardSpecLocked(bi);
    if (where.empty()) return ENEB;
    std::string lower = where;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The prefix is matched in any case, but the rest is cut from the original text, since device
    // paths can be case-sensitive.
    bool tty = lower.rfind("serial:", 0) == 0;
    if (!tty && lower.rfind("tcp:", 0) != 0) {
        setCount(EINVAL);
        return kLineErr;
    }
    int fd = tty ? openSerial(where.substr(7)) : connectTcp(where.substr(4));
    if (fd < 0) {
        int e = errno;
        setCount(e);
        return kLineErr;
    }
    b.fd = fd;
    b.tty = tty;
    if (!greet(b)) {
        setCount(ETIMEDOUT);
        closeConn(b);
        return kLineErr;
    }
    // greet has just sent "++eoi 1"; the other settings are still unknown and go out on first use.
    b.curEoi = 1;
    return 0;
}

void releaseBoardUse(int bi) {
    Board& b = boards[bi];
    if (--b.refs <= 0) closeBoard(b);
}

// Returns only the commands for settings that change; -1, or 0 for the time-out, leaves one alone.
// The board counts them as set from here on, so the text must be sent. On a fresh board, pad 5,
// eoi 1 and 3000 ms give "++addr 5" and "++read_tmo_ms 3000"; the same call again gives nothing.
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

// Returns 0 with the reply, EABO with whatever came in time, or kLineErr after closing the line.
int exchange(Board& b, const std::string& cmds, int waitMs, std::string& reply) {
    resync(b);
    if (!sendAll(b.fd, b.tty, cmds + "++ver\n")) {
        setCount(errno);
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
        // Tells the next exchange to clear away the late answer first.
        b.desync = true;
        reply = rx;
        return EABO;
    }
    reply = rx.substr(0, rx.size() - b.sentinel.size());
    return 0;
}

int spoll(Board& b, int pad, int sad, int waitMs, int& stb) {
    std::string reply;
    int tmo = std::clamp(waitMs, 1, kMaxControllerTmoMs);
    // The poll names its own address, so the address last set for reads and writes stays valid.
    int e = exchange(b, setup(b, -1, 0, -1, tmo) + "++spoll " + addrText(pad, sad) + "\n", tmo, reply);
    if (e) return e;
    std::string t = trim(reply);
    // Anything but a status byte (0..255) is no answer.
    if (!allDigits(t) || t.size() > 3 || std::atoi(t.c_str()) > 255) return EABO;
    stb = std::atoi(t.c_str());
    return 0;
}

// An address counts as listening when it answers a serial poll within the probe time. Silence is a
// result, not an error, so EABO becomes 0.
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

}  // namespace gpib::detail

// ---- The settings calls of gpib.h

namespace gpib {

using namespace detail;

void SetBoardController(int board, const std::string& where) {
    std::lock_guard<std::mutex> lk(busLock);
    if (board < 0 || board >= kBoards) return;
    // An empty place removes the entry, and the environment and file apply again. A board that is
    // already open keeps its line until it is closed.
    if (where.empty())
        settings.boards.erase(board);
    else
        settings.boards[board] = where;
}

std::string BoardController(int board) {
    std::lock_guard<std::mutex> lk(busLock);
    return boardSpecLocked(board);
}

void SetDeviceName(const std::string& name, const std::string& where) {
    std::lock_guard<std::mutex> lk(busLock);
    if (where.empty())
        settings.names.erase(upper(name));
    else
        settings.names[upper(name)] = where;
}

void SetListenerProbeMs(int ms) {
    std::lock_guard<std::mutex> lk(busLock);
    // At least 1 ms, at most what the controller accepts: 0 becomes 1.
    settings.probeMs = std::clamp(ms, 1, kMaxControllerTmoMs);
}

}  // namespace gpib
