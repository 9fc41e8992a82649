#pragma once
// The TCP/IP settings interface of the Communications type library
// ("Represents a connection over TCP/IP networks."). The library's class
// "Communications.TcpIp" implements both this interface and Connection; the
// event-driven TCP library's class does the same on top of one of ours, so
// both can stand where a TcpIp is expected.
//
//   auto tcp = automation::CreateObjectAs<communications::TcpIp>("Communications.TcpIp");
//   tcp->SetResponseTimeOut(2000);
//   tcp->Connect(std::string("127.0.0.1"), int32_t{port});
//   tcp->SetCommand("*IDN?\n");
//   std::string reply = tcp->Response();
//
// Errors (source "Communications.TcpIp"): 0x80070000 OR the socket error
// number with its text (0x8007274D "Connection refused."), 0x8007271D
// "Connection already opened.", 0x80072AFB "Nonrecoverable error." (socket
// library not started), CONNERR_TIMEDOUT when a bounded Response waited longer
// than ResponseTimeOut.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace communications {

class TcpIp : public virtual automation::Object {
public:
    // 1 "Clears the input and output buffers for TCP/IP communications."
    // (only the last command and response; data waiting on the socket stay)
    virtual void Clear() = 0;
    // 2, 3 "Sends a text command string over a TCP/IP connection." No terminator is added.
    virtual std::string Command() = 0;
    virtual void SetCommand(const std::string& value) = 0;
    // 4 Connect with optional RemoteHost (converted to text) and RemotePort
    // (its low 16 bits); then Initialize. Connect() gives neither.
    virtual void Connect() = 0;
    virtual void Connect(std::optional<automation::Variant> RemoteHost,
                         std::optional<automation::Variant> RemotePort = std::nullopt) = 0;
    // 5 Closes the socket; the settings stay.
    virtual void Disconnect() = 0;
    // 6 "Returns the last successfully read response in the ASCII/HEX format."
    virtual std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) = 0;
    // 7 "Attempts to open a connection to the remote host." 0 or raises.
    virtual int32_t Initialize() = 0;
    // 8 "Returns True if the connection to the remote host has been established."
    virtual bool Initialized() = 0;
    // 9 "Returns a unique identifying string for this connection." RemoteHostIP ":" port (unsigned).
    virtual std::string Key() = 0;
    // 10 "Returns the last successfully received response from the remote host."
    virtual std::string LastResponse() = 0;
    // 11 "Returns the name or IP address of the local machine."
    virtual std::string LocalHostName() = 0;
    // 12, 13 "Returns / sets the name or IP address of the remote host."
    virtual std::string RemoteHost() = 0;
    virtual void SetRemoteHost(const std::string& value) = 0;
    // 14 "Returns the IP address of the remote host." ("255.255.255.255" when unresolved)
    virtual std::string RemoteHostIP() = 0;
    // 15, 16 "Returns / sets the listening port of the remote host." The 16-bit
    // pattern of the port: 50000 reads as -15536.
    virtual int16_t RemotePort() = 0;
    virtual void SetRemotePort(int16_t value) = 0;
    // 17 "Attempts to read the input buffer for any response sent by the host."
    // One receive of at most 8192 bytes; a closed peer is reconnected once.
    virtual std::string Response() = 0;
    // 18 "Returns the handle to the socket used in Winsock API function calls." -1 = none.
    virtual int32_t SocketHandle() = 0;

    // Our addition: the longest a Response waits for data, in milliseconds;
    // 0 = as long as the peer takes (the default unless
    // SetDefaultTcpResponseTimeOut says otherwise). Not persisted.
    virtual int32_t ResponseTimeOut() = 0;
    virtual void SetResponseTimeOut(int32_t milliseconds) = 0;
};

// The ResponseTimeOut a new TcpIp object starts with (process-wide; 0 at start).
void SetDefaultTcpResponseTimeOut(int32_t milliseconds);
int32_t DefaultTcpResponseTimeOut();

}  // namespace communications
