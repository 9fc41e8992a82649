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

// Type-library name _Connection: "Generic connection interface used for communications."
class Connection : public virtual automation::Object {
public:
    // 1 "Clears the input and output buffers and resets any communication states."
    virtual void Clear() = 0;
    // 2, 3 "Sends a command string over the connection." (get: the last command sent)
    virtual std::string Command() = 0;
    virtual void SetCommand(const std::string& value) = 0;
    // 4, 5
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // 6 "Returns the last successfully processed response in an ASCII/HEX dump format."
    virtual std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) = 0;
    // 7 "Initializes the connection and brings it online."
    virtual int32_t Initialize() = 0;
    // 8 "Returns True if the connection is active and online."
    virtual bool Initialized() = 0;
    // 9 "Returns a unique identity for this connection." The default member.
    virtual std::string Key() = 0;
    // 10 "Returns the last successfully received response over the connection."
    virtual std::string LastResponse() = 0;
    // 11 "Attempts to read the input buffer and returns any awaiting responses."
    virtual std::string Response() = 0;
};

// The ASCII/hex dump behind every GetAsciiHexResponse: rows of CharsPerRow
// characters (below 1: 10), each row the two-digit upper-case codes each
// followed by a blank, padding to 3*CharsPerRow+5 columns, the characters
// (controls below 32 as blanks), CR LF.
std::string FormatAsciiHex(const std::string& text, int32_t CharsPerRow);

}  // namespace communications
