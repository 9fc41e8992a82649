/*
 * Turns the bytes written to a meter into calls on its model's execute() and illegalCommand(),
 * then queues the text that talkLocked() returns. The panel and fault setters change the same
 * state under m_, so a test and the bus see one set of values. The reply is built under m_ and
 * queued after the lock is released.
 */
#include "sim/instruments/letter_meter.h"

#include <cctype>

namespace sim {

void LetterMeterSim::onWrite(const std::string& bytes, bool /*eoi*/) {
    std::string out;
    bool executed = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        std::string text;
        for (char c : bytes)
            if (c != '\r' && c != '\n') text += c;
        log_.push_back(text);
        pending_ += text;
        // Execute every complete string (up to each "X"); keep the rest.
        size_t x;
        // With "F1R2XU0XF" the first string runs F1 and R2, the second runs U0 and alone decides
        // the reply, and the last F waits in pending_ for a later write.
        Talk talk = Talk::Reading;
        while ((x = pending_.find('X')) != std::string::npos) {
            const std::string cmds = pending_.substr(0, x);
            pending_.erase(0, x + 1);
            executed = true;
            talk = Talk::Reading;
            size_t i = 0;
            while (i < cmds.size()) {
                const char letter = cmds[i++];
                // Stays empty when no digit follows the letter, so execute() must cope with an
                // empty option.
                std::string option;
                while (i < cmds.size() && std::isdigit(static_cast<unsigned char>(cmds[i]))) option += cmds[i++];
                if (std::isalpha(static_cast<unsigned char>(letter)))
                    execute(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))), option, talk);
                else
                    illegalCommand();
            }
        }
        if (executed && !silent_) out = talkLocked(talk);
    }
    // A write that completes no string leaves an unread reply in the queue.
    if (!executed) return;
    // The meter talks one message: the one the last executed string asked for.
    GpibBusDevice::clear();
    // A silent meter gets here with out empty: its old reply is gone and no new one follows.
    if (!out.empty()) queueReply(out, true);
}

int LetterMeterSim::function() const {
    std::lock_guard<std::mutex> lk(m_);
    return function_;
}

void LetterMeterSim::setFunction(int code) {
    std::lock_guard<std::mutex> lk(m_);
    function_ = code;
}

int LetterMeterSim::range() const {
    std::lock_guard<std::mutex> lk(m_);
    return range_;
}

void LetterMeterSim::setRange(int code) {
    std::lock_guard<std::mutex> lk(m_);
    range_ = code;
}

void LetterMeterSim::setReading(double value) {
    std::lock_guard<std::mutex> lk(m_);
    reading_ = value;
}

void LetterMeterSim::injectErrorFlags(const std::vector<int>& positions) {
    std::lock_guard<std::mutex> lk(m_);
    // Adds to the positions already set; a repeated one counts once.
    errorFlags_.insert(positions.begin(), positions.end());
}

void LetterMeterSim::setSilent(bool on) {
    std::lock_guard<std::mutex> lk(m_);
    silent_ = on;
}

void LetterMeterSim::setGarbledReading(std::optional<std::string> text) {
    std::lock_guard<std::mutex> lk(m_);
    garbled_ = std::move(text);
}

std::vector<std::string> LetterMeterSim::log() const {
    std::lock_guard<std::mutex> lk(m_);
    return log_;
}

void LetterMeterSim::clearLog() {
    std::lock_guard<std::mutex> lk(m_);
    log_.clear();
}

}  // namespace sim
