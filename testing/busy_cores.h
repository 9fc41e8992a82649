#pragma once
// A spinning thread per core while it lives, for tests that prove a
// behaviour holds on a machine with no processor time to spare. Such a test
// takes every processor (its CTest entry says so), so that it is not run
// beside tests of its own.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace testing_support {

class BusyCores {
public:
    BusyCores() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) ++spin;
                spins_ += spin;
            });
    }
    ~BusyCores() { stop(); }
    // Stops the threads; how often they went round, so that a test knows they ran.
    unsigned long stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        return spins_;
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> spins_{0};
    std::vector<std::thread> threads_;
};

}  // namespace testing_support
