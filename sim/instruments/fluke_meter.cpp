/*
 * Interprets short bench-meter commands character by character and keeps the panel state they
 * change. Text from the GPIB bus and from a line transport meets in execute(), which returns at
 * most one reply; onWrite() queues it for the bus, while Process() hands it back to the transport.
 * Tests reach the same state through setters and getters. One mutex guards it for the length of a
 * command string, so a getter sees the state before or after a string, not halfway.
 */
#include "sim/instruments/fluke_meter.h"
#include "platform/runtime/cnumbers.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

// Latched for a known command with a bad number too, such as F9 with the default limit, or G5 on
// an 8840.
constexpr int kSyntaxError = 71;

}  // namespace

FlukeMeterSim::FlukeMeterSim(int model) : model_(model) {
    // The code further down treats whatever is not an 8842 as an 8840, so other numbers must be
    // refused here.
    if (model != 8842 && model != 8840) throw std::invalid_argument("no such Fluke meter model");
    identity_ = model == 8842 ? "FLUKE,8842A,0,V2.1" : "FLUKE,8840A,0,V1.4";
}

// Commands act as they are parsed, and a later reply overwrites an earlier one. F2R3G0 sets
// function 2, fixes range 3 and returns 2301.
std::optional<std::string> FlukeMeterSim::execute(const std::string& text) {
    std::lock_guard<std::mutex> lk(m_);
    log_.push_back(text);
    std::optional<std::string> reply;
    auto fail = [&] { error_ = kSyntaxError; };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') continue;
        if (c == '*') {
            function_ = 1;
            auto_ = true;
            error_ = 0;
            ++resets_;
            continue;
        }
        if (c == '?') {
            char v[32];
            rt::CFormat(v, sizeof v, "%+.5E", reading_);
            reply = garbled_ ? *garbled_ : std::string(v);
            continue;
        }
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The digit must follow its letter at once: blanks are skipped only between commands, so
        // "F 2" is a syntax error while "F2 R3" is not.
        if ((letter != 'F' && letter != 'R' && letter != 'G' && letter != 'X') || i + 1 >= text.size() ||
            !std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            fail();
            break;
        }
        const int n = text[++i] - '0';
        bool ok = true;
        switch (letter) {
            case 'F':
                ok = n >= 1 && n <= maxFunction_;
                if (ok) function_ = n;
                break;
            case 'R':
                if (n == 0) {
                    auto_ = true;
                } else if (n == 7) {
                    auto_ = false;
                } else if ((n >= 1 && n <= 6) || (n == 8 && model_ == 8842)) {
                    range_ = n;
                    auto_ = false;
                } else {
                    ok = false;
                }
                break;
            case 'X':
                ok = n == 0;
                if (ok) error_ = 0;
                break;
            case 'G':
                if (n == 0) {
                    reply = std::string(1, static_cast<char>('0' + function_)) +
                            static_cast<char>(auto_ ? '0' : '0' + range_) + "01";
                } else if (n == 5 && model_ == 8842) {
                    reply = std::string("10") + (auto_ ? '0' : '1') + "0";
                } else if (n == 7) {
                    char e[8];
                    // The remainder keeps the field at two digits: 71 reads 0071, and an injected
                    // 171 does too.
                    std::snprintf(e, sizeof e, "00%02d", error_ % 100);
                    reply = e;
                } else if (n == 8) {
                    reply = identity_;
                } else {
                    ok = false;
                }
                break;
        }
        // Tested after the switch so that break leaves the loop. Earlier commands keep their
        // effect and reply: with the default limit, G8F9 still returns the identity, with code 71
        // latched.
        if (!ok) {
            fail();
            break;
        }
    }
    if (silent_) return std::nullopt;
    return reply;
}

void FlukeMeterSim::onWrite(const std::string& bytes, bool /*eoi*/) {
    std::string text;
    for (char c : bytes)
        if (c != '\r' && c != '\n') text += c;
    auto reply = execute(text);
    if (!reply) return;
    // Reached only with a new reply in hand; a string without one leaves earlier unread output in
    // place.
    GpibBusDevice::clear();
    queueReply(*reply + "\r\n", true);
}

std::optional<std::string> FlukeMeterSim::Process(const std::string& line) { return execute(line); }

void FlukeMeterSim::clear() { GpibBusDevice::clear(); }

uint8_t FlukeMeterSim::serialPoll() {
    std::lock_guard<std::mutex> lk(m_);
    return error_ ? 32 : 0;
}

int FlukeMeterSim::function() const {
    std::lock_guard<std::mutex> lk(m_);
    return function_;
}

// Not checked against maxFunction_. G0 adds the number to the character 0, so keep it to a single
// digit.
void FlukeMeterSim::setFunction(int n) {
    std::lock_guard<std::mutex> lk(m_);
    function_ = n;
}

int FlukeMeterSim::range() const {
    std::lock_guard<std::mutex> lk(m_);
    return range_;
}

void FlukeMeterSim::setRange(int n) {
    std::lock_guard<std::mutex> lk(m_);
    range_ = n;
    auto_ = false;
}

bool FlukeMeterSim::autoRanging() const {
    std::lock_guard<std::mutex> lk(m_);
    return auto_;
}

void FlukeMeterSim::setAutoRanging(bool on) {
    std::lock_guard<std::mutex> lk(m_);
    auto_ = on;
}

void FlukeMeterSim::setReading(double value) {
    std::lock_guard<std::mutex> lk(m_);
    reading_ = value;
}

void FlukeMeterSim::setIdentity(std::string idn) {
    std::lock_guard<std::mutex> lk(m_);
    identity_ = std::move(idn);
}

void FlukeMeterSim::setMaxFunction(int n) {
    std::lock_guard<std::mutex> lk(m_);
    maxFunction_ = n;
}

void FlukeMeterSim::injectError(int code) {
    std::lock_guard<std::mutex> lk(m_);
    error_ = code;
}

int FlukeMeterSim::errorCode() const {
    std::lock_guard<std::mutex> lk(m_);
    return error_;
}

void FlukeMeterSim::setSilent(bool on) {
    std::lock_guard<std::mutex> lk(m_);
    silent_ = on;
}

void FlukeMeterSim::setGarbledReading(std::optional<std::string> text) {
    std::lock_guard<std::mutex> lk(m_);
    garbled_ = std::move(text);
}

std::vector<std::string> FlukeMeterSim::log() const {
    std::lock_guard<std::mutex> lk(m_);
    return log_;
}

void FlukeMeterSim::clearLog() {
    std::lock_guard<std::mutex> lk(m_);
    log_.clear();
}

// Counts asterisks, not strings: ** adds two. clearLog() leaves the count alone.
int FlukeMeterSim::resets() const {
    std::lock_guard<std::mutex> lk(m_);
    return resets_;
}

}  // namespace sim
