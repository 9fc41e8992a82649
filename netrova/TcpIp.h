#pragma once
// The event-driven TCP client connection of the Netrova library
// ("Netrova.TcpIp"). It has every member of Communications' TcpIp, does its
// socket work through an inner "Communications.TcpIp" that it owns, and adds
// three events and Poll:
//  - DataReceived: data can be read; read it with Response (at most 8192
//    bytes per call; a reply may arrive in pieces). It is raised once and
//    not again until the client has read (Response, or Clear): data left
//    unread is not announced over and over.
//  - Closed: the peer closed the connection; the object is then unopened,
//    with the same RemoteHost, RemotePort and Key, and the next Command,
//    Response or Initialize opens a new connection.
//  - NetworkError(Number, Description): the socket reported an error; Number
//    is the plain Windows socket number (10054 "Connection reset by peer."),
//    raised before the Closed that usually follows.
// Events are raised on the creating thread, while its Qt event loop runs or
// inside Poll, which dispatches at most one pending notification and never
// blocks. A thread without a Qt event loop cannot have events: opening the
// connection there raises CO_E_NOTINITIALIZED (0x800401F0). Notifications are armed by the Initialize that opens the socket
// (also the lazy one of Command and Response); a Connect opens without
// arming. Errors of the inner connection reach the caller unchanged
// (source "Communications.TcpIp").
//
// The object also stands where a Communications Connection or TcpIp is
// expected:
//   auto tcp = automation::CreateObjectAs<netrova::TcpIp>("Netrova.TcpIp");
//   auto sub = tcp->DataReceived.Connect([&] { buffer += tcp->Response(); });
//   tcp->SetRemoteHost("127.0.0.1"); tcp->SetRemotePort(port);
//   tcp->SetCommand("*IDN?\r\n");           // opens and arms
//   while (!done) tcp->Poll();               // or let the event loop run
// It persists its inner connection under the bag key "TcpIp".
#include <cstdint>
#include <optional>
#include <string>

#include "communications/Connection.h"
#include "communications/TcpIp.h"
#include "platform/automation/event.h"
#include "platform/automation/propertybag.h"

namespace netrova {

inline constexpr const char* TCPIP_CLASS = "Netrova.TcpIp";

class TcpIp : public virtual communications::TcpIp,
              public virtual communications::Connection,
              public virtual automation::Persistable {
public:
    // The own interface: Communications' TcpIp members with Poll added (it
    // restates them so that a call through this interface is not ambiguous
    // between Connection and Communications' TcpIp).
    void Clear() override = 0;
    std::string Command() override = 0;
    void SetCommand(const std::string& value) override = 0;
    void Connect() override = 0;
    void Connect(std::optional<automation::Variant> RemoteHost,
                 std::optional<automation::Variant> RemotePort = std::nullopt) override = 0;
    void Disconnect() override = 0;
    std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) override = 0;
    int32_t Initialize() override = 0;
    bool Initialized() override = 0;
    std::string Key() override = 0;
    std::string LastResponse() override = 0;
    std::string LocalHostName() override = 0;
    // Dispatches at most one pending notification of this object; never waits.
    virtual void Poll() = 0;
    std::string RemoteHost() override = 0;
    void SetRemoteHost(const std::string& value) override = 0;
    std::string RemoteHostIP() override = 0;
    int16_t RemotePort() override = 0;
    void SetRemotePort(int16_t value) override = 0;
    std::string Response() override = 0;
    int32_t SocketHandle() override = 0;
    int32_t ResponseTimeOut() override = 0;
    void SetResponseTimeOut(int32_t milliseconds) override = 0;

    // The event interface, in event-number order.
    automation::Event<> Closed;
    automation::Event<> DataReceived;
    automation::Event<int32_t, const std::string&> NetworkError;  // Number, Description
};

}  // namespace netrova
