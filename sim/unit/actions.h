#pragma once
// What a unit does on the wire in place of its normal reply (Action): the
// scripted replies, the faults and the test's own sends are lists of these.
#include <string>
#include <utility>

#include "sim/unit/packets.h"

namespace sim {

struct Action {
    // Drop: every client of the unit is closed and connects are refused for
    // ms milliseconds of real time (a unit that resets).
    // SendOrDrop: the data packets (codes 250, 251) that the host's socket
    // cannot take at once are dropped whole, as a unit's full send buffer
    // drops them; every other packet goes, after what is still held (the
    // unit never waits for its host).
    enum Kind { Send, Close, Pause, Drop, SendOrDrop } kind = Send;
    Bytes bytes;   // Send, SendOrDrop
    int ms = 0;    // Pause (keep it short: the simulator thread sleeps), Drop
    static Action send(Bytes b) { return {Send, std::move(b), 0}; }
    static Action sendOrDrop(Bytes b) { return {SendOrDrop, std::move(b), 0}; }
    static Action send(const std::string& s) { return {Send, Bytes(s.begin(), s.end()), 0}; }
    static Action close() { return {Close, {}, 0}; }
    static Action pause(int ms) { return {Pause, {}, ms}; }
    static Action drop(int ms) { return {Drop, {}, ms}; }
};

}  // namespace sim
