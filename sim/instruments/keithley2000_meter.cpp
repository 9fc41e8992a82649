/*
 * Passes bus traffic to one of three inner meters, picked by language_, and gathers what that
 * meter answers into its own output queue. m_ guards the language and the log, and is released
 * before an inner meter is called.
 */
#include "sim/instruments/keithley2000_meter.h"

namespace sim {

Keithley2000Sim::Keithley2000Sim(Language language)
    : language_(language),
      scpi_(std::make_shared<ScpiEngine>("KEITHLEY INSTRUMENTS INC.,MODEL 2000,1234567,A19  /A02")),
      scpiDevice_(std::make_shared<ScpiGpibDevice>(scpi_)),
      k199_(std::make_shared<Keithley199Sim>(10)),
      fluke_(std::make_shared<FlukeMeterSim>(8842)) {
    fluke_->setMaxFunction(8);
}

Keithley2000Sim::Language Keithley2000Sim::language() const {
    std::lock_guard<std::mutex> lk(m_);
    return language_;
}

void Keithley2000Sim::setLanguage(Language language) {
    std::lock_guard<std::mutex> lk(m_);
    // Only the choice changes; the inner meters keep their function, range and errors across a
    // switch.
    language_ = language;
}

GpibBusDevice& Keithley2000Sim::active() {
    std::lock_guard<std::mutex> lk(m_);
    switch (language_) {
        case Language::Keithley199: return *k199_;
        case Language::Fluke8842: return *fluke_;
        default: return *scpiDevice_;
    }
}

void Keithley2000Sim::onWrite(const std::string& bytes, bool eoi) {
    {
        // The block ends the lock before active() takes m_ again, which would deadlock inside it.
        std::lock_guard<std::mutex> lk(m_);
        std::string text;
        for (char c : bytes)
            if (c != '\r' && c != '\n') text += c;
        log_.push_back(text);
    }
    GpibBusDevice& d = active();
    d.onWrite(bytes, eoi);
    // The meter has one output buffer: what the language has to say now
    // replaces what it had to say before.
    if (!d.hasReply()) return;
    // The qualified call empties this object's queue alone; the override would also log a device
    // clear and reset d before its reply is taken.
    GpibBusDevice::clear();
    std::string out;
    bool end = false;
    while (d.takeReply(-1, out, end)) {
        queueReply(out, end);
        out.clear();
    }
}

void Keithley2000Sim::clear() {
    {
        std::lock_guard<std::mutex> lk(m_);
        log_.push_back("<clear>");
    }
    GpibBusDevice::clear();
    active().clear();
}

uint8_t Keithley2000Sim::serialPoll() { return active().serialPoll(); }

std::vector<std::string> Keithley2000Sim::log() const {
    std::lock_guard<std::mutex> lk(m_);
    return log_;
}

void Keithley2000Sim::clearLog() {
    std::lock_guard<std::mutex> lk(m_);
    log_.clear();
}

}  // namespace sim
