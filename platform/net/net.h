#pragma once
// Sockets with the call shapes of the classic Windows socket library, on POSIX
// sockets. Callers keep their familiar pattern: a call returns SOCKET_ERROR
// (or INVALID_SOCKET) and net::lastError() then gives the Windows socket
// error number (10061 for a refused connection), whose text is wsaErrorText().
//
// Addresses are IPv4 numbers in network byte order (as the classic
// in_addr.s_addr); ports are plain host-order numbers. Nothing here names a
// default address or port: every peer comes from the caller.
#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

using Socket = int;
inline constexpr Socket INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// The "no address" value of address conversion (all bits set). Note that the
// limited broadcast address 255.255.255.255 has the same bits.
inline constexpr uint32_t AddrNone = 0xFFFFFFFFu;

// The Windows socket error numbers, with their standard names and values.
enum CONST_WSAErrors : int32_t {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETOOMANYREFS = 10059,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAENOTEMPTY = 10066,
    WSAEPROCLIM = 10067,
    WSAEUSERS = 10068,
    WSAEDQUOT = 10069,
    WSAESTALE = 10070,
    WSAEREMOTE = 10071,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
    WSANO_ADDRESS = 11004,
};

// Network events of the asynchronous notification, as bits of an event mask.
enum NetworkEvent : int32_t {
    FD_READ = 1,
    FD_WRITE = 2,
    FD_OOB = 4,
    FD_ACCEPT = 8,
    FD_CONNECT = 16,
    FD_CLOSE = 32,
};

// ---- errors ----

// The calling thread's last socket error (a Windows socket number; 0 = none).
int lastError();
void setLastError(int code);
// The Windows socket number for a POSIX errno value (WSAEINVAL for anything
// without a closer match).
int errnoToWsa(int err);
// The text of a Windows socket error number; "" for a number not in the table.
std::string wsaErrorText(int code);

// ---- library start and stop ----

// POSIX sockets need no start; these keep the classic shape (0 = success) so
// that callers can keep their use counts and their start-failure path.
int startup(uint16_t versionRequested);
int cleanup();
// Test seam: makes startup() fail with WSASYSNOTREADY while set.
void simulateStartupFailure(bool fail);

// ---- addresses ----

// A dotted IPv4 text ("10.0.0.5") in network byte order; AddrNone when the
// text is not one.
uint32_t inetAddr(const std::string& dotted);
// Dotted text of an address in network byte order.
std::string inetNtoa(uint32_t addr);
// A dotted address or, failing that, the first IPv4 address of a host name;
// AddrNone (and lastError WSAHOST_NOT_FOUND) when neither works.
uint32_t resolveHost(const std::string& hostOrDotted);
// The local computer's host name; 0 or SOCKET_ERROR.
int localHostName(std::string& name);

// ---- sockets ----

Socket tcpSocket();
Socket udpSocket();
int closesocket(Socket s);

// Blocking connect (the system's own time-out applies); 0 or SOCKET_ERROR.
int connect(Socket s, uint32_t addr, uint16_t port);
// The same, given up after timeoutMs with WSAETIMEDOUT (timeoutMs < 0: as
// above). The socket keeps its blocking mode.
int connect(Socket s, uint32_t addr, uint16_t port, int timeoutMs);
// Binds to a local address and port (port 0: the system chooses).
int bind(Socket s, uint32_t addr, uint16_t port);
int listen(Socket s, int backlog);
// The accepted connection, or INVALID_SOCKET. Peer address and port are
// returned when the pointers are given.
Socket accept(Socket s, uint32_t* peerAddr = nullptr, uint16_t* peerPort = nullptr);
// The local port a socket is bound to (after bind with port 0); 0 on failure.
uint16_t localPort(Socket s);

// Sends all len bytes, looping over partial sends (on a non-blocking socket it
// waits for room once some bytes went out). Returns len, or SOCKET_ERROR.
// Never raises SIGPIPE: a closed peer is WSAECONNRESET / WSAESHUTDOWN.
int send(Socket s, const void* data, size_t len);
int send(Socket s, const std::string& text);
// One receive of at most len bytes. Returns the count, 0 when the peer closed
// the connection, or SOCKET_ERROR. timeoutMs < 0 waits as the socket does
// (forever when blocking); timeoutMs >= 0 waits at most that long for data
// and then fails with WSAETIMEDOUT.
int recv(Socket s, void* buf, size_t len, int timeoutMs = -1);

// Bytes waiting to be read (FIONREAD); 0 or SOCKET_ERROR.
int ioctlBytesWaiting(Socket s, int32_t& count);
// Blocking (true) or non-blocking (false) mode (FIONBIO).
int setBlocking(Socket s, bool blocking);
// Nagle's algorithm off (true) for command connections that send small frames.
int setNoDelay(Socket s, bool noDelay);
int setBroadcast(Socket s, bool on);
int setReuseAddress(Socket s, bool on);

// Waits at most timeoutMs (< 0: forever) until the socket is readable
// (data, a closed peer or an error). 1 ready, 0 time-out, SOCKET_ERROR.
int waitReadable(Socket s, int timeoutMs);
int waitWritable(Socket s, int timeoutMs);

// UDP: one datagram to addr:port; returns len or SOCKET_ERROR.
int sendTo(Socket s, const void* data, size_t len, uint32_t addr, uint16_t port);
// One datagram into buf (cut to len); the count or SOCKET_ERROR; timeoutMs as
// for recv. The sender's address and port are returned when asked for.
int recvFrom(Socket s, void* buf, size_t len, uint32_t* fromAddr = nullptr,
             uint16_t* fromPort = nullptr, int timeoutMs = -1);

// The IPv4 loopback address in network byte order (127.0.0.1).
uint32_t loopback();

}  // namespace net
