#pragma once
// A blocking TCP client connection with its remote host and port. The class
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

#include "communications/WaitSettings.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace communications {

class TcpIp : public virtual automation::Object {
public:
    // Forgets the last command and response and drains what waits on the
    // socket (a late reply must not answer the next command).
    virtual void Clear() = 0;
    // The last command sent in full; the setter sends the text as it is (no
    // terminator is added).
    virtual std::string Command() = 0;
    virtual void SetCommand(const std::string& value) = 0;
    // Connect with optional RemoteHost (converted to text) and RemotePort
    // (its low 16 bits); then Initialize. Connect() gives neither.
    virtual void Connect() = 0;
    virtual void Connect(std::optional<automation::Variant> RemoteHost,
                         std::optional<automation::Variant> RemotePort = std::nullopt) = 0;
    // Closes the socket; the settings stay.
    virtual void Disconnect() = 0;
    virtual std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) = 0;
    // Opens the socket and connects; 0 or raises.
    virtual int32_t Initialize() = 0;
    // Whether a socket is held.
    virtual bool Initialized() = 0;
    // RemoteHostIP ":" the port as an unsigned number.
    virtual std::string Key() = 0;
    virtual std::string LastResponse() = 0;
    // The local computer's host name.
    virtual std::string LocalHostName() = 0;
    // The host as the client gave it (name or dotted address); setting it
    // resolves it, and is refused while connected.
    virtual std::string RemoteHost() = 0;
    virtual void SetRemoteHost(const std::string& value) = 0;
    // The resolved address, "255.255.255.255" when unresolved.
    virtual std::string RemoteHostIP() = 0;
    // The 16-bit pattern of the port: 50000 reads as -15536. Refused while
    // connected.
    virtual int16_t RemotePort() = 0;
    virtual void SetRemotePort(int16_t value) = 0;
    // One receive of at most 8192 bytes; a closed peer is reconnected.
    virtual std::string Response() = 0;
    // The socket, -1 when none.
    virtual int32_t SocketHandle() = 0;

    // Our addition: the longest a Response waits for data, in milliseconds;
    // 0 = as long as the peer takes (the default unless
    // the process-wide setting says otherwise, WaitSettings.h). Not persisted.
    virtual int32_t ResponseTimeOut() = 0;
    virtual void SetResponseTimeOut(int32_t milliseconds) = 0;
};


}  // namespace communications
