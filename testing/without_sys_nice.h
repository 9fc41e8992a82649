#pragma once
// For its scope the calling thread runs without CAP_SYS_NICE in its
// effective set, as a program on an ordinary user's account does: a thread
// it starts meanwhile inherits that, and the priority such a thread asks
// for (sys::PreferThisThread) is refused. The capability stays permitted,
// so the scope's end raises it again.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

class WithoutSysNice {
public:
    WithoutSysNice() {
        if (!Get(data_) || !(data_[0].effective & kBit)) return;
        __user_cap_data_struct less[2] = {data_[0], data_[1]};
        less[0].effective &= ~kBit;
        dropped_ = Set(less);
    }
    ~WithoutSysNice() {
        if (dropped_) Set(data_);
    }
    WithoutSysNice(const WithoutSysNice&) = delete;
    WithoutSysNice& operator=(const WithoutSysNice&) = delete;
    // The capability was in effect and is now dropped.
    bool Dropped() const { return dropped_; }
    // Whether the calling thread has it in effect.
    static bool InEffect() {
        __user_cap_data_struct d[2] = {};
        return Get(d) && (d[0].effective & kBit);
    }

private:
    static constexpr unsigned kBit = 1u << CAP_SYS_NICE;
    static bool Get(__user_cap_data_struct (&d)[2]) {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &h, d) == 0;
    }
    static bool Set(__user_cap_data_struct (&d)[2]) {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &h, d) == 0;
    }
    __user_cap_data_struct data_[2] = {};
    bool dropped_ = false;
};

}  // namespace testing_support
