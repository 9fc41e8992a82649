#pragma once
// A connection over an RS-232 port, with the port's settings. The class
// "Communications.SerialPort" implements it and Connection.
//
// All SerialPort objects of one thread on the same port share one open
// handle and one receive buffer: bytes one object reads are there for every
// object on the port, and a reply is taken by whichever asks first. The port
// closes when the last object using it disconnects or goes away.
//
// Port N is the device path serial::PortPath(N) (platform/serial).
//
// Errors (source "Communications.SerialPort"): the system error number of a
// failed port call (2 no such port, 5 port in use, 87 bad settings...) with
// its text; CONNERR_TIMEDOUT "Serial Port object timed out on reading
// response." when no reply came within ReadTimeOut; CONNERR_TIMEDOUT
// "Connection timed out or aborted." for a short read.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace communications {

class SerialPort : public virtual automation::Object {
public:
    // Purges the port and empties the shared receive buffer (when open), the
    // last command and the last response.
    virtual void Clear() = 0;
    // The command is sent followed by TxTerminator; get gives it without.
    virtual std::string Command() = 0;
    virtual void SetCommand(const std::string& value) = 0;
    // The port's configuration dialog (there is none here: a no-op).
    virtual void CommConfigDialog(int32_t hWnd = 0) = 0;
    // The open port's handle, -1 when the object holds none.
    virtual int32_t CommID() = 0;
    // Port 1 to 255; the setter takes the low 8 bits, 0 becomes 1.
    virtual int16_t CommPort() = 0;
    virtual void SetCommPort(int16_t value) = 0;
    // Connect, optionally with new Settings; then Initialize.
    virtual void Connect() = 0;
    virtual void Connect(std::optional<automation::Variant> Settings) = 0;
    // Gives back this object's use of the port (closes it on the last use).
    virtual void Disconnect() = 0;
    virtual std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) = 0;
    virtual int32_t Initialize() = 0;
    virtual bool Initialized() = 0;
    // "COM<n>:<settings>" and ";MDA=<address>" when the address is 0 or more.
    virtual std::string Key() = 0;
    virtual std::string LastResponse() = 0;
    // -1 = none; a negative value is stored as -1.
    virtual int32_t MultiDropAddress() = 0;
    virtual void SetMultiDropAddress(int32_t value) = 0;
    // The reply up to the terminator without taking it (one read pass).
    virtual std::string PeekResponse() = 0;
    // Milliseconds.
    virtual int32_t ReadTimeOut() = 0;
    virtual void SetReadTimeOut(int32_t value) = 0;
    // The reply up to RxTerminator (without it), waiting at most ReadTimeOut.
    virtual std::string Response() = 0;
    // Raises (true) or clears the RTS line.
    virtual void SetRTSEnable(bool value) = 0;
    // Empty = a reply is whatever has arrived.
    virtual void SetRxTerminator(const std::string& value) = 0;
    virtual std::string RxTerminator() = 0;
    // "9600,n,8,1"
    virtual std::string Settings() = 0;
    virtual void SetSettings(const std::string& value) = 0;
    virtual void SetTxTerminator(const std::string& value) = 0;
    virtual std::string TxTerminator() = 0;
    // Milliseconds.
    virtual int32_t WriteTimeOut() = 0;
    virtual void SetWriteTimeOut(int32_t value) = 0;
};

// Whether the system knows serial port n (no port is opened).
bool SerialPortExists(int32_t port);

}  // namespace communications
