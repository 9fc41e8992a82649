#pragma once
// The replies each unit connection owes, in the order its units owe them:
// one entry per command sent, made when it goes out, holding all a reply's
// owner needs to be known by (its form, the code its reply carries, its unit,
// how the unit answers it), and what may answer each entry. The one decision
// of whose a coming is sits above this (owed_replies.h); so do the drain and
// the forms of what comes next (owed_drain.h).
//
// Which unit a reply comes from: the unit of its connection that the command
// is for (unitcmd::UnitFor): the connection's own, whatever address word
// names it, unless the word names another unit sharing the connection.
//
// The first half is what the rest of the link calls; the second, in
// namespace owed, is shared by the owed replies' own files only.
#include "common/unit_commands.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace trelwin {

// A command goes out on the slot's connection (serial: its count there): its
// reply is owed after those owed before it. Unless keepWaiting (a procedure
// that sends several commands before it reads their replies), those owed
// before it that no wait ended on are forgotten (nothing reads them now; what
// of them waits was drained before the command as stale). probe: the link's
// own question or stop, which no reader awaits.
void OweReply(int16_t slot, const std::string& text, bool framed, uint64_t serial, bool keepWaiting,
              bool probe = false);
// The waits for what the slot owes have ended without it (a bound, a
// time-out, a Stop, a closing that did not wait): whatever of it comes is
// late. A wait for the unit that ends early (slots.h) does the same.
void RepliesNotAwaited(int16_t slot);
// How many replies the slot owes (for tests and the console's reports).
int OwedReplyCount(int16_t slot);
// Before the stream start text goes out on the slot: the stops of the
// earlier streams of its unit that may still run (their wait ended before
// their end came), one per kind ("AD0 ;" for AD2, "OD0 ;" for OD1). A stream
// its reader left is its procedure's to stop: none for it.
std::vector<std::string> StopsBeforeStream(int16_t slot, const std::string& text);
// The packets that answered no command owed, counted since they were last
// said, are said in one line (at the next command, and when the flood ends).
void SayStrays(int16_t slot);

// What has come from the slot, read in the form the list says: a packet in
// PacketBuffer (replies.h), or an unframed reply (a tilde reply, a q
// command's four bytes) of these characters.
struct Arrival {
    bool unframed = false;
    const uint8_t* bytes = nullptr;
    int length = 0;
};

namespace owed {

// What a reply looks like on the wire.
enum class Form {
    Packet,  // one framed packet
    Stream,  // a stream's data packets, then its own end reply (AD2, OD1)
    Tilde,   // "A" or "N" and, after "N" (and after "A" where the command's answer has them), two more
    Four,    // four bytes, whatever they are (the q commands)
};

// How a unit answers a command: in order behind its other commands (Queued),
// at once even while it works on one of them (a tilde or q text, a stop, the
// readiness probe), or alongside the commands that follow (a stream).
enum class Lane { Queued, AtOnce, Stream };

struct Entry {
    Form form = Form::Packet;
    Lane lane = Lane::Queued;
    uint8_t status = 0;        // the code its reply carries (Packet; the end code of a Stream); 0: any
    uint8_t code = 0;          // its command's code, relied on or not (a refusal names it)
    bool readiness = false;    // LA4: its answer the readiness table gives ("busy" in any of its forms)
    bool threeAfterA = false;  // a tilde reply "A" brings two more characters
    bool late = false;         // no wait stands for it any more
    bool probe = false;        // the link's own command; no reader awaits it
    bool left = false;         // a stream its reader took what it wanted of and left
    const unitcmd::StreamKind* stream = nullptr;  // the stream it starts (Form::Stream)
    const unitcmd::StreamKind* stops = nullptr;   // the stream it stops (AD0, OD0)
    uint64_t serial = 0;       // the command's count on its connection
    uint32_t sentAt = 0;       // when it went (the tick count)
    int unit = 0;              // the unit its reply comes from
    std::string name;          // how the console names it: its first word (a tilde command's code)
    std::string text;          // the command as sent, blanks squeezed: two alike are the same command
    int before = 0;            // stream packets (or stray data) dropped ahead of it
};

// A reply that may be a late command's (candidate) or the awaited one's,
// kept until what comes after it tells.
struct Held {
    bool unframed = false;
    std::vector<uint8_t> bytes;
    uint64_t candidate = 0;
    uint64_t awaited = 0;
    int unit = 0;
    bool said = false;        // the console was told the link asked (or could not)
    bool busySaid = false;    // ... that the unit answers "busy"
    bool askAgain = false;    // the probe was answered "busy"
    int readyAnswers = 0;     // readiness answers come since it was held (LA4s owed inside the doubt)
    bool reasked = false;     // the awaited LA4 was asked again by the link
};

// What a held reply that proved the awaited one's hands the reader.
struct Released {
    bool unframed = false;
    std::vector<uint8_t> bytes;
};

// The slot is valid, and its list up to date with what its connection did
// (a connection made anew owes nothing; a wait that ended made the replies
// owed then late).
bool Ready(int16_t slot);
std::deque<Entry>& List(int16_t slot);
std::deque<Held>& Holds(int16_t slot);
std::deque<Released>& ReleasedTo(int16_t slot);

bool IsUnframed(const Entry& e);
uint8_t StatusOf(const Arrival& a);
uint8_t TypeOf(const Arrival& a);
bool DataPacket(uint8_t status);
// A "busy" answer in any form the readiness table gives: packet type 128
// whatever its first byte (but a refusal naming a relied-on code, which is
// that command's), and a first byte of 128, the error marker.
bool BusyForm(const Arrival& a);
// An answer a unit gives at once, even while it works on an earlier command
// (a tilde or q reply, a stop's, "busy"): no evidence of the order of the
// commands queued before it.
bool AnsweredAtOnce(const Arrival& a);
// What comes can be the entry's reply (or part of it), by its code and form.
bool Fits(const Entry& e, const Arrival& a);
// An awaited command whose reply carries no relied-on code takes whatever
// comes that nothing else takes.
bool FitsLoosely(const Entry& e, const Arrival& a);
// The coming ends the entry (a stream's end; any reply of the others).
bool Ends(const Entry& e, const Arrival& a);
// Two commands whose replies are as good as each other's: the same command
// (as the unit reads it) to the same unit.
bool Equivalent(const Entry& a, const Entry& b);
std::size_t IndexOfSerial(int16_t slot, uint64_t serial);

// The console's words for an entry's reply ("status 11", "a tilde reply"),
// for what came ("status 11", "\"A\""), and for the entry itself: its
// command as sent and when it went ("\"SD1 111 1 16 1\" (sent at
// 10:01:02.345)").
std::string WhatText(const Entry& e);
std::string CameText(const Arrival& a);
std::string SentText(const Entry& e);
// The late reply of e came and is dropped; the reply of e will not come.
void SayDropped(int16_t slot, const Entry& e, const std::string& what);
void SayLost(int16_t slot, const Entry& e, const std::string& why);
// A coming that answers no command owed: counted, said with the others at
// the next SayStrays.
void CountStray(int16_t slot, const Arrival& a);

// The reply of list[i] came (or will not): it is owed no more.
void Erase(int16_t slot, std::size_t i);
// A command goes out without the replies owed before it being read in
// order: those no wait ended on are forgotten, but for a stream, which is
// late, left by its reader.
void ForgetUnawaited(int16_t slot);

}  // namespace owed
}  // namespace trelwin
