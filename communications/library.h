#pragma once
// The Communications library's own procedures and per-thread state, shared by
// its classes (TcpIp, SerialPort, and the GPIB classes). Clients of the
// library use the interfaces of Connection.h, TcpIp.h and SerialPort.h.
//
// Every thread that uses the library has its own tables: objects of one
// thread that address the same serial port or GPIB board share one open
// handle (and, for serial ports, one receive buffer) through them. A thread's
// tables are set up by StartUp::Main the first time the thread asks for them.
#include <array>
#include <cstdint>
#include <string>

namespace communications {

struct GpibBoardEntry {
    int32_t descriptor = -1;  // -1: the board is not online
    int32_t count = 0;        // uses taken
};

struct SerialPortEntry {
    int32_t handle = -1;  // -1: the port is closed
    std::string buffer;   // bytes received and not yet taken by a response
    int32_t count = 0;    // uses taken
};

struct LibraryState {
    std::array<GpibBoardEntry, 100> GpibBoardTable;    // by board index 0..99
    std::array<SerialPortEntry, 255> SerialPortTable;  // by port number - 1
    int32_t WinsockCount = 0;                          // uses of the socket library
};

namespace StartUp {
// Fills the calling thread's tables with their initial entries.
void Main();
}  // namespace StartUp

// The calling thread's state (StartUp::Main runs on the first call of a thread).
// An object keeps the pointer of the thread that created it.
LibraryState& ThreadState();

namespace ApiCommon {
// Waits Milliseconds (below 1: returns at once). With ProcessMessages the
// thread's events are let through until the time has passed on the tick
// count (masked to 31 bits, so the wait survives the counter's wrap).
void Delay(int32_t Milliseconds, bool ProcessMessages);
// The text of the calling thread's last system error (as the serial layer left
// it), ending with CR LF; "" for a code without text.
std::string GetSystemErrorText();
// The same for a given code.
std::string SystemErrorText(int32_t code);
}  // namespace ApiCommon

namespace Winsock {
// One use of the socket library on this thread; false when it cannot start.
bool StartWinsock();
// Gives back one use; the last use stops the library.
void StopWinsock();
// The text of a socket error number; code 0 takes the thread's last socket
// error and writes it back. "" for a number without text.
std::string GetWinsockErrorText(int32_t& code);
}  // namespace Winsock

// The class name every object of the abstract Connection class has.
inline constexpr const char* CONNECTION_CLASS = "Communications.Connection";
inline constexpr const char* TCPIP_CLASS = "Communications.TcpIp";
inline constexpr const char* SERIALPORT_CLASS = "Communications.SerialPort";

}  // namespace communications
