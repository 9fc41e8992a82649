#pragma once
// What the link knows of each connection's silence, for every closing to
// consult: since when something has been awaited from it (the first wait for
// a reply that has not come; a wait ended early leaves it owed) with nothing
// come, and whether its unit still works on a command known to take long
// before it answers (a wait within LongAcquisition: the command sent last on
// the connection). Anything that comes from the connection (a reply, a late
// reply drained, bytes waiting) ends the first; the second ends only when
// that command's reply comes (read, or drained before a command), when the
// connection goes, or when the command's time has passed: not with a "busy"
// answer to a readiness probe, an answer to a stop or a tilde command, or
// another unit's reply on the same connection. Also the commands sent on each
// connection (their count, the last one and when), which the owed replies
// number theirs by.
#include <cstdint>
#include <string>
#include <vector>

namespace trelwin {

// A command goes out on the slot's connection: the silence's bookkeeping
// (the command last sent, and when). Returns its count on the connection.
uint64_t CommandGoesOut(int16_t slot, const std::string& text);
// Something is awaited from the slot's connection from now on, unless it was
// already; within a LongAcquisition its unit works that long on the command
// last sent before it answers, and owes that command's reply.
void Awaiting(int16_t slot, uint32_t now);
// What a wait awaited came from the slot's connection: nothing is awaited of
// it any more.
void HeardFrom(int16_t slot);
// A wait for the slot's unit ended before what it waited for came (a bound, a
// time-out, a Stop): the replies of the commands sent until then may come late.
void AWaitEndedEarly(int16_t slot);
// The count of commands sent on the slot's connection when a wait for its
// unit last ended before what it waited for came.
uint64_t SentWhenAWaitLastEnded(int16_t slot);

// How long the connection has sent nothing while something was awaited of
// it, not counting the time its unit was known to be working; 0 when nothing
// is awaited or bytes wait on it.
uint32_t ConnectionSilentMs(int16_t slot);
// The unit on the connection still works on a command known to take long:
// its reply has not come, and the command's time has not passed.
bool UnitStillWorking(int16_t slot);
// The unit on the slot works on the command of that serial (its count on the
// connection), known to take long before it answers.
bool WorkingOn(int16_t slot, uint64_t serial);
// The reply of the command of that serial came (or was dropped late): a unit
// at work on it is at work no more.
void OwedReplyCame(int16_t slot, uint64_t serial);
// What is left of the time of the long command whose reply the slot owes.
uint32_t WorkLeftMs(int16_t slot);
// How long ago the last command went out on the slot, counted from from at
// the earliest.
uint32_t SinceCommandMs(int16_t slot, uint32_t from);
// Since what the connection has been silent, for the console: the command it
// was awaited after and the time of day to the millisecond at which the wait
// for it began ("\"OP5 111 5;\" at 07:01:02.345"); empty when nothing is
// awaited of it.
std::string SilentSince(int16_t slot);
// The time of day ms milliseconds ago, to the millisecond ("07:01:02.345").
std::string TimeOfDayAgo(uint32_t ms);
// The unit address the command awaited on the slot names: the long command
// its unit still works on, else the command sent last (empty when it names
// none).
std::string AwaitedUnit(int16_t slot);

// A device type of a scanning unit: OSTREL, 5206, Pelliom or GWN.
bool ScanningUnit(int16_t type);
// The addresses of the scanning units behind the slot's connection.
std::vector<std::string> UnitsOn(int16_t slot);
// The unit a wait on the slot is for: the one the awaited command named when
// it is behind the connection, else all of them.
std::vector<std::string> AwaitedUnits(int16_t slot);
// Units for the console: " (unit 111)" or " (units 111, 115)"; empty for none.
std::string UnitsText(const std::vector<std::string>& units);

}  // namespace trelwin
