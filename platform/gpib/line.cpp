/*
 * Moves raw bytes to and from a controller over a TCP socket or a serial port. Both openers hand
 * back a plain descriptor that does not tell which kind it is, so the caller keeps that fact and
 * passes the same tty flag to sendAll and closeLine. sendAll loops until everything is out, while
 * readSome does a single read and leaves waiting and reassembly to its caller.
 */
#include "platform/gpib/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/gpib/fields.h"
#include "platform/serial/serial.h"

namespace gpib::detail {

int connectTcp(const std::string& hostPort) {
    // The last colon separates the port, so the colons of an IPv6 address stay with the host:
    // "[::1]:1234" gives "[::1]" and "1234". The brackets are then removed, as getaddrinfo expects
    // the bare address.
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos || colon == 0) return -1;
    std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    // The family stays unspecified, so IPv4 and IPv6 addresses are both tried.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return -1;
    int fd = -1;
    // Takes the addresses in the resolver's order until one connects. Each has its own kConnectMs,
    // so three silent addresses can take 15 s.
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        // Non-blocking only for the connect, so that poll can limit it; the mode is put back
        // below.
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soerr = 0;
            socklen_t len = sizeof soerr;
            // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
            if (::poll(&p, 1, kConnectMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
                rc = 0;
            else
                errno = soerr ? soerr : ETIMEDOUT;
        }
        if (rc == 0) break;
        ::close(fd);
        // Without this reset a failure on the last address would return a closed descriptor.
        fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd < 0) return -1;
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Stops small commands from being held back until earlier data is acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int openSerial(const std::string& where) {
    auto comma = where.find(',');
    std::string path = trim(where.substr(0, comma));
    // Only the first comma splits, as the settings contain commas: "/dev/ttyS0,9600,n,8,1" gives
    // the path "/dev/ttyS0" and the settings "9600,n,8,1".
    std::string line = comma == std::string::npos ? "" : trim(where.substr(comma + 1));
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // USB adapters ignore the rate; an RS-232 controller takes what it is set to.
    serial::DCB dcb;
    // Set before the settings are parsed, so that a rate given there replaces it.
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
    // errno is set after the port is closed, because closing may change it.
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

bool sendAll(int fd, bool tty, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        // A socket must not raise SIGPIPE when the controller has gone; a tty
        // has no such flag and is opened non-blocking, so a full output queue
        // is waited out (bounded: a line that takes nothing is a dead line).
        ssize_t n = tty ? ::write(fd, s.data() + off, s.size() - off)
                          : ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // The limit covers one stall, not the whole text: it starts afresh whenever the line
            // has taken some bytes.
            int r = ::poll(&p, 1, kGraceMs);
            if (r < 0 && errno == EINTR) continue;
            if (r == 1 && (p.revents & POLLOUT)) continue;
            // A poll that runs out does not set errno, so it is filled in here.
            if (r == 0) errno = ETIMEDOUT;
            return false;
        }
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Appends to rx, so the start of an answer from an earlier read is kept. A read of zero bytes
// means the other end closed, and counts as failure, not as "nothing yet".
int readSome(int fd, std::string& rx) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n <= 0) return -1;
    rx.append(buf, static_cast<size_t>(n));
    return 1;
}

void closeLine(int fd, bool tty) {
    if (tty)
        serial::ClosePort(fd);
    else
        ::close(fd);
}

}  // namespace gpib::detail
