#pragma once
// A thread whose work is to be on time (one that notes when data came, a
// simulated unit's sender, which on real hardware has a processor of its
// own) asks to be scheduled before the machine's other work. Only where the
// system lets it (root, CAP_SYS_NICE): elsewhere it runs as before.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sys {

inline void PreferThisThread() {
    // On Linux a thread's nice value is its own: PRIO_PROCESS with its id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, -10);
}

}  // namespace sys
