#pragma once
// The ways the units behind one connection may have produced one thing
// more that came, from one way they stood: which owed command it answers,
// and how they stand after it. The units' order (reply_order.h says it)
// decides which ways there are; only what the thing needs happens on the
// way (a command dropped only to let a later one answer), so that the ways
// stay few.
#include "trelwin/link/reply_forms.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace trelwin::order {

// The most commands one connection is taken to owe at once.
inline constexpr std::size_t kMostOwed = 64;

// Where an owed command stands in one way: waiting in its unit's queue (or
// taken last and left waiting), a stream that runs, answered, never to be
// answered, or answered in some ways and never in others (ways merged).
enum St : uint8_t { Pending, Running, Done, Lost, Over };
inline bool Finished(uint8_t s) { return s >= Done; }

// One way the units stand: each owed command's place, and how many of them
// (in the order they went out) the units have taken.
struct Core {
    std::array<uint8_t, kMostOwed> st{};
    uint8_t received = 0;
};

// The ways from core in which what came is (part of) an owed command's
// reply: that command's index, and how the units stand after it. loose (where
// no other way is): an awaited command whose code is not relied on may take
// anything, and a unit may answer its readiness probe "busy" with nothing
// queued (busy on its own work, as reading its coefficients after a start).
struct Way {
    Core core;
    std::size_t owner;
};
void WaysOneMore(const std::deque<Command>& owed, const Arrival& x, bool loose, const Core& from,
                 std::vector<Way>& out);

}  // namespace trelwin::order
