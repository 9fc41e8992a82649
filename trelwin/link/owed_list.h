#pragma once
// What each unit connection owes: one model of its units' order
// (reply_order.h) per connection slot, kept up to date with what the
// connection did (a connection made anew owes nothing; a wait that ended
// made the replies owed then late), the command of each entry as the link
// sent it, and the console's words for what the model finds.
//
// Which unit a reply comes from: the unit of its connection that the command
// is for (unitcmd::UnitFor): the connection's own, whatever address word
// names it, unless the connection is shared and the word names another of
// its units, or the system processor (100).
//
// The first half is what the rest of the link calls; the second, in
// namespace owed, is shared by the owed replies' own files only.
#include "trelwin/link/reply_order.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

using Arrival = order::Arrival;

// A command goes out on the slot's connection (serial: its count there): its
// reply is owed after those owed before it. Unless keepWaiting (a procedure
// that sends several commands before it reads their replies), those owed
// before it that no wait ended on are nobody's to read any more (their
// replies, should they come, are theirs, dropped without a word). probe: the
// link's own question or stop, which no reader awaits.
void OweReply(int16_t slot, const std::string& text, bool framed, uint64_t serial, bool keepWaiting,
              bool probe = false);
// The waits for what the slot owes have ended without it (a bound, a
// time-out, a Stop, a closing that did not wait): whatever of it comes is
// late. A wait for the unit that ends early (slots.h) does the same.
void RepliesNotAwaited(int16_t slot);
// How many replies the slot owes (for tests and the console's reports).
int OwedReplyCount(int16_t slot);
// Before the stream start text goes out on the slot: the stops of the
// earlier streams of its unit that may still run or start (their wait ended
// before their end came), one per kind ("AD0 ;" for AD2, "OD0 ;" for OD1).
// A stream its reader left is its procedure's to stop: none for it.
std::vector<std::string> StopsBeforeStream(int16_t slot, const std::string& text);
// The packets that answered no command owed, counted since they were last
// said, are said in one line (at the next command, and when the flood ends).
void SayStrays(int16_t slot);
// The unit of the slot's connection a command is for, by the units' one rule.
int UnitOfCommand(int16_t slot, const std::string& text, bool framed);

namespace owed {

// The model of the slot's connection, up to date with what the connection
// did; nullptr for a slot out of range.
order::ReplyOrder* On(int16_t slot);
// The console is told what the model found.
void Say(int16_t slot, const std::vector<order::Said>& said);
// The console's words: a command by its text ("\"SD1 111 1 16 1\"", a tilde
// command by its code), with when it went ("... (sent at 10:01:02.345)");
// the unit (" (unit 111)"), the units of several commands (" (units 111, 115)").
std::string QuotedText(const order::Command& c);
std::string SentText(const order::Command& c);
std::string UnitText(int unit);
std::string UnitsOf(const std::vector<order::Command>& commands);
// The candidates of a doubt for the console: "X (sent at ...) or of the late Y (sent at ...)".
std::string EitherText(const std::vector<order::Command>& candidates);

}  // namespace owed
}  // namespace trelwin
