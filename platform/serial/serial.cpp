/*
 * Drives serial ports through termios, poll and ioctl behind calls shaped like the Windows
 * communications API. A port number is turned into a device path, and the opened descriptor serves
 * as the handle. A table guarded by one mutex keeps what the device does not report back for an
 * open handle: time-outs, the last frame and the DTR and RTS levels. Opening makes the table entry
 * and closing removes it, so calls on a handle work only between the two. Failures leave a
 * Windows-style code in a per-thread variable that lastError returns.
 */
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace serial {

namespace {

// Successful calls do not reset it, so it means something only right after a failure, and only in
// the thread that saw the failure.
thread_local int tlsLastError = 0;

// Not recursive: code that holds it must not call PortPath, SetPortPath, withState or anything
// else that locks it again.
std::mutex mu;
std::map<int, std::string> portPaths;  // under mu

// Starts with the values a freshly opened port has; OpenPath stores a new one for the handle.
struct PortState {
    COMMTIMEOUTS timeouts;
    uint32_t inQueue = 4096, outQueue = 4096;
    // The frame last set: a pseudo-terminal keeps the rate and stop bits but
    // always reports 8 data bits without parity, and termios has no 1.5.
    bool frameSet = false;
    uint8_t byteSize = 8, parity = NOPARITY, stopBits = ONESTOPBIT;
    bool dtr = true, rts = true;    // raised when a port opens
};
// Handles are plain descriptors, so presence here is what tells an open port from any other
// descriptor number.
std::map<Handle, PortState> states;  // under mu

// Returns false so that callers can record the code and leave in one statement.
bool failWith(int code) {
    tlsLastError = code;
    return false;
}

// Call it straight after the failing system call, before another call can change errno.
bool failErrno() { return failWith(errnoToSystemError(errno)); }

// Runs f on the handle's state; false (ERROR_INVALID_HANDLE) for an unknown handle.
template <class F>
bool withState(Handle h, F f) {
    std::lock_guard<std::mutex> l(mu);
    auto it = states.find(h);
    if (it == states.end()) return failWith(ERROR_INVALID_HANDLE);
    // Runs with mu held, so f should only copy fields and must not lock mu again.
    f(it->second);
    return true;
}

struct BaudEntry {
    uint32_t rate;
    speed_t code;
};
// Searched in both directions: a rate not listed here cannot be set, and a device speed not listed
// here reads back as 0.
constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

// Leaves code untouched when the rate is unknown, so the result must be checked first.
bool baudCode(uint32_t rate, speed_t& code) {
    for (auto& b : kBauds)
        if (b.rate == rate) {
            code = b.code;
            return true;
        }
    return false;
}

uint32_t baudRate(speed_t code) {
    for (auto& b : kBauds)
        if (b.code == code) return b.rate;
    return 0;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Nine digits at most, so the largest value, 999999999, fits in 32 bits. The digit check also
// refuses the signs and leading blanks that strtoul would accept.
bool parseUnsigned(const std::string& s, uint32_t& v) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
    return true;
}

// The classic mode-command abbreviations of the baud rate ("96" is 9600).
uint32_t expandBaud(uint32_t v) {
    // Values outside the list pass unchanged, so a full rate such as 9600 goes through as it is.
    switch (v) {
    case 11: return 110;
    case 15: return 150;
    case 30: return 300;
    case 60: return 600;
    case 12: return 1200;
    case 24: return 2400;
    case 48: return 4800;
    case 96: return 9600;
    case 19: return 19200;
    default: return v;
    }
}

// The position of the letter in "noems" is the Parity value itself: "E" is lowered to "e", found
// at index 2, and stored as EVENPARITY. SettingsFromDcb uses the same order in reverse.
bool parseParity(const std::string& s, uint8_t& p) {
    const std::string l = lower(s);
    if (l.size() != 1) return false;
    const char* letters = "noems";
    const char* at = std::strchr(letters, l[0]);
    // strchr also matches the terminating zero of its string, so a zero character needs its own
    // refusal.
    if (!at || !l[0]) return false;
    p = static_cast<uint8_t>(at - letters);
    return true;
}

bool parseStop(const std::string& s, uint8_t& stop) {
    if (s == "1") stop = ONESTOPBIT;
    else if (s == "1.5") stop = ONE5STOPBITS;
    else if (s == "2") stop = TWOSTOPBITS;
    else return false;
    return true;
}

bool parseData(const std::string& s, uint8_t& size) {
    uint32_t v;
    if (!parseUnsigned(s, v) || v < 5 || v > 8) return false;
    size = static_cast<uint8_t>(v);
    return true;
}

// Empty fields are kept: "9600,,8" gives three strings with an empty one in the middle, and empty
// text gives one empty string. The result therefore has at least one element.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Starts from the device's current settings and changes them in a local copy. The checks come
// before tcsetattr, so a refused DCB leaves the device as it was.
bool applyTermios(Handle h, const DCB& d) {
    termios t{};
    if (::tcgetattr(h, &t) != 0) return failErrno();
    speed_t code;
    if (!baudCode(d.BaudRate, code)) return failWith(ERROR_INVALID_PARAMETER);
    if (d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY || d.StopBits > TWOSTOPBITS)
        return failWith(ERROR_INVALID_PARAMETER);
    ::cfmakeraw(&t);
    // The frame flags have to follow cfmakeraw, which itself selects 8 data bits and no parity.
    // CLOCAL ignores the carrier line, and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // Cleared first because the steps below only add bits; an old CS8 or PARENB would otherwise
    // survive.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= d.ByteSize == 5 ? CS5 : d.ByteSize == 6 ? CS6 : d.ByteSize == 7 ? CS7 : CS8;
    switch (d.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    // CMSPAR fixes the parity bit instead of computing it; PARODD then makes it 1 for mark, and
    // its absence makes it 0 for space.
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (d.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;  // 1.5 exists only with 5 data bits, as CSTOPB
    // termios has one flag for both directions, so either field turns on both RTS and CTS
    // handling.
    if (d.fOutxCtsFlow || d.fRtsHandshake) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // IXON obeys stop characters that arrive, while IXOFF sends them when the input buffer fills.
    if (d.fOutX) t.c_iflag |= IXON;
    if (d.fInX) t.c_iflag |= IXOFF;
    // With both at zero a read returns at once even with no data, which leaves all waiting to poll
    // in ReadFile.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
    if (::tcsetattr(h, TCSANOW, &t) != 0) return failErrno();
    return true;
}

// The reverse of applyTermios, limited to what termios can express: 1.5 stop bits come back as 2.
// Fields not assigned here keep the caller's values.
bool readTermios(Handle h, DCB& d) {
    termios t{};
    if (::tcgetattr(h, &t) != 0) return failErrno();
    d.BaudRate = baudRate(::cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) d.Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR) d.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else d.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    d.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    // Both fields come from the single CRTSCTS bit, so setting one of them reads back as both.
    d.fOutxCtsFlow = d.fRtsHandshake = (t.c_cflag & CRTSCTS) != 0;
    d.fOutX = (t.c_iflag & IXON) != 0;
    d.fInX = (t.c_iflag & IXOFF) != 0;
    return true;
}

using SteadyClock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time as forever. The upper limit of 2^30 ms, about
// 12 days, keeps the count within an int.
int msLeft(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for events on h; 1 ready, 0 time-out, -1 error (errno set). ms < 0: forever.
int waitFd(Handle h, short events, int ms) {
    // Fixed once, so a poll interrupted by a signal resumes with the time that is left instead of
    // the full wait.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        pollfd p{h, events, 0};
        int rc = ::poll(&p, 1, ms < 0 ? -1 : msLeft(deadline));
        if (rc > 0) return 1;
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

// ---- errors ----

int lastError() { return tlsLastError; }

// EBUSY from a port opened exclusively and EWOULDBLOCK from a lock already held both become
// ERROR_ACCESS_DENIED, which PortExists reads as a port in use.
int errnoToSystemError(int err) {
    switch (err) {
    case 0: return 0;
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES: case EPERM: case EBUSY: case EWOULDBLOCK: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: case ENOTTY: return ERROR_INVALID_PARAMETER;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
    }
}

// Codes outside the list, 0 included, give an empty string.
std::string ErrorText(int code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
    default: return {};
    }
}

// ---- port names ----

void SetPortPath(int port, const std::string& path) {
    std::lock_guard<std::mutex> l(mu);
    // An empty path removes the entry, so PortPath falls back to the environment or the default
    // name.
    if (path.empty())
        portPaths.erase(port);
    else
        portPaths[port] = path;
}

void ClearPortPaths() {
    std::lock_guard<std::mutex> l(mu);
    portPaths.clear();
}

// A path set by SetPortPath wins, then a non-empty environment variable for the number, then the
// default node, where port 1 is /dev/ttyS0. It takes mu, so callers must not hold it.
std::string PortPath(int port) {
    {
        std::lock_guard<std::mutex> l(mu);
        auto it = portPaths.find(port);
        if (it != portPaths.end()) return it->second;
    }
    const std::string var = "TRELWIN_COM" + std::to_string(port);
    if (const char* env = std::getenv(var.c_str()); env && *env) return env;
    return "/dev/ttyS" + std::to_string(port - 1);
}

// ---- device-control block ----

bool BuildCommDCB(const std::string& settingsIn, DCB& dcb) {
    // Edits a copy, so a text that fails halfway leaves the caller's DCB unchanged, and settings
    // the text omits keep their present values.
    DCB d = dcb;
    std::string s = trim(settingsIn);
    // An optional "COMn:" in front.
    if (s.size() > 3 && lower(s.substr(0, 3)) == "com") {
        size_t colon = s.find(':');
        if (colon == std::string::npos) return failWith(ERROR_INVALID_PARAMETER);
        // "COM1: 9600,n,8,1" goes on as "9600,n,8,1".
        s = trim(s.substr(colon + 1));
    }
    if (s.empty()) return failWith(ERROR_INVALID_PARAMETER);

    // One equals sign anywhere selects the keyword form, such as "baud=96 parity=e data=7 stop=1";
    // otherwise the fields go by position.
    if (s.find('=') != std::string::npos) {
        std::istringstream in(s);
        std::string item;
        // Items are separated by white space, so none may stand around the equals sign.
        while (in >> item) {
            size_t eq = item.find('=');
            if (eq == std::string::npos) return failWith(ERROR_INVALID_PARAMETER);
            const std::string key = lower(item.substr(0, eq)), val = item.substr(eq + 1);
            uint32_t v;
            bool ok = true;
            // The comma operator makes the result true after a valid assignment; without it
            // "xon=off" would store false and look like an error. "baud=96" stores 9600.
            if (key == "baud") ok = parseUnsigned(val, v) && (d.BaudRate = expandBaud(v), true);
            else if (key == "parity") ok = parseParity(val, d.Parity);
            else if (key == "data") ok = parseData(val, d.ByteSize);
            else if (key == "stop") ok = parseStop(val, d.StopBits);
            else if (key == "xon") ok = (val == "on" || val == "off") && (d.fOutX = d.fInX = val == "on", true);
            else if (key == "octs") ok = (val == "on" || val == "off") && (d.fOutxCtsFlow = val == "on", true);
            else if (key == "rts") ok = (lower(val) == "hs" || lower(val) == "on" || lower(val) == "off") &&
                                        (d.fRtsHandshake = lower(val) == "hs", true);
            else if (key == "to" || key == "dtr" || key == "idsr" || key == "odsr") ok = true;
            else ok = false;
            // The keys to, dtr, idsr and odsr pass with any value and change nothing, while an
            // unknown key refuses the whole text.
            if (!ok) return failWith(ERROR_INVALID_PARAMETER);
        }
    } else {
        // The order is baud, parity, data, stop, flow. Empty fields keep the old value: ",e,7"
        // changes only parity and data bits.
        auto f = split(s, ',');
        if (f.size() > 5) return failWith(ERROR_INVALID_PARAMETER);
        for (auto& x : f) x = trim(x);
        uint32_t v;
        if (!f[0].empty()) {
            if (!parseUnsigned(f[0], v) || v == 0) return failWith(ERROR_INVALID_PARAMETER);
            d.BaudRate = expandBaud(v);
        }
        if (f.size() > 1 && !f[1].empty() && !parseParity(f[1], d.Parity)) return failWith(ERROR_INVALID_PARAMETER);
        if (f.size() > 2 && !f[2].empty() && !parseData(f[2], d.ByteSize)) return failWith(ERROR_INVALID_PARAMETER);
        if (f.size() > 3 && !f[3].empty() && !parseStop(f[3], d.StopBits)) return failWith(ERROR_INVALID_PARAMETER);
        if (f.size() > 4 && !f[4].empty()) {
            const std::string flow = lower(f[4]);
            // "x" and "p" each switch the other kind of flow control off; without a fifth field
            // the flow settings stay as they were.
            if (flow == "x") {
                d.fOutX = d.fInX = true;
                d.fOutxCtsFlow = d.fRtsHandshake = false;
            } else if (flow == "p") {
                d.fOutxCtsFlow = d.fRtsHandshake = true;
                d.fOutX = d.fInX = false;
            } else {
                return failWith(ERROR_INVALID_PARAMETER);
            }
        }
    }
    dcb = d;
    return true;
}

// Writes the positional form that BuildCommDCB reads, for example "9600,n,8,1". Flow control is
// not included, and a parity value above 4 is written as n.
std::string SettingsFromDcb(const DCB& d) {
    const char* letters = "noems";
    std::string s = std::to_string(d.BaudRate) + ",";
    s += d.Parity <= 4 ? letters[d.Parity] : 'n';
    s += "," + std::to_string(d.ByteSize) + ",";
    s += d.StopBits == ONE5STOPBITS ? "1.5" : d.StopBits == TWOSTOPBITS ? "2" : "1";
    return s;
}

// ---- opening ----

Handle OpenPath(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier and later lets reads and writes return
    // instead of block. O_NOCTTY stops the port from becoming the controlling terminal, and
    // O_CLOEXEC closes it in programs started later.
    Handle h = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (h < 0) {
        failErrno();
        return INVALID_HANDLE;
    }
    // A regular file at the path would open without error, so it is refused here as if there were
    // no such port.
    if (!::isatty(h)) {
        ::close(h);
        failWith(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE;
    }
    // One holder at a time: the lock keeps out other opens (in this process
    // too), the exclusive-tty flag keeps out programs that do not lock.
    if (::flock(h, LOCK_EX | LOCK_NB) != 0) {
        ::close(h);
        failWith(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE;
    }
    ::ioctl(h, TIOCEXCL);
    std::lock_guard<std::mutex> l(mu);
    // Overwrites on purpose: the system reuses descriptor numbers, and a new port must start from
    // the defaults.
    states[h] = PortState{};
    return h;
}

Handle OpenPort(int port) {
    if (port < 1 || port > 255) {
        failWith(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE;
    }
    return OpenPath(PortPath(port));
}

bool ClosePort(Handle h) {
    {
        std::lock_guard<std::mutex> l(mu);
        // The entry goes before the descriptor is closed. In the other order, another thread could
        // open a port that gets the same number and lose its new entry here. A second close of the
        // handle fails without touching any descriptor.
        if (states.erase(h) == 0) return failWith(ERROR_INVALID_HANDLE);
    }
    ::ioctl(h, TIOCNXCL);
    ::close(h);
    return true;
}

bool GetDefaultCommConfig(int port, DCB& dcb) {
    if (port < 1 || port > 255) return failWith(ERROR_FILE_NOT_FOUND);
    // Looks at the line without taking the port: no lock, no exclusive flag.
    Handle h = ::open(PortPath(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (h < 0) return failErrno();
    // The result and error code are settled before the close, which does not affect them.
    bool ok = ::isatty(h) ? readTermios(h, dcb) : failWith(ERROR_FILE_NOT_FOUND);
    ::close(h);
    return ok;
}

// An open refused for lack of permission gives the same code as a port in use, so it too counts as
// existing.
bool PortExists(int port) {
    DCB d;
    if (GetDefaultCommConfig(port, d)) return true;
    // A port that someone holds exists all the same.
    return lastError() == ERROR_ACCESS_DENIED;
}

// Opens each matching node to see whether it answers as a terminal, since a ttyS node can exist
// with no hardware behind it. Returns an empty list when /dev cannot be read.
std::vector<std::string> ListPortNodes() {
    static const char* const kinds[] = {"ttyS", "ttyUSB", "ttyACM"};
    std::vector<std::pair<std::pair<int, long>, std::string>> found;
    DIR* dir = ::opendir("/dev");
    if (!dir) return {};
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        for (int k = 0; k < 3; ++k) {
            const std::string prefix = kinds[k];
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string digits = name.substr(prefix.size());
            // The limit of six digits keeps the number within range for stol below.
            if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c)) != 0;
                }))
                continue;
            const std::string path = "/dev/" + name;
            const int h = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            bool usable = false;
            if (h >= 0) {
                termios t{};
                usable = ::isatty(h) && ::tcgetattr(h, &t) == 0;
                ::close(h);
            } else {
                // Someone holds the port exclusively, so it is real although it cannot be
                // examined.
                usable = errno == EBUSY;
            }
            if (usable) found.push_back({{k, std::stol(digits)}, path});
        }
    }
    ::closedir(dir);
    // Sorts by kind, then by number and not by text, so ttyS2 comes before ttyS10 and both before
    // ttyUSB0.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

// Looks first for a number that already leads to the path, so repeated calls give the same answer.
// Otherwise it takes the lowest free number and registers the path under it, which changes what
// PortPath returns. Gives 0 when no number is free.
int PortNumberForPath(const std::string& path) {
    for (int n = 1; n <= 255; ++n)
        if (PortPath(n) == path) return n;
    for (int n = 1; n <= 255; ++n) {
        {
            // Held only for this lookup, because PortPath and SetPortPath below lock mu
            // themselves.
            std::lock_guard<std::mutex> l(mu);
            if (portPaths.count(n)) continue;
        }
        const std::string var = "TRELWIN_COM" + std::to_string(n);
        if (const char* env = std::getenv(var.c_str()); env && *env) continue;
        struct stat st{};
        // With no mapping or variable left, this tests the default node. If only /dev/ttyS0 to
        // /dev/ttyS3 exist, numbers 1 to 4 are passed over and the path gets 5.
        if (::stat(PortPath(n).c_str(), &st) == 0) continue;
        SetPortPath(n, path);
        return n;
    }
    return 0;
}

// ---- configuration ----

bool SetupComm(Handle h, uint32_t inQueue, uint32_t outQueue) {
    if (inQueue == 0 || outQueue == 0) {
        std::lock_guard<std::mutex> l(mu);
        // An unknown handle is reported in preference to a zero size.
        if (!states.count(h)) return failWith(ERROR_INVALID_HANDLE);
        return failWith(ERROR_INVALID_PARAMETER);
    }
    return withState(h, [&](PortState& s) {
        s.inQueue = inQueue;
        s.outQueue = outQueue;
    });
}

bool GetCommState(Handle h, DCB& dcb) {
    PortState st;
    // Copied out so that the device is queried without holding mu.
    if (!withState(h, [&](PortState& s) { st = s; })) return false;
    DCB d = dcb;
    if (!readTermios(h, d)) return false;
    // The remembered frame replaces what the device reports, while the rate and flow control still
    // come from the device.
    if (st.frameSet) {
        d.ByteSize = st.byteSize;
        d.Parity = st.parity;
        d.StopBits = st.stopBits;
    }
    dcb = d;
    return true;
}

bool SetCommState(Handle h, const DCB& dcb) {
    {
        std::lock_guard<std::mutex> l(mu);
        // Checked before the device is touched, so a descriptor that was not opened here is never
        // reconfigured.
        if (!states.count(h)) return failWith(ERROR_INVALID_HANDLE);
    }
    if (!applyTermios(h, dcb)) return false;
    // Recorded only after the device took the settings. The handle is looked up again because mu
    // was free meanwhile and the port may have been closed.
    return withState(h, [&](PortState& s) {
        s.frameSet = true;
        s.byteSize = dcb.ByteSize;
        s.parity = dcb.Parity;
        s.stopBits = dcb.StopBits;
    });
}

bool GetCommTimeouts(Handle h, COMMTIMEOUTS& t) {
    return withState(h, [&](PortState& s) { t = s.timeouts; });
}

// Takes effect from the next transfer; one already running keeps the copy it fetched at its start.
bool SetCommTimeouts(Handle h, const COMMTIMEOUTS& t) {
    return withState(h, [&](PortState& s) { s.timeouts = t; });
}

// ---- transfer ----

bool ReadFile(Handle h, void* buf, uint32_t n, uint32_t& read) {
    // Set before any check, so the count is valid on failure too. A time-out is not a failure: the
    // call returns true with fewer bytes than asked.
    read = 0;
    COMMTIMEOUTS t;
    if (!GetCommTimeouts(h, t)) return false;
    auto* out = static_cast<uint8_t*>(buf);
    // This combination means take what has already arrived and never wait.
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    // With no total limit and no interval, the loop waits until all n bytes have come.
    const bool noTotal = t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    const bool useInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
    // With a multiplier of 2, a constant of 50 and 10 bytes asked, the limit is 70 ms. The 64-bit
    // product cannot overflow.
    const uint64_t total = static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) * n + t.ReadTotalTimeoutConstant;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::min<uint64_t>(total, 1u << 30));

    while (read < n) {
        // Tried before the time is checked, so bytes already waiting are taken even when the limit
        // is zero or has passed.
        ssize_t got = ::read(h, out + read, n - read);
        if (got > 0) {
            read += static_cast<uint32_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Both a result of 0 and EAGAIN mean that no data is there now; other errors end the call,
        // with the bytes so far still counted in read.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failErrno();
        // Nothing waits now.
        if (immediate) break;
        int wait = -1;
        if (!noTotal) wait = msLeft(deadline);
        // The gap between bytes counts only once one has arrived. With 40 ms left in total and an
        // interval of 20, the wait is 20.
        if (useInterval && read > 0) {
            int iv = static_cast<int>(std::min<uint32_t>(t.ReadIntervalTimeout, 1u << 30));
            wait = wait < 0 ? iv : std::min(wait, iv);
        }
        if (wait == 0) break;
        int rc = waitFd(h, POLLIN, wait);
        if (rc < 0) return failErrno();
        if (rc == 0) break;
    }
    return true;
}

bool WriteFile(Handle h, const void* data, uint32_t n, uint32_t& written) {
    written = 0;
    COMMTIMEOUTS t;
    if (!GetCommTimeouts(h, t)) return false;
    const auto* in = static_cast<const uint8_t*>(data);
    const uint64_t total = static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * n + t.WriteTotalTimeoutConstant;
    // A total of zero means no limit, so the call waits until the device has taken everything.
    const bool limited = total != 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::min<uint64_t>(total, 1u << 30));
    while (written < n) {
        ssize_t put = ::write(h, in + written, n - written);
        if (put > 0) {
            written += static_cast<uint32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failErrno();
        // Sleeps until the device has room again, then the loop goes on with the remaining bytes.
        int rc = waitFd(h, POLLOUT, limited ? msLeft(deadline) : -1);
        if (rc < 0) return failErrno();
        if (rc == 0) break;  // the write time-out: what went out is reported
    }
    return true;
}

bool PurgeComm(Handle h, uint32_t flags) {
    {
        std::lock_guard<std::mutex> l(mu);
        if (!states.count(h)) return failWith(ERROR_INVALID_HANDLE);
    }
    // Abort and clear have the same effect here, the discarding of queued bytes. With none of the
    // four flags the call succeeds and does nothing.
    const bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
    const bool tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
    if (!rx && !tx) return true;
    if (::tcflush(h, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) return failErrno();
    return true;
}

bool BytesWaiting(Handle h, uint32_t& count) {
    {
        std::lock_guard<std::mutex> l(mu);
        if (!states.count(h)) return failWith(ERROR_INVALID_HANDLE);
    }
    int n = 0;
    if (::ioctl(h, FIONREAD, &n) != 0) return failErrno();
    // Written only on success; on failure the caller's count stays as it was.
    count = static_cast<uint32_t>(n);
    return true;
}

bool ClearCommError(Handle h, uint32_t& errors, COMSTAT& stat) {
    errors = 0;
    if (!BytesWaiting(h, stat.cbInQue)) return false;
    int out = 0;
    // A device that cannot tell its output queue is reported as having an empty one, and the call
    // still succeeds.
    stat.cbOutQue = ::ioctl(h, TIOCOUTQ, &out) == 0 ? static_cast<uint32_t>(out) : 0;
    // The tty layer keeps no sticky line-error flags for us to take: parity
    // and framing errors are dropped with the bytes in raw mode.
    return true;
}

bool EscapeCommFunction(Handle h, uint32_t func) {
    {
        std::lock_guard<std::mutex> l(mu);
        if (!states.count(h)) return failWith(ERROR_INVALID_HANDLE);
    }
    // TIOCMBIS and TIOCMBIC change only the given bit, so DTR and RTS move independently. The
    // three tolerated errors let a device without modem lines, such as a pseudo-terminal, pass as
    // if it had them.
    auto modem = [&](int request, int bit, bool raised) {
        int bits = bit;
        if (::ioctl(h, request, &bits) != 0 && errno != ENOTTY && errno != EINVAL && errno != EIO)
            return failErrno();
        // Recorded whether or not the device has the line.
        return withState(h, [&](PortState& s) { (bit == TIOCM_DTR ? s.dtr : s.rts) = raised; });
    };
    switch (func) {
    case SETRTS: return modem(TIOCMBIS, TIOCM_RTS, true);
    case CLRRTS: return modem(TIOCMBIC, TIOCM_RTS, false);
    case SETDTR: return modem(TIOCMBIS, TIOCM_DTR, true);
    case CLRDTR: return modem(TIOCMBIC, TIOCM_DTR, false);
    // Stops output on this side, as if a stop character had come in, until SETXON resumes it.
    case SETXOFF: return ::tcflow(h, TCOOFF) == 0 || failErrno();
    case SETXON: return ::tcflow(h, TCOON) == 0 || failErrno();
    case SETBREAK: return ::ioctl(h, TIOCSBRK) == 0 || failErrno();
    case CLRBREAK: return ::ioctl(h, TIOCCBRK) == 0 || failErrno();
    default: return failWith(ERROR_INVALID_PARAMETER);
    }
}

// Gives the levels last recorded by EscapeCommFunction, both raised after opening, without asking
// the device.
bool GetLineState(Handle h, bool& dtr, bool& rts) {
    return withState(h, [&](PortState& s) {
        dtr = s.dtr;
        rts = s.rts;
    });
}

}  // namespace serial
