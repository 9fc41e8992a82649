#pragma once
// The timer holder of the drivers that keep a line alive or poll on their
// own: an invisible holder with one periodic timer, tmrTick, that a driver
// takes as its own timer and handles the ticks of.
//
// A tick is delivered on the thread that owns the holder, through that
// thread's event loop (a Qt timer), so it runs between a driver's calls and
// never inside one. Time is the clock seam's: a test that drives the clock
// advances it and calls DeliverDueTicks() where the event loop would have
// fired, and gets exactly the ticks that are due by that clock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace devices {

class frmTimers;

// One periodic timer. Enabled and Interval (milliseconds) behave as a timer
// control's: a tick comes each Interval while Enabled; ticks missed while the
// thread was busy come as one. Tag is free text for the owner.
class TimerControl {
public:
    int32_t Interval() const { return interval_; }
    void SetInterval(int32_t ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    std::string Tag;
    // The owner's handler of a tick; empty: ticks do nothing.
    std::function<void()> OnTimer;

    ~TimerControl();

private:
    friend class frmTimers;
    TimerControl();
    void Arm();
    void Fire();
    bool DueByClock() const;
    struct Qt;
    std::unique_ptr<Qt> qt_;
    int32_t interval_ = 0;
    bool enabled_ = false;
    uint32_t armedAt_ = 0;
    bool firing_ = false;
};

class frmTimers {
public:
    frmTimers();
    ~frmTimers();
    frmTimers(const frmTimers&) = delete;
    frmTimers& operator=(const frmTimers&) = delete;

    TimerControl& tmrTick() { return *tick_; }

    // Delivers, on the calling thread, a tick to every enabled timer of that
    // thread whose interval has passed on the clock in force. Returns how
    // many ticked.
    static int DeliverDueTicks();

private:
    std::unique_ptr<TimerControl> tick_;
};

}  // namespace devices
