#pragma once
// The generic connection of the Communications library: one way for every
// instrument driver to write command text and read reply text, whatever the
// wire (TCP, serial port, GPIB). Implementations keep the members in this
// order and this contract:
//  - Initialize brings the connection online if it is not; 0 = ready, any
//    other value is failure. Failures are raised as automation::AutomationError
//    (number, source "Communications.<Class>", description).
//  - Command (let), Response and every member that needs the wire call
//    Initialize first (lazy opening). When Initialize returns non-zero without
//    raising, SetCommand sends nothing and Response returns "".
//  - SetCommand sends the text (one byte per character) plus the transport's
//    own terminator; only a command handed to the wire in full becomes the
//    value of Command (get).
//  - Response reads the waiting reply by the transport's rule and keeps it as
//    LastResponse. LastResponse, GetAsciiHexResponse, Initialized and Key never
//    touch the wire.
//  - Clear discards what is pending as far as the transport can and empties
//    Command (get) and LastResponse; it does not close the connection.
//  - Disconnect closes the connection (or gives back the object's use of a
//    shared port or board); a later Command or Response opens it again.
//
// Clients create an implementation by its class name, for example
//   auto c = automation::CreateObjectAs<communications::Connection>("Communications.TcpIp");
#include <cstdint>
#include <string>

#include "platform/automation/object.h"

namespace communications {

// The interface every connection class implements; late-bound clients know it
// as _Connection.
class Connection : public virtual automation::Object {
public:
    // Discards what is pending and forgets the last command and response.
    virtual void Clear() = 0;
    // The last command sent in full; the setter sends one.
    virtual std::string Command() = 0;
    virtual void SetCommand(const std::string& value) = 0;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // LastResponse as an ASCII/hex dump (FormatAsciiHex).
    virtual std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) = 0;
    // Brings the connection online; 0 when it is ready.
    virtual int32_t Initialize() = 0;
    // Whether the connection is open, without touching the wire.
    virtual bool Initialized() = 0;
    // The endpoint and settings as one text; the default member, and the key
    // of connections in collections and inside instrument keys.
    virtual std::string Key() = 0;
    // The reply the last Response returned.
    virtual std::string LastResponse() = 0;
    // Reads the reply that waits on the wire, by the transport's rule.
    virtual std::string Response() = 0;
};

// The ASCII/hex dump behind every GetAsciiHexResponse: rows of CharsPerRow
// characters (below 1: 10), each row the two-digit upper-case codes each
// followed by a blank, padding to 3*CharsPerRow+5 columns, the characters
// (controls below 32 as blanks), CR LF.
std::string FormatAsciiHex(const std::string& text, int32_t CharsPerRow);

}  // namespace communications
