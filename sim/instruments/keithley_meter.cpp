/*
 * Plays four related bench meters from one table: a model's entry in kModels decides which letters
 * it takes, how its errors are coded and which prefix its readings carry. execute() changes
 * function and range or selects the next talk, and talkLocked() renders it. Errors follow two
 * paths chosen by hasErrorWord: bits in errorBits_, dropped by a serial poll, or positions in
 * errorFlags_, dropped when the error word is talked.
 */
#include "sim/instruments/keithley_meter.h"
#include "platform/runtime/cnumbers.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

struct ModelSpec {
    int model;
    bool hasFunctionCommand;    // the 197's function is set on its front panel only
    bool hasFormatCommand;      // "G0X"
    bool hasErrorWord;          // "U1X" (196)
    int illegalCommand;         // cause bit (192/195/197) or error-word position (196)
    int illegalOption;
    const char* prefixes[10];   // reading prefix (without the leading "N") by function code
};

const ModelSpec kModels[] = {
    {192, true, false, false, 1, 2, {"DCV", "ACV", "OHM"}},
    {195, true, true, false, 2, 1, {"DCV", "ACV", "OHM", "DCA", "ACA"}},
    {196, true, true, true, 12, 13, {"DCV", "ACV", "OHM", "DCA", "ACA", "ACV", "ACA", "OHM"}},
    {197, false, true, false, 2, 1, {"DCV", "ACV", "OHM", nullptr, "DCA", "ACA", "DCV", "ACV"}},
};

const ModelSpec& Spec(int model) {
    for (const auto& s : kModels)
        if (s.model == model) return s;
    throw std::invalid_argument("no such Keithley meter model");
}

// The number of function codes the meter knows (codes 0 .. n-1).
int FunctionCount(const ModelSpec& s) {
    // The highest code with a prefix sets the count, so a gap still counts: the 197 gives 8
    // although its code 3 is empty, and execute() has to check the prefix as well.
    int n = 0;
    for (int i = 0; i < 10; ++i)
        if (s.prefixes[i]) n = i + 1;
    return n;
}

}  // namespace

// Spec() throws for an unknown model, so no object exists with one and later lookups by model_
// succeed.
KeithleyMeterSim::KeithleyMeterSim(int model) : model_(Spec(model).model) {}

char KeithleyMeterSim::echo(unsigned char c) const {
    // A null byte comes out as the digit 0, which statusLocked() relies on when the terminator is
    // empty.
    return static_cast<char>(c < 32 ? ((c & 15) | 48) : c);
}

bool KeithleyMeterSim::validRange(int code) const {
    if (model_ == 192) return code >= 0 && code <= (function_ == 2 ? 6 : 5);
    return code >= 0 && code <= 7;
}

void KeithleyMeterSim::raiseError(bool illegalOption, bool unknownLetter) {
    const ModelSpec& s = Spec(model_);
    // An unknown letter wins over an illegal option. On the 195 it gives cause 2, so clear error
    // bits become 34; the 196 stores position 12 instead.
    int cause = unknownLetter ? s.illegalCommand : (illegalOption ? s.illegalOption : 0);
    if (s.hasErrorWord) {
        if (cause) errorFlags_.insert(cause);
    } else {
        errorBits_ = static_cast<uint8_t>(errorBits_ | 32 | cause);
    }
}

void KeithleyMeterSim::execute(char letter, const std::string& option, Talk& talk) {
    const ModelSpec& s = Spec(model_);
    const bool known = letter == 'F' || letter == 'R' || letter == 'U' || (letter == 'G' && s.hasFormatCommand);
    // A letter the model lacks counts as unknown, so F on the 197 and G on the 192 are illegal
    // commands, not illegal options.
    if (!known || (letter == 'F' && !s.hasFunctionCommand)) {
        raiseError(false, true);
        return;
    }
    if (refused_.count(letter) || option.empty() || option.size() > 2) {
        raiseError(true, false);
        return;
    }
    const int n = std::stoi(option);
    switch (letter) {
        case 'F':
            if (n >= FunctionCount(s) || !s.prefixes[n]) return raiseError(true, false);
            function_ = n;
            // The new function may lack the old range: on the 192, range 6 under function 2 falls
            // back to 0 when F0 is executed.
            if (!validRange(range_)) range_ = 0;
            break;
        case 'R':
            if (!validRange(n)) return raiseError(true, false);
            range_ = n;
            break;
        case 'U':
            if (n == 0) {
                talk = Talk::Status;
            } else if (n == 1 && s.hasErrorWord) {
                talk = Talk::ErrorWord;
            } else {
                raiseError(true, false);
            }
            break;
        case 'G':
            if (n != 0) raiseError(true, false);
            break;
    }
}

