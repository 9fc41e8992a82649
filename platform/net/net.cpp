/*
 * Offers Winsock-style socket calls on top of POSIX sockets. A failing call translates errno into
 * a WSA code, stores it for the calling thread and returns SOCKET_ERROR, INVALID_SOCKET or another
 * marker value; lastError then gives the code. Time limits go through one poll helper, waitFor,
 * which the connect, send and receive calls share. IPv4 addresses are passed in network byte order
 * and ports in host byte order throughout.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace net {

namespace {

// Successful calls do not reset this, so it is meaningful only right after a failure on the same
// thread.
thread_local int tlsLastError = 0;
// Shared by all threads, unlike the error code, hence atomic.
std::atomic<bool> startupFails{false};

// Records errno as the thread's socket error and returns SOCKET_ERROR.
int fail() {
    tlsLastError = errnoToWsa(errno);
    return SOCKET_ERROR;
}

// For failures that have no errno behind them, such as a time limit that ran out.
int failWith(int code) {
    tlsLastError = code;
    return SOCKET_ERROR;
}

// The address is already in network order and is stored as it is; only the port is converted.
sockaddr_in makeAddr(uint32_t addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addr;
    return sa;
}

// poll() for one event, restarting on EINTR with the time that is left.
int waitFor(Socket s, short events, int timeoutMs) {
    using clock = std::chrono::steady_clock;
    // Uses the steady clock, so setting the system time neither shortens nor stretches a wait.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // A negative limit keeps -1 here, which makes poll wait without end.
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            // An interrupted wait may resume after the deadline. Clamping to 0 gives one last
            // look, where a negative number would make poll wait for ever.
            wait = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd p{s, events, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc > 0) {
            // Other conditions, such as POLLERR or POLLHUP, count as ready, so the socket call
            // that follows reports the actual error.
            if (p.revents & POLLNVAL) return failWith(WSAENOTSOCK);
            return 1;
        }
        // A time-out returns 0 and records no error; callers that treat it as a failure set
        // WSAETIMEDOUT themselves.
        if (rc == 0) return 0;
        if (errno != EINTR) return fail();
    }
}

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Permission Denied."},
    {10014, "Bad Address."},
    {10022, "Invalid Argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on nonsocket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Protocol not available."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Can't assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Network dropped connection."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Can't send after socket shutdown."},
    {10059, "Too many references: can't splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty."},
    {10067, "Too many processes."},
    {10068, "Too many users."},
    {10069, "Disk quota exceeded."},
    {10070, "Stale NFS file handle."},
    {10071, "Too many levels of remote in path."},
    {10091, "Network subsystem is unusable."},
    {10092, "Winsock DLL cannot support this application."},
    {10093, "Winsock not initialized."},
    {10101, "Disconnect."},
    {11001, "Host not found."},
    {11002, "Nonauthoritative host not found."},
    {11003, "Nonrecoverable error."},
    {11004, "Valid name, no data record of requested type."},
};

}  // namespace

// ---- errors ----

int lastError() { return tlsLastError; }
void setLastError(int code) { tlsLastError = code; }

// Several errno values can share one WSA code, so the translation cannot be reversed.
int errnoToWsa(int err) {
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // Where the two names have the same value, as on Linux, a second case label would not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking connect reports "would block"
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    // A send on a connection that can no longer be written to gives EPIPE, which is reported like
    // a socket that was shut down.
    case EPIPE: return WSAESHUTDOWN;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    // An errno without a counterpart is reported as an invalid argument, never as success.
    default: return WSAEINVAL;
    }
}

std::string wsaErrorText(int code) {
    for (const auto& e : kErrorTexts)
        if (e.code == code) return e.text;
    // An unknown code gives an empty string, so callers can tell that there is no text.
    return {};
}

// ---- library start and stop ----

int startup(uint16_t) {
    // The code is both returned and stored as the last error, and the return value is the code
    // itself, not SOCKET_ERROR.
    if (startupFails) {
        tlsLastError = WSASYSNOTREADY;
        return WSASYSNOTREADY;
    }
    return 0;
}

int cleanup() { return 0; }

void simulateStartupFailure(bool f) { startupFails = f; }

// ---- addresses ----

uint32_t inetAddr(const std::string& dotted) {
    in_addr a{};
    if (dotted.empty() || ::inet_aton(dotted.c_str(), &a) == 0) return AddrNone;
    return a.s_addr;
}

std::string inetNtoa(uint32_t addr) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addr;
    if (!::inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
    return buf;
}

// Takes a dotted address directly and asks the resolver only for other text, so a numeric address
// needs no lookup. Returns AddrNone with the error set when nothing is found.
uint32_t resolveHost(const std::string& host) {
    uint32_t a = inetAddr(host);
    // The broadcast address parses to the same bits as AddrNone, so it is recognised by its text.
    if (a != AddrNone || host == "255.255.255.255") return a;
    if (host.empty()) {
        tlsLastError = WSAHOST_NOT_FOUND;
        return AddrNone;
    }
    addrinfo hints{};
    // Only IPv4 results fit the 32-bit return value, and the cast below relies on this.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        // A temporary resolver failure gets its own code, so that a caller can choose to try
        // again.
        tlsLastError = rc == EAI_AGAIN ? WSATRY_AGAIN : WSAHOST_NOT_FOUND;
        return AddrNone;
    }
    // Copied out before the list that holds it is freed; the first address is the one used.
    uint32_t found = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return found;
}

int localHostName(std::string& name) {
    // Zeroed and passed as one byte shorter, so the name ends in a null even if gethostname cuts
    // it off.
    char buf[1024] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return fail();
    name = buf;
    return 0;
}

uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// ---- sockets ----

Socket tcpSocket() {
    // Close-on-exec keeps the socket from leaking into programs that this process starts.
    Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fail();
        return INVALID_SOCKET;
    }
    return s;
}

Socket udpSocket() {
    Socket s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fail();
        return INVALID_SOCKET;
    }
    return s;
}

int closesocket(Socket s) {
    if (s < 0) return failWith(WSAENOTSOCK);
    if (::close(s) != 0) return fail();
    return 0;
}

// Waits as long as the system does on a blocking socket. On a non-blocking one it returns at once
// with WSAEWOULDBLOCK while the connect goes on.
int connect(Socket s, uint32_t addr, uint16_t port) {
    sockaddr_in sa = makeAddr(addr, port);
    for (;;) {
        if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
        if (errno == EINTR) {
            // The connect goes on in the background; wait for its end.
            if (waitFor(s, POLLOUT, -1) == SOCKET_ERROR) return SOCKET_ERROR;
            // Writable says only that the attempt has ended; the pending socket error tells how.
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail();
            if (err == 0) return 0;
            errno = err;
            return fail();
        }
        return fail();
    }
}

// A negative limit falls back to the connect without one. Otherwise the result is 0, or
// SOCKET_ERROR with WSAETIMEDOUT when the time ran out.
int connect(Socket s, uint32_t addr, uint16_t port, int timeoutMs) {
    if (timeoutMs < 0) return connect(s, addr, port);
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return fail();
    // Connect in the background and wait for its end at most timeoutMs; the
    // socket is put back in the mode it had.
    if (!(flags & O_NONBLOCK) && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return fail();
    // Every exit after the mode switch goes through here. In restore(fail()) the argument is
    // evaluated first, so errno is recorded before fcntl can change it. A socket that was already
    // non-blocking is left as it is.
    auto restore = [&](int rc) {
        const int saved = tlsLastError;
        if (!(flags & O_NONBLOCK)) ::fcntl(s, F_SETFL, flags);
        tlsLastError = saved;
        return rc;
    };
    sockaddr_in sa = makeAddr(addr, port);
    // Can succeed at once, in which case there is nothing to wait for.
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return restore(0);
    // EINPROGRESS is the normal answer here, and after EINTR the connect also goes on in the
    // background. Anything else is a final failure.
    if (errno != EINPROGRESS && errno != EINTR) return restore(fail());
    const int w = waitFor(s, POLLOUT, timeoutMs);
    if (w == SOCKET_ERROR) return restore(SOCKET_ERROR);
    // The attempt is not cancelled by this; the socket may still be connecting when the call
    // returns.
    if (w == 0) return restore(failWith(WSAETIMEDOUT));
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return restore(fail());
    if (err != 0) return restore(failWith(errnoToWsa(err)));
    return restore(0);
}

int bind(Socket s, uint32_t addr, uint16_t port) {
    sockaddr_in sa = makeAddr(addr, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail();
    return 0;
}

int listen(Socket s, int backlog) {
    if (::listen(s, backlog) != 0) return fail();
    return 0;
}

// The peer pointers may be null when the caller does not need them, and they are written only on
// success.
Socket accept(Socket s, uint32_t* peerAddr, uint16_t* peerPort) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    Socket c;
    do {
        // Close-on-exec is not inherited from the listening socket, so it is asked for again.
        c = ::accept4(s, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (c < 0) {
        fail();
        return INVALID_SOCKET;
    }
    if (peerAddr) *peerAddr = sa.sin_addr.s_addr;
    if (peerPort) *peerPort = ntohs(sa.sin_port);
    return c;
}

// After a bind to port 0 this tells which port the system chose. 0 means failure, with the error
// set.
uint16_t localPort(Socket s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        fail();
        return 0;
    }
    return ntohs(sa.sin_port);
}

// Sends the whole buffer or fails, so a non-negative result never means a partial send. After a
// failure some bytes may already have gone out. A length of 0 returns 0 without touching the
// socket.
int send(Socket s, const void* data, size_t len) {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE would end the
        // process by default.
        ssize_t n = ::send(s, p + done, len - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing sent yet on a non-blocking socket: the classic answer.
            if (done == 0) return fail();
            // Part of the data went out: finish it rather than cut a frame.
            if (waitFor(s, POLLOUT, -1) == SOCKET_ERROR) return SOCKET_ERROR;
            continue;
        }
        return fail();
    }
    // All bytes have gone out by now; a length that does not fit the int result is reported as the
    // largest int.
    if (len > static_cast<size_t>(INT32_MAX)) return static_cast<int>(INT32_MAX);
    return static_cast<int>(len);
}

int send(Socket s, const std::string& text) { return send(s, text.data(), text.size()); }

// With a limit of 0 or more it polls first and reports WSAETIMEDOUT when nothing comes. With a
// negative one the socket's own mode decides whether recv blocks.
int recv(Socket s, void* buf, size_t len, int timeoutMs) {
    if (timeoutMs >= 0) {
        int w = waitFor(s, POLLIN, timeoutMs);
        if (w == SOCKET_ERROR) return SOCKET_ERROR;
        if (w == 0) return failWith(WSAETIMEDOUT);
    }
    for (;;) {
        ssize_t n = ::recv(s, buf, len, 0);
        // 0 means the peer closed its side in an orderly way, not that time ran out. Fewer bytes
        // than len are normal on a stream.
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return fail();
    }
}

int ioctlBytesWaiting(Socket s, int32_t& count) {
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0) return fail();
    count = n;
    return 0;
}

int setBlocking(Socket s, bool blocking) {
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return fail();
    // Changes one bit and writes the rest back, so other status flags survive.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(s, F_SETFL, flags) != 0) return fail();
    return 0;
}

namespace {
// Passes an int, which these options expect, rather than the bool itself.
int setIntOption(Socket s, int level, int name, bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(s, level, name, &v, sizeof v) != 0) return fail();
    return 0;
}
}  // namespace

int setNoDelay(Socket s, bool noDelay) { return setIntOption(s, IPPROTO_TCP, TCP_NODELAY, noDelay); }
int setBroadcast(Socket s, bool on) { return setIntOption(s, SOL_SOCKET, SO_BROADCAST, on); }
int setReuseAddress(Socket s, bool on) { return setIntOption(s, SOL_SOCKET, SO_REUSEADDR, on); }

// Both waits return 1 when ready, 0 when the time ran out and SOCKET_ERROR on failure. A negative
// limit waits without end.
int waitReadable(Socket s, int timeoutMs) { return waitFor(s, POLLIN, timeoutMs); }
int waitWritable(Socket s, int timeoutMs) { return waitFor(s, POLLOUT, timeoutMs); }

// A datagram is sent in one piece, so only an interrupted call is repeated and there is no
// remainder to send.
int sendTo(Socket s, const void* data, size_t len, uint32_t addr, uint16_t port) {
    sockaddr_in sa = makeAddr(addr, port);
    for (;;) {
        ssize_t n = ::sendto(s, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return fail();
    }
}

// Receives one datagram, with the same time limit rules as recv. If it is longer than len, the
// rest of it is lost. A result of 0 is an empty datagram, not a closed connection.
int recvFrom(Socket s, void* buf, size_t len, uint32_t* fromAddr, uint16_t* fromPort, int timeoutMs) {
    if (timeoutMs >= 0) {
        int w = waitFor(s, POLLIN, timeoutMs);
        if (w == SOCKET_ERROR) return SOCKET_ERROR;
        if (w == 0) return failWith(WSAETIMEDOUT);
    }
    sockaddr_in sa{};
    for (;;) {
        // recvfrom overwrites the length with the size it stored, so it is set again before each
        // try.
        socklen_t slen = sizeof sa;
        ssize_t n = ::recvfrom(s, buf, len, 0, reinterpret_cast<sockaddr*>(&sa), &slen);
        if (n >= 0) {
            if (fromAddr) *fromAddr = sa.sin_addr.s_addr;
            if (fromPort) *fromPort = ntohs(sa.sin_port);
            return static_cast<int>(n);
        }
        if (errno == EINTR) continue;
        return fail();
    }
}

}  // namespace net
