#pragma once
// What a procedure sends to the units at its end (the stop of a stream, the
// closing tilde sequence), sent also when it ends early: Stop, Exit, a window
// closed, a time-out, a unit that closed its connection, a command that was
// not sent. A unit that stays silent cannot hold that end: each command has a
// short bound of its own.
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

namespace trelwin {

// How long one command of a procedure's end may take, its reply included.
inline constexpr uint32_t kClosingCommandMs = 2000;

// Runs one command of a procedure's end: the Stop, end request and deadlines
// in force are held back (HoldWaitRequests), its waits end after
// kClosingCommandMs, and whatever ends it is reported and kept from the
// caller (an end request stays asked for). what names it in the time-out line.
void RunClosingCommand(const std::string& what, const std::function<void()>& command);

// Runs closing() when its scope is left by an exception (an early end); a
// normal end leaves it to the procedure's own closing.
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
