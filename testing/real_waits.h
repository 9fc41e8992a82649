#pragma once
// The waits in real time that the calling thread sits out, seen at the C
// library: every sleep (nanosleep, clock_nanosleep, usleep, sleep), and every
// wait on descriptors (poll, ppoll, select, epoll_wait) that ended because its
// time was up. A wait that ended because a descriptor turned ready (a reply
// came) is no such wait.
//
// A test that runs protocol time on a driven clock proves with it that the
// pauses went on the driven clock alone, without asking how long anything
// took: what is counted is calls, whatever the load on the machine. A sleep
// is never more than a pause. A wait for a reply may run out a slice of its
// time now and then on a loaded machine, the reply coming after; a pause
// taken as such a wait runs out at every pause. Link testing's real_waits
// library.
#include <cstdint>
#include <string>

namespace testsupport {

class RealWaits {
public:
    // Counts on the calling thread from now until destruction.
    RealWaits();
    ~RealWaits();
    RealWaits(const RealWaits&) = delete;
    RealWaits& operator=(const RealWaits&) = delete;

    // The sleeps so far, and the waits on descriptors that ran out.
    int sleeps() const;
    int timeOuts() const;
    // For a failure's message: how many, how long they asked for, the first.
    std::string what() const;
};

}  // namespace testsupport
