/*
 * Plays a temperature chamber on an instrument bus. Bytes given to onWrite are cut into lines, and
 * take records each line, carries it out and queues the answer to a reading. No timer moves the
 * temperature: it is computed when asked for, as an exponential approach to the set point since
 * the last change. chMu_ guards this state, and chCv_ wakes callers waiting for commands.
 */
#include "sim/gpib/chamber_device.h"

#include "platform/system/clock.h"
#include "platform/runtime/cnumbers.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

// A settle time of zero or less becomes 1.0, because temperatureAt divides by it.
ChamberBusDevice::ChamberBusDevice(double temperature, double settleSeconds)
    : start_(temperature), setPoint_(temperature), settle_(settleSeconds > 0 ? settleSeconds : 1.0) {}

void ChamberBusDevice::setTimeSource(std::function<double()> seconds) {
    std::lock_guard<std::mutex> l(chMu_);
    seconds_ = std::move(seconds);
}

// Called with chMu_ held, so a time source must not call back into the locking accessors.
double ChamberBusDevice::now() const {
    if (seconds_) return seconds_();
    return sys::counterSeconds();
}

// The caller holds chMu_. From 20 towards 100 with settle_ 10, the value after 10 seconds is 100 -
// 80 * 0.368, about 70.6.
double ChamberBusDevice::temperatureAt(double t) const {
    const double dt = t > since_ ? t - since_ : 0.0;
    return setPoint_ + (start_ - setPoint_) * std::exp(-dt / settle_);
}

double ChamberBusDevice::temperature() const {
    std::lock_guard<std::mutex> l(chMu_);
    return temperatureAt(now());
}

double ChamberBusDevice::setPoint() const {
    std::lock_guard<std::mutex> l(chMu_);
    return setPoint_;
}

bool ChamberBusDevice::remote() const {
    std::lock_guard<std::mutex> l(chMu_);
    return remote_;
}

int ChamberBusDevice::mode() const {
    std::lock_guard<std::mutex> l(chMu_);
    return mode_;
}

std::vector<ChamberBusDevice::Command> ChamberBusDevice::commands() const {
    std::lock_guard<std::mutex> l(chMu_);
    return commands_;
}

std::vector<std::string> ChamberBusDevice::refused() const {
    std::lock_guard<std::mutex> l(chMu_);
    return refused_;
}

bool ChamberBusDevice::waitForCommands(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> l(chMu_);
    return chCv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return commands_.size() >= n; });
}

void ChamberBusDevice::setDtvReply(std::string text) {
    std::lock_guard<std::mutex> l(chMu_);
    dtvReply_ = std::move(text);
}

void ChamberBusDevice::onWrite(const std::string& bytes, bool) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> l(chMu_);
        // A line may come in pieces: LT waits in partial_ until S25 and a newline complete it.
        partial_ += bytes;
        std::size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            std::string line = partial_.substr(0, nl);
            partial_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    // take locks chMu_ itself, so the lines run only after the lock above is released.
    for (const auto& line : lines) take(line);
}

void ChamberBusDevice::take(const std::string& line) {
    bool dtv = false;
    bool cb = false;
    double reading = 0;
    std::string fixed;
    {
        std::lock_guard<std::mutex> l(chMu_);
        const double t = now();
        commands_.push_back({line, t});
        if (line == "CB") {
            cb = true;
        } else if (line == "DTV") {
            dtv = true;
            reading = temperatureAt(t);
            fixed = dtvReply_;
        } else if (line == "RM") {
            remote_ = true;
        } else if (line.rfind("LSM", 0) == 0 && line.size() == 4 && line[3] >= '0' && line[3] <= '9') {
            mode_ = line[3] - '0';
        } else if (line.rfind("LTS", 0) == 0) {
            const char* text = line.c_str() + 3;
            char* end = nullptr;
            const double v = rt::CStrtod(text, &end);
            // The number must fill the rest of the line: LTS alone, LTS25x and infinities are
            // refused and leave the ramp unchanged.
            if (end == text || *end != '\0' || !std::isfinite(v)) {
                refused_.push_back(line);
            } else {
                // Computed first, while since_ and setPoint_ still describe the old ramp, so the
                // new one starts without a jump.
                start_ = temperatureAt(t);
                since_ = t;
                setPoint_ = v;
            }
        } else {
            refused_.push_back(line);
        }
    }
    chCv_.notify_all();
    if (cb) clear();
    if (dtv && !fixed.empty()) {
        queueReply(fixed);
    } else if (dtv) {
        char buf[32];
        rt::CFormat(buf, sizeof buf, "%6.1f\r\n", reading);
        queueReply(buf);
    }
}

}  // namespace sim
