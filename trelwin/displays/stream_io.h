#pragma once
// What the streaming loops of the displays share: the sender of stream
// commands, the wait on the units' sockets, the display timer and the
// interval clock on the clock seam, and the diagnostic text files.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "trelwin/link/wait.h"

namespace trelwin {

// Sends a stream command (AD2, AD0) framed on the slot's connection without
// reading off what waits there first: while a unit streams, what waits is
// its data, which the loop reads. Anything the TCP route does not carry, and
// a slot that is not connected, goes through SendSocketCmd (its message and
// its end of the running function); a slot outside the link's table is
// reported on the console and skipped.
void SendStreamCmd(const std::string& text, int16_t slot);

// The connected slots among these (each once, 1 to 6).
std::vector<int16_t> ConnectedSlots(const std::vector<int16_t>& slotList);

// Sleeps until one of the slots has data, an event of the window arrives, or
// ms milliseconds pass (at most a second); on a driven clock it lets the
// events run and moves the clock on by paceMs. Costs no CPU while nothing
// comes: callers pass the time to the next thing they look at. Throws as every
// wait of the link does (end request, Stop) via CheckWaitRequests.
void WaitForSlots(const std::vector<int16_t>& slotList, uint32_t ms, uint32_t paceMs = 2);
// The same on one socket of any kind (the UDP display's).
void WaitForSocket(int socket, uint32_t ms, uint32_t paceMs = 2);

// Milliseconds of the clock left of bound counted from the tick start (0 once passed).
uint32_t MsLeft(uint32_t start, uint32_t bound);

// Seconds of the performance counter of the clock in force: intervals are
// measured on it, never on the time of day (which restarts at midnight).
double MonotonicSeconds();

// A periodic tick on the clock seam, read by the loop that owns it.
class ClockTimer {
public:
    void Start(uint32_t intervalMs);
    void Stop() { enabled_ = false; }
    bool Enabled() const { return enabled_; }
    // True once for each interval that has passed since the last tick.
    bool Due();
    // Milliseconds of the clock before Due() holds again (UINT32_MAX when stopped).
    uint32_t MsToDue() const;

private:
    bool enabled_ = false;
    uint32_t interval_ = 0;
    uint32_t last_ = 0;
};

// A diagnostic text file (CR LF lines) that may fail to open: the display
// then goes on without it.
class TraceFile {
public:
    TraceFile() = default;
    ~TraceFile() { Close(); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    // Opens name in the trace folder (created when missing); false when it cannot.
    bool Open(const std::string& name, bool append);
    void Line(const std::string& text);
    void Close();
    bool IsOpen() const { return f_ != nullptr; }

private:
    std::FILE* f_ = nullptr;
};

// The unit address of a data packet in PacketBuffer (bytes 8 to 10 as digits).
int PacketUnitAddress();

}  // namespace trelwin

