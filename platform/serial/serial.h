#pragma once
// Serial (COM) ports over termios, with the call shapes of the classic
// communications interface: a port is opened by number, configured from a
// device-control block built from a "9600,n,8,1" settings text, given read and
// write time-outs, purged, asked for its errors and waiting bytes, and its
// modem lines set. A call returns false on failure and serial::lastError()
// then gives the classic system error number (2 no such port, 5 port in use,
// 87 bad parameter, 6 bad handle, 1460 time-out...).
//
// Port N is a device path by setting: serial::SetPortPath(N, path), else the
// environment variable TRELWIN_COM<N>, else /dev/ttyS<N-1>.
#include <cstdint>
#include <string>
#include <vector>

namespace serial {

using Handle = int;
inline constexpr Handle INVALID_HANDLE = -1;

// Classic system error numbers used here.
inline constexpr int ERROR_FILE_NOT_FOUND = 2;
inline constexpr int ERROR_ACCESS_DENIED = 5;
inline constexpr int ERROR_INVALID_HANDLE = 6;
inline constexpr int ERROR_GEN_FAILURE = 31;
inline constexpr int ERROR_INVALID_PARAMETER = 87;
inline constexpr int ERROR_TIMEOUT = 1460;

// ---- port names ----

void SetPortPath(int port, const std::string& path);  // empty path: back to the default
void ClearPortPaths();
std::string PortPath(int port);

// ---- device-control block ----

inline constexpr uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct DCB {
    uint32_t BaudRate = 9600;
    uint8_t ByteSize = 8;
    uint8_t Parity = NOPARITY;
    uint8_t StopBits = ONESTOPBIT;
    bool fOutX = false;         // XON/XOFF flow control
    bool fInX = false;
    bool fOutxCtsFlow = false;  // hardware (RTS/CTS) flow control
    bool fRtsHandshake = false;
};

// Applies a settings text to dcb, as the classic builder does: "baud,parity,
// data,stop" with optional further field "x" (XON/XOFF) or "p" (hardware),
// an optional "COMn:" prefix, and the "baud=9600 parity=N data=8 stop=1" form.
// Fields left out keep their values. False (ERROR_INVALID_PARAMETER) when the
// text is not understood; dcb is then unchanged.
bool BuildCommDCB(const std::string& settings, DCB& dcb);
// "9600,e,7,1": baud, parity letter of "noems", byte size, stop bits (1, 1.5, 2).
std::string SettingsFromDcb(const DCB& dcb);

// ---- opening ----

// Opens port N for reading and writing, for this caller alone (a second open
// of the same port fails with ERROR_ACCESS_DENIED). INVALID_HANDLE on failure.
Handle OpenPort(int port);
// Opens a device path directly (same rules).
Handle OpenPath(const std::string& path);
bool ClosePort(Handle h);

// The port's configuration without holding it open (its current line
// settings); false when the port does not exist or cannot be opened.
bool GetDefaultCommConfig(int port, DCB& dcb);
bool PortExists(int port);

// The serial device nodes this machine has (/dev/ttyS*, /dev/ttyUSB*,
// /dev/ttyACM*) that open as terminals, or that someone else holds; by kind,
// then by number.
std::vector<std::string> ListPortNodes();
// The port number that reaches path: a number whose PortPath already is path,
// else the first number with no setting whose default path does not exist,
// which is then set to path (SetPortPath). 0 when no number is free.
int PortNumberForPath(const std::string& path);

// ---- configuration ----

// Driver queue sizes. Recorded; the system's own tty queues are used.
bool SetupComm(Handle h, uint32_t inQueue, uint32_t outQueue);
bool GetCommState(Handle h, DCB& dcb);
bool SetCommState(Handle h, const DCB& dcb);

struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};
inline constexpr uint32_t MAXDWORD = 0xFFFFFFFFu;
bool GetCommTimeouts(Handle h, COMMTIMEOUTS& t);
bool SetCommTimeouts(Handle h, const COMMTIMEOUTS& t);

// ---- transfer ----

// Reads up to n bytes within the time-outs: all zero waits until n bytes came;
// ReadIntervalTimeout MAXDWORD with zero totals returns at once with what
// waits; otherwise the total limit is multiplier * n + constant and the
// interval limit applies between bytes. Fewer bytes than asked is success.
bool ReadFile(Handle h, void* buf, uint32_t n, uint32_t& read);
// Writes n bytes within the write time-out (0: no limit); written tells how
// many went out (a write cut short by the time-out is still success).
bool WriteFile(Handle h, const void* data, uint32_t n, uint32_t& written);

inline constexpr uint32_t PURGE_TXABORT = 1, PURGE_RXABORT = 2, PURGE_TXCLEAR = 4, PURGE_RXCLEAR = 8;
bool PurgeComm(Handle h, uint32_t flags);

inline constexpr uint32_t CE_RXOVER = 1, CE_OVERRUN = 2, CE_RXPARITY = 4, CE_FRAME = 8, CE_BREAK = 16;
struct COMSTAT {
    uint32_t cbInQue = 0;
    uint32_t cbOutQue = 0;
};
// Takes and clears the port's pending error flags and gives the queue counts.
bool ClearCommError(Handle h, uint32_t& errors, COMSTAT& stat);
// Bytes waiting to be read.
bool BytesWaiting(Handle h, uint32_t& count);

inline constexpr uint32_t SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6,
                          SETBREAK = 8, CLRBREAK = 9;
// Modem-line and flow escapes. On a device without modem lines (a
// pseudo-terminal) the line state is only recorded.
bool EscapeCommFunction(Handle h, uint32_t func);
// The DTR and RTS states last set through EscapeCommFunction (true = raised).
bool GetLineState(Handle h, bool& dtr, bool& rts);

// ---- errors ----

int lastError();
// The text of one of the error numbers above ("" for another number).
std::string ErrorText(int code);
// The classic system error number for a POSIX errno value.
int errnoToSystemError(int err);

}  // namespace serial
