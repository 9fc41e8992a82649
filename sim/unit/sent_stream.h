#pragma once
// The record of a stream a unit sent (SentStream): when its frames left
// against their schedule. The simulator's stream sender fills it.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One acquisition a unit streamed (an AD2, an endless one's blocks all in
// it, or a stream startStream began) as its sender kept to its schedule.
// Times are seconds of the pacing clock (UnitSimulator::setClock).
struct SentStream {
    std::string command;  // the command the unit answered with it; empty for startStream's
    // The frames a second its scan definition set (0: not known, a
    // startStream's).
    double pace = 0;
    // When each data frame (code 250) left, in order, as an interval: the
    // clock read just before the batch it went in was handed to the socket
    // (frameSendBegun) and just after (frameSent); a sender held up between
    // the two widens it (a dropping unit's dropped ones included). Each
    // frame's time in the stream's schedule beside them (frameDue). Only the
    // first ones when the simulator keeps no more
    // (UnitSimulator::kFramesKept); frames counts them all.
    std::vector<double> frameSendBegun;
    std::vector<double> frameSent;
    std::vector<double> frameDue;
    int64_t frames = 0;
    // The most a data frame's send began after its time in the stream's
    // schedule (a thread woken late sends what is due at once), and that
    // frame (from 1); 0 and 0 when none was late. A delay the schedule
    // itself holds (a unit's stall, a slow delivery: FrameReadings) is not
    // lateness.
    double mostBehind = 0;
    int64_t mostBehindFrame = 0;
    bool running = false;  // not ended yet
};

}  // namespace sim
