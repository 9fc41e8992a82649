#pragma once
// The line to a GPIB controller: a TCP connection or a serial line, bytes
// only. The "++" protocol above it is the same on both; only opening,
// writing (send without SIGPIPE on a socket, write on a tty) and closing
// differ. Internal to platform/gpib.
#include <string>

// Hidden, as file-local state would be: a program and a library that both
// link this static library each keep their own descriptors and controllers.
namespace gpib {
namespace [[gnu::visibility("hidden")]] detail {

constexpr int kGraceMs = 2000;  // controller latency allowed beyond its own time-out
constexpr int kConnectMs = 5000;

// Connects to "host:port" ("[v6]:port" too); the socket, or -1 with errno set.
int connectTcp(const std::string& hostPort);
// Opens "PATH[,settings]" (the text after "serial:") raw, 115200,n,8,1
// unless the settings say otherwise. Returns the handle, or -1 with errno set.
int openSerial(const std::string& where);
// Sends all of s; false (errno set) when the line failed or took nothing for
// kGraceMs.
bool sendAll(int fd, bool tty, const std::string& s);
// Reads what waits on the line into rx. 1 when bytes came, 0 when there were
// none after all, -1 when the line failed or was closed.
int readSome(int fd, std::string& rx);
void closeLine(int fd, bool tty);

}  // namespace detail
}  // namespace gpib
