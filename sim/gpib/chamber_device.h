#pragma once
// A temperature chamber controller as a device on the simulated GPIB bus. It
// takes ASCII command lines ending in CR LF:
//   CB       clears its output buffer
//   DTV      queues its temperature, "%6.1f" and CR LF ("  25.4")
//   RM       remote mode
//   LSM0     set-point mode 0
//   LTS v    set point v (degrees); the chamber then settles toward it
// Its temperature follows the set point exponentially over time read from the
// system clock seam, so a driven clock moves it in a test.
#include "sim/gpib/gpib_sim.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class ChamberBusDevice : public GpibBusDevice {
public:
    struct Command {
        std::string text;  // without its line end
        double at;         // seconds of the time source when it came
    };

    // temperature: where the chamber starts and its first set point;
    // settleSeconds: time constant of the approach to a new set point.
    explicit ChamberBusDevice(double temperature = 25.4, double settleSeconds = 120.0);

    void onWrite(const std::string& bytes, bool eoi) override;

    // Seconds of the time source; by default the clock in force (sys::clock()).
    void setTimeSource(std::function<double()> seconds);
    // Where the chamber is now, and the set point it goes to.
    double temperature() const;
    double setPoint() const;
    bool remote() const;
    int mode() const;  // the last LSM, -1 before one
    // Command lines received, in order, and those it could not take.
    std::vector<Command> commands() const;
    std::vector<std::string> refused() const;
    bool waitForCommands(size_t n, int timeoutMs) const;
    // DTV answers this text instead of the reading (empty: the reading).
    void setDtvReply(std::string text);

private:
    void take(const std::string& line);
    double now() const;
    double temperatureAt(double t) const;

    mutable std::mutex chMu_;
    mutable std::condition_variable chCv_;
    std::string partial_;
    std::function<double()> seconds_;
    double start_;       // temperature when the set point last changed
    double setPoint_;
    double since_ = 0;   // when it changed
    double settle_;
    bool remote_ = false;
    int mode_ = -1;
    std::vector<Command> commands_;
    std::vector<std::string> refused_;
    std::string dtvReply_;
};

}  // namespace sim
