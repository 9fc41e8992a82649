#pragma once
// Child processes that spin until they go, as other programs that keep a
// PC's cores busy: unlike threads of the process under test, the scheduler
// weighs them as other work.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <vector>

namespace testing_support {

class BusyProcesses {
public:
    // One a core (at least two) unless told how many.
    explicit BusyProcesses(int n = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()))) {
        // A child must not write out what the parent had buffered.
        std::fflush(nullptr);
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    std::size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

}  // namespace testing_support