std::string KeithleyMeterSim::talkLocked(Talk talk) {
    switch (talk) {
        case Talk::Status: return garbledStatus_ ? *garbledStatus_ + terminator_ : statusLocked();
        case Talk::ErrorWord: return errorWordLocked();
        case Talk::Reading: break;
    }
    return readingLocked();
}

void KeithleyMeterSim::clear() {
    GpibBusDevice::clear();
    std::lock_guard<std::mutex> lk(m_);
    // Refusals, the terminator, the stuck error and the garbled status are kept, so a test's setup
    // outlasts a device clear.
    function_ = 0;
    range_ = 0;
    pending_.clear();
    errorBits_ = 0;
    errorFlags_.clear();
}

uint8_t KeithleyMeterSim::serialPoll() {
    std::lock_guard<std::mutex> lk(m_);
    ++polls_;
    uint8_t stb = errorBits_;
    if (Spec(model_).hasErrorWord && !errorFlags_.empty()) stb |= 32;
    // stuck_ is added to the answer and not stored in errorBits_, so the reset below does not end
    // it.
    if (stuck_) stb |= 32;
    // The 192, 195 and 197 drop a reported condition; the 196 keeps it until
    // its error word is read.
    if (!Spec(model_).hasErrorWord) errorBits_ = 0;
    return stb;
}

std::string KeithleyMeterSim::statusLocked() const {
    // Takes no lock, since statusText() already holds m_ and locking it twice would deadlock.
    std::string s;
    const char f = static_cast<char>('0' + function_);
    const char r = static_cast<char>('0' + range_);
    const unsigned char last = terminator_.empty() ? 0 : static_cast<unsigned char>(terminator_.back());
    switch (model_) {
        case 192:
            // Function 2, range 3 and a CR LF terminator give F230000: and then the terminator
            // itself.
            s = std::string("F") + f + r + "0000" + echo(last);
            break;
        case 195:
            s = "195" + std::string(17, '0');
            s[5] = f;
            s[6] = r;
            // The text is 20 characters so far, so the echoes land at 21 and 22; a missing
            // terminator byte shows as 0 to hold the length.
            s += terminator_.size() > 0 ? echo(static_cast<unsigned char>(terminator_[0])) : '0';
            s += terminator_.size() > 1 ? echo(static_cast<unsigned char>(terminator_[1])) : '0';
            break;
        case 196:
            s = "196" + std::string(21, '0');
            s[5] = f;
            s[20] = r;
            s[22] = r;
            break;
        case 197:
            s = "197" + std::string(11, '0');
            s[3] = f;
            s[4] = r;
            s[13] = echo(last);
            break;
    }
    return s + terminator_;
}

std::string KeithleyMeterSim::errorWordLocked() {
    std::string w = "196" + std::string(17, '0');
    // Position 12 sets index 11, giving 19600000000100000000; positions below 4 would overwrite
    // the model number.
    for (int p : errorFlags_)
        if (p >= 4 && p <= static_cast<int>(w.size())) w[static_cast<size_t>(p - 1)] = '1';
    errorFlags_.clear();
    return w + terminator_;
}

std::string KeithleyMeterSim::readingLocked() const {
    const ModelSpec& s = Spec(model_);
    // XXX marks a code without a prefix, such as 3 on the 197.
    const char* name = function_ >= 0 && function_ < 10 && s.prefixes[function_] ? s.prefixes[function_] : "XXX";
    if (garbled_) return *garbled_ + terminator_;
    char value[32];
    rt::CFormat(value, sizeof value, "%+.5E", reading_);
    return std::string("N") + name + value + terminator_;
}

void KeithleyMeterSim::setTerminator(std::string t) {
    std::lock_guard<std::mutex> lk(m_);
    terminator_ = std::move(t);
}

std::string KeithleyMeterSim::statusText() const {
    std::lock_guard<std::mutex> lk(m_);
    return statusLocked();
}

void KeithleyMeterSim::injectStatusBits(uint8_t causes) {
    std::lock_guard<std::mutex> lk(m_);
    // Bit 32 is added whatever the causes, so 0 still raises the error condition, and repeated
    // calls gather their causes.
    errorBits_ = static_cast<uint8_t>(errorBits_ | 32 | causes);
}

void KeithleyMeterSim::setStuckError(bool on) {
    std::lock_guard<std::mutex> lk(m_);
    stuck_ = on;
}

void KeithleyMeterSim::refuseCommand(char letter) {
    std::lock_guard<std::mutex> lk(m_);
    refused_.insert(letter);
}

void KeithleyMeterSim::clearRefusals() {
    std::lock_guard<std::mutex> lk(m_);
    refused_.clear();
}

void KeithleyMeterSim::setGarbledStatus(std::optional<std::string> text) {
    std::lock_guard<std::mutex> lk(m_);
    garbledStatus_ = std::move(text);
}

int KeithleyMeterSim::polls() const {
    std::lock_guard<std::mutex> lk(m_);
    return polls_;
}

}  // namespace sim
