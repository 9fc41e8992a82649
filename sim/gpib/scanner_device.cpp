/*
 * Joins written pieces into commands and turns each complete one into reply packets, taken from
 * the responder if it gives any and from BuiltInReply otherwise. Packets go out through answer(),
 * either directly in onWrite or later from a thread when a delay or hold is set. cmdMu_ guards the
 * command log, settings and packet count, and cmdCv_ wakes both late replies and waitForCommands.
 * serialPoll then raises the service request again while queued packets remain unannounced.
 */
#include "sim/gpib/scanner_device.h"
#include "platform/runtime/cnumbers.h"

#include <chrono>
#include <cstdlib>

namespace sim {

namespace {

std::string FirstWord(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_first_of(" \t;\r", b);
    return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

ScannerBusDevice::ScannerBusDevice(std::string firmware) : firmware_(std::move(firmware)) {}

// The lock is released before joining because each late thread needs cmdMu_ to wake and see
// stopping_.
ScannerBusDevice::~ScannerBusDevice() {
    {
        std::lock_guard<std::mutex> lk(cmdMu_);
        stopping_ = true;
    }
    cmdCv_.notify_all();
    for (auto& t : late_) t.join();
}

std::vector<Bytes> ScannerBusDevice::BuiltInReply(const std::string& command, const std::string& firmware) {
    const std::string word = FirstWord(command);
    if (word == "LA4") return {MakeFloatTextReply(rt::CStrtof(firmware.c_str(), nullptr), "Ready", kStatusReady)};
    return {MakeTextReply(kTypeComplete, 0, word)};
}

void ScannerBusDevice::onWrite(const std::string& bytes, bool) {
    std::string command;
    Responder responder;
    bool silent = false;
    bool held = false;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lk(cmdMu_);
        partial_ += bytes;
        if (partial_.find_first_of(";\r") == std::string::npos) return;
        // The swap also empties partial_ for the next command.
        command.swap(partial_);
        commands_.push_back(command);
        // Settings are copied so that the responder runs without the lock and may itself call the
        // setters.
        responder = responder_;
        silent = silent_;
        held = held_;
        delay = delayMs_;
    }
    cmdCv_.notify_all();
    if (silent) return;
    // nullopt falls back to the built-in reply, while an empty vector means no packets and no
    // service request.
    std::optional<std::vector<Bytes>> packets;
    if (responder) packets = responder(command);
    if (!packets) packets = BuiltInReply(command, firmware_);
    if (delay <= 0 && !held) return answer(std::move(*packets));
    std::lock_guard<std::mutex> lk(cmdMu_);
    late_.emplace_back([this, delay, p = std::move(*packets)]() mutable {
        std::unique_lock<std::mutex> wait(cmdMu_);
        cmdCv_.wait(wait, [this] { return !held_ || stopping_; });
        if (stopping_) return;
        // Only stopping_ cuts the delay short; a notification for another command does not.
        if (cmdCv_.wait_for(wait, std::chrono::milliseconds(delay), [this] { return stopping_; })) return;
        // answer() locks cmdMu_ itself, so keeping it here would deadlock.
        wait.unlock();
        answer(std::move(p));
    });
}

void ScannerBusDevice::answer(std::vector<Bytes> packets) {
    for (const Bytes& p : packets) {
        queueReply(std::string(p.begin(), p.end()), true);
        std::lock_guard<std::mutex> lk(cmdMu_);
        ++unannounced_;
    }
    if (!packets.empty()) requestService();
}

void ScannerBusDevice::clear() {
    GpibBusDevice::clear();
    setStatusByte(0);
    std::lock_guard<std::mutex> lk(cmdMu_);
    unannounced_ = 0;
    partial_.clear();
}

uint8_t ScannerBusDevice::serialPoll() {
    const uint8_t stb = GpibBusDevice::serialPoll();
    // 0x40 is the RQS bit. With two packets queued, the first poll lowers the count to 1 and
    // requests service again; the second reaches 0 and does not.
    if (stb & 0x40) {
        bool more = false;
        {
            std::lock_guard<std::mutex> lk(cmdMu_);
            if (unannounced_ > 0) --unannounced_;
            more = unannounced_ > 0;
        }
        if (more) requestService();
    }
    return stb;
}

void ScannerBusDevice::setResponder(Responder r) {
    std::lock_guard<std::mutex> lk(cmdMu_);
    responder_ = std::move(r);
}

void ScannerBusDevice::setSilent(bool silent) {
    std::lock_guard<std::mutex> lk(cmdMu_);
    silent_ = silent;
}

void ScannerBusDevice::setReplyDelayMs(int ms) {
    std::lock_guard<std::mutex> lk(cmdMu_);
    delayMs_ = ms;
}

void ScannerBusDevice::setHeld(bool held) {
    {
        std::lock_guard<std::mutex> lk(cmdMu_);
        held_ = held;
    }
    cmdCv_.notify_all();
}

std::vector<std::string> ScannerBusDevice::commands() const {
    std::lock_guard<std::mutex> lk(cmdMu_);
    return commands_;
}

bool ScannerBusDevice::waitForCommands(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(cmdMu_);
    return cmdCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return commands_.size() >= n; });
}

}  // namespace sim
