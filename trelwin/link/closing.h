#pragma once
// What a procedure sends to the units at its end (the stop of a stream, the
// closing tilde sequence), sent also when it ends early: Stop, Exit, a window
// closed, a time-out, a unit that closed its connection, a command that was
// not sent. A unit that stays silent cannot hold that end: the commands to one
// unit share a short bound, and a unit that has not answered one of them is
// sent the rest without waiting.
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

class QObject;

namespace trelwin {

// How long one command of a procedure's end may take, its reply included;
// within a ClosingScope, how long the waits for one unit's replies take in all.
inline constexpr uint32_t kClosingCommandMs = 2000;

// Runs one command of a procedure's end: the Stop, end request and deadlines
// in force are held back (HoldWaitRequests), its waits end after
// kClosingCommandMs, and whatever ends it is reported and kept from the
// caller (an end request stays asked for). what names it in the time-out line.
void RunClosingCommand(const std::string& what, const std::function<void()>& command);

// For its scope, the closing commands to the units (the form of
// RunClosingCommand that names a slot) share their bounds: the waits for the
// replies of the unit on one slot take kClosingCommandMs in all, and once
// that unit has not answered one of them, it is sent the rest without
// waiting. So a procedure's whole closing takes at most about
// kClosingCommandMs per unit. A scope opened within another one joins it;
// OnEarlyEnd runs its closing within one, so that a procedure with several
// closings (a stream's stop, then a tilde sequence) that opens one around
// them has them share it.
class ClosingScope {
public:
    ClosingScope();
    ~ClosingScope();
    ClosingScope(const ClosingScope&) = delete;
    ClosingScope& operator=(const ClosingScope&) = delete;

    // What the scope in force has left for the unit on slot (0 once it has
    // not answered), and what a wait for it took or how it ended.
    static uint32_t LeftMs(int16_t slot);
    static void Spent(int16_t slot, uint32_t ms, bool answered);
    // The same for the unit of a device row, for the closing work that names
    // the unit rather than its connection (several units may share one).
    static uint32_t UnitLeftMs(int16_t row);
    static void UnitSpent(int16_t row, uint32_t ms, bool answered);

private:
    struct Units {
        std::map<int, uint32_t> spentMs;
        std::set<int> silent;
    };
    static uint32_t LeftOf(int key);
    static void SpentOn(int key, uint32_t ms, bool answered);
    Units own_;
};

// One closing command to the unit on slot: send() sends it and await() takes
// its reply, in one RunClosingCommand bounded by what the ClosingScope in force
// (or one of its own) has left for that unit. A unit that has not answered an
// earlier one of the scope gets send() alone.
void RunClosingCommand(const std::string& what, int16_t slot, const std::function<void()>& send,
                       const std::function<void()>& await);

// Runs the closing work of a tool window left by its Exit, STOP or close box
// (a resynchronisation of the units, the default scan set-up): held back from
// the Stop, end request and deadlines in force as a closing command is, and
// ended as a whole after ms, the console then saying " <what>: the unit did
// not answer". Whatever ends it is reported and kept from the caller (an end
// request stays asked for). Nothing is done once the program is asked to end.
// False when the work did not run to its end.
bool RunClosingWork(const std::string& what, uint32_t ms, const std::function<void()>& work);

// The resynchronisation of the units (ResyncAll) that closes a tool window,
// each unit's as closing work of kClosingCommandMs (RunClosingWork with what),
// or, within a ClosingScope, of what the scope has left for the unit of each
// row. False when a unit did not answer.
bool ClosingResyncAll(const std::string& what);

// The default scan set-up that closes a tool window (DefaultInitsAll), after
// the scanner discovery (ClearPIT, DiscoverAllScanners) when rediscover is
// set, within a ClosingScope (its own, or the one in force), bounded per
// unit as the other closings are: the waits for one unit's replies take
// kClosingCommandMs in all, so that every unit gets its whole set-up however
// many units there are; a unit that has not answered (in this scope or
// before it in the one in force) is said once on the console (" <what>: the
// unit did not answer", naming it), is not looked for scanners again, and
// is sent the rest of its set-up without waiting for replies. A unit whose
// connection is gone is passed over. Held back from the Stop, end request
// and deadlines in force as closing work is; nothing is done once the
// program is asked to end. False when a unit did not answer.
bool ClosingSetUp(const std::string& what, bool rediscover);

// For a window's STOP, QUIT or EXIT that lets the running step finish while
// the unit answers: once stillRunning() holds while the step waits on a unit
// that has sent nothing for kClosingCommandMs of the program's clock, counted
// from the press at the earliest (UnitSilentMs: a unit that has gone silent),
// the wait is ended (RequestWindowStop) and the console says " <what>: the
// unit did not answer". A step that takes longer while the unit answers is
// not cut. Looked at from the event loop while context lives.
void EndWaitIfStillRunning(QObject* context, const std::string& what, std::function<bool()> stillRunning);

// Runs closing() when its scope is left by an exception (an early end), within
// a ClosingScope; a normal end leaves it to the procedure's own closing.
class OnEarlyEnd {
public:
    explicit OnEarlyEnd(std::function<void()> closing);
    ~OnEarlyEnd();
    OnEarlyEnd(const OnEarlyEnd&) = delete;
    OnEarlyEnd& operator=(const OnEarlyEnd&) = delete;

private:
    std::function<void()> closing_;
    int exceptions_;
};

// One command of a procedure's end to the default unit (SendCmd) and its
// reply (GetResponse), as the RunClosingCommand of slot 1.
void ClosingDefaultUnitCommand(const std::string& text);
// The same to the unit of a device row (SendDeviceCmd, GetDeviceResponse); a
// row whose connection is gone is passed over.
void ClosingDeviceCommand(const std::string& text, int16_t row);

// Stops the data stream of the unit on slot: "AD0 ;" and the replies up to
// its own (code 100), what the stream still sends taken on the way. A slot
// with no connection is passed over.
void StopUnitStream(int16_t slot);
// The same for the default unit (slot 1).
void StopDefaultUnitStream();

// Sends each tilde text in turn to every connected scanning unit, as
// SendTildeAll does; units whose connection is gone are passed over.
void ClosingTildeAll(std::initializer_list<const char*> texts);

}  // namespace trelwin
