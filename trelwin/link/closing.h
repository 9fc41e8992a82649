#pragma once
// What a procedure sends to the units at its end (the stop of a stream, the
// closing tilde sequence), sent also when it ends early: Stop, Exit, a window
// closed, a time-out, a unit that closed its connection, a command that was
// not sent. A unit that stays silent cannot hold that end: each reply wait of
// a closing ends once the unit's connection has sent nothing for a short
// bound, and a unit known silent (or still working on a long command) is sent
// its closing without its replies being waited for.
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

#include "trelwin/link/wait.h"

class QObject;

namespace trelwin {

// How long one command of a procedure's end may take, its reply included;
// how long a unit's connection may send nothing, while a reply is awaited,
// before a closing takes the unit as silent.
inline constexpr uint32_t kClosingCommandMs = 2000;

// Runs one command of a procedure's end: the Stop, end request and deadlines
// in force are held back (HoldWaitRequests), its waits end after
// kClosingCommandMs, and whatever ends it is reported and kept from the
// caller (an end request stays asked for). what names it in the time-out line.
void RunClosingCommand(const std::string& what, const std::function<void()>& command);

// The unit on slot is known silent: its connection has sent nothing for
// kClosingCommandMs while a reply was awaited of it (ConnectionSilentMs), in
// this closing or before it, and nothing since. Every closing consults it: a
// unit found silent once is not waited for again until it sends something.
bool KnownSilent(int16_t slot);

// One closing command to the unit on slot: send() sends it and await() takes
// its reply, in one RunClosingCommand, whose waits end also once the unit's
// connection has been silent for kClosingCommandMs (the silence before the
// command counted). A unit known silent (KnownSilent) gets send() alone, its
// reply then known for a late one should it come (RepliesNotAwaited). A
// unit still working on a command known to take long is waited for within
// the command's own bound (a stream's stop, a tilde command to its interface
// unit are answered meanwhile).
void RunClosingCommand(const std::string& what, int16_t slot, const std::function<void()>& send,
                       const std::function<void()>& await);

// Runs the closing work of a tool window left by its Exit, STOP or close box
// for the units on slot (a resynchronisation): held back from the Stop, end
// request and deadlines in force as a closing command is, and ended as a
// whole after ms (0: no bound of its own), the console then saying " <what>:
// the unit did not answer (unit 111)". Whatever ends it is reported and kept
// from the caller (an end request stays asked for). Nothing is done once the
// program is asked to end. False when the work did not run to its end.
bool RunClosingWork(const std::string& what, int16_t slot, uint32_t ms, const std::function<void()>& work);

// The resynchronisation of the units (ResyncAll) that closes a tool window,
// each unit's as closing work (RunClosingWork with what) whose reply waits
// end once its connection has been silent for kClosingCommandMs, or that
// long after the probe whatever comes (a unit answering "busy" to every
// probe: at twice that after the first); the console then says " <what>: the
// unit did not answer (unit 111)". A unit known silent or still working is
// sent its probe without its answer being waited for, said as the set-up
// says it (" <what>: the unit was not waited for: silent since "LA4 111 ;" at
// 07:01:02.345 (unit 111)"). Each connection is said once. False when a unit
// did not answer.
bool ClosingResyncAll(const std::string& what);

// The default scan set-up that closes a tool window (DefaultInitsAll), after
// the scanner discovery (ClearPIT, DiscoverAllScanners) when rediscover is
// set. Each reply wait ends once the unit's connection has been silent for
// kClosingCommandMs, so a unit that answers gets its whole set-up however
// many exchanges it takes; and, whatever the connection sends meanwhile,
// once kClosingCommandMs have passed since its command. A connection found
// so here is said once on the console (" <what>: the unit did not answer
// (unit 111)", or "the units on one connection ... (units 111, 115)"); one
// known silent before is said as such, with what it went silent on (" <what>:
// the unit was not waited for: silent since "OP5 111 5;" at 07:01:02.345
// (unit 111)"). Either way its units are passed over: not looked for scanners
// (they keep those they had, as does a unit found silent during its
// discovery), sent the rest of their set-up without waiting for replies. So
// are the units of a connection whose unit still works on a command known to
// take long (said as such), so that its late reply is drained, not taken for
// a set-up reply. A unit whose connection is gone is passed over. Held back
// from the Stop, end request and deadlines in force as closing work is;
// nothing is done once the program is asked to end. False when a unit was
// passed over.
bool ClosingSetUp(const std::string& what, bool rediscover);

// For a window's STOP, QUIT or EXIT that lets the running step finish while
// the unit answers: once stillRunning() holds while the step waits on a unit
// that has sent nothing for kClosingCommandMs of the program's clock, counted
// from the press at the earliest (UnitSilentMs: a unit that has gone silent),
// the wait is ended (RequestWindowStop) and the console says " <what>: the
// unit did not answer (unit 111)". A step that takes longer while the unit
// answers is not cut. A step whose unit is working on a command known to take
// long (UnitWorkingNow) is ended at once, the console saying " <what>: the
// step was ended while the unit was still working on it"; its late reply is
// drained before a next command. The unit named is the one the awaited
// command named, or, when it named none of them, every scanning unit behind
// the connection. Looked at from the event loop while context lives.
void EndWaitIfStillRunning(QObject* context, const std::string& what, std::function<bool()> stillRunning);


// One command of a procedure's end to the default unit (SendCmd) and its
// reply (GetResponse), as the RunClosingCommand of slot 1.
void ClosingDefaultUnitCommand(const std::string& text);
// The same to the unit of a device row (SendDeviceCmd, GetDeviceResponse); a
// row whose connection is gone is passed over.
void ClosingDeviceCommand(const std::string& text, int16_t row);

// Stops the data stream of the unit on slot: "AD0 ;" and the replies up to
// its own (code 100), what the stream still sends taken on the way. A stream
// that stalled says nothing of its unit: the replies are waited for within
// kClosingCommandMs, the silence before the stop not counted, unless a
// closing has already waited for the unit in vain and nothing has come from
// it since. A slot with no connection is passed over.
void StopUnitStream(int16_t slot);
// The same for the default unit (slot 1).
void StopDefaultUnitStream();

// Sends each tilde text in turn to every connected scanning unit, as
// SendTildeAll does; units whose connection is gone are passed over.
void ClosingTildeAll(std::initializer_list<const char*> texts);

}  // namespace trelwin
