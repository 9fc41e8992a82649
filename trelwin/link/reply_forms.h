#pragma once
// A command as the link owes it, and what may answer it: the forms replies
// take on the wire (a packet of its command's code, a stream's packets and
// end, a tilde reply, a q command's four bytes) and which of them each
// command may be answered by. The units' own table (common/unit_commands.h)
// gives the codes; nothing here knows of order.
#include "common/unit_commands.h"

#include <cstdint>
#include <span>
#include <string>

namespace trelwin::order {

// What a reply looks like on the wire.
enum class Form : uint8_t {
    Packet,  // one framed packet
    Stream,  // data packets, then the start's own end reply (AD2, OD1)
    Tilde,   // "A" or "N" and, after "N" (and after "A" where the command's answer has them), two more
    Four,    // four bytes, whatever they are (the q commands)
};

// What the link knows of a command as it goes out.
struct Command {
    uint64_t serial = 0;       // its count on the connection
    int unit = 0;              // the unit that answers it
    std::string text;          // as sent, blanks squeezed
    std::string name;          // how the console names its kind: first word (a tilde command's code)
    Form form = Form::Packet;
    bool atOnce = false;       // answered the moment the unit takes it
    uint8_t status = 0;        // the code its reply carries (the end code of a stream); 0: any
    uint8_t code = 0;          // its command's code, relied on or not (a refusal names it)
    bool readiness = false;    // LA4
    bool threeAfterA = false;  // a tilde reply "A" brings two more characters
    const unitcmd::StreamKind* stream = nullptr;  // the stream it starts
    const unitcmd::StreamKind* stops = nullptr;   // the stream it stops
    bool probe = false;        // the link's own question or stop: no reader awaits it
    bool late = false;         // no wait stands for it any more
    bool unread = false;       // nothing read or will read it (a command sent and left)
    uint32_t sentAt = 0;       // the caller's tick count when it went
    int before = 0;            // stream packets dropped ahead of its end, for the line
};

// The command as the link owes it when it goes out (serial, sentAt, probe
// and late are the sender's to set): text as sent, framed or not (a tilde,
// w or q text), the units behind the connection (its own first).
Command MakeCommand(const std::string& text, bool framed, std::span<const int> units);

// What came: a packet, or an unframed reply of these characters.
struct Arrival {
    bool unframed = false;
    const uint8_t* bytes = nullptr;
    int length = 0;
};

uint8_t StatusOf(const Arrival& a);
uint8_t TypeOf(const Arrival& a);
bool IsUnframed(const Command& c);
bool DataPacket(uint8_t status);
// "Busy" in any form the readiness table gives: packet type 128 (but a
// refusal naming a relied-on code), and the error marker, a first byte of 128.
bool BusyForm(const Arrival& a);
// A readiness answer "ready": status 154, not of the busy form.
bool ReadyForm(const Arrival& a);
// What comes can be (part of) the command's reply, by its code and form.
bool Fits(const Command& c, const Arrival& a);
// A command awaited whose reply carries no relied-on code takes whatever
// comes that nothing else takes.
bool FitsLoosely(const Command& c, const Arrival& a);
// The coming ends the command's reply (a stream's end; any reply of the others).
bool Ends(const Command& c, const Arrival& a);

}  // namespace trelwin::order
