/*
 * Answers as a bench meter driven by letter commands. execute() applies one letter with its
 * option, changing the function, range or terminator, or choosing through talk what is said next;
 * talkLocked() builds that status, error word or reading. Refused commands leave a position in
 * errorFlags_, which serialPoll() shows as 32 until the error word is talked or the device is
 * cleared.
 */
#include "sim/instruments/keithley199_meter.h"
#include "platform/runtime/cnumbers.h"

#include <cctype>
#include <cstdio>

namespace sim {

namespace {

constexpr int kIllegalCommand = 12;
constexpr int kIllegalOption = 13;
const char* const kPrefixes[] = {"DCV", "ACV", "OHM", "DCA", "ACA", "ACV", "ACA", "OHM", "FRQ", "TMP"};

}  // namespace

Keithley199Sim::Keithley199Sim(int functions) : functions_(functions) {}

std::string Keithley199Sim::terminatorLocked() const {
    switch (terminator_) {
        case 0: return "\r\n";
        case 1: return "\n\r";
        case 2: return "\r";
        case 3: return "\n";
        default: return "";
    }
}

void Keithley199Sim::execute(char letter, const std::string& option, Talk& talk) {
    if (letter != 'F' && letter != 'R' && letter != 'U' && letter != 'G' && letter != 'Y') {
        errorFlags_.insert(kIllegalCommand);
        return;
    }
    if (option.empty() || option.size() > 2) {
        errorFlags_.insert(kIllegalOption);
        return;
    }
    // stoi throws on text that does not start with a number, so the option must be digits by now;
    // the size limit above rules out overflow.
    const int n = std::stoi(option);
    bool ok = true;
    switch (letter) {
        case 'F':
            ok = n < functions_;
            if (ok) function_ = n;
            break;
        case 'R':
            ok = n <= 7;
            if (ok) range_ = n;
            break;
        case 'U':
            ok = n <= 1;
            if (ok) talk = n == 0 ? Talk::Status : Talk::ErrorWord;
            break;
        case 'G':
            ok = n == 0;
            break;
        case 'Y':
            ok = n <= 4;
            if (ok) terminator_ = n;
            break;
    }
    if (!ok) errorFlags_.insert(kIllegalOption);
}

void Keithley199Sim::illegalCommand() { errorFlags_.insert(kIllegalCommand); }

std::string Keithley199Sim::talkLocked(Talk talk) {
    const std::string term = terminatorLocked();
    switch (talk) {
        case Talk::Status: {
            // These bytes go out without the terminator, unlike the garbled reading below.
            if (rawStatus_) return *rawStatus_;
            std::string s = "199" + std::string(28, '0');
            s[5] = static_cast<char>('0' + function_);
            s[21] = static_cast<char>('0' + range_);
            s[30] = static_cast<char>('0' + terminator_);
            return s + term;
        }
        case Talk::ErrorWord: {
            std::string w = "199" + std::string(17, '0');
            // Positions count from 1, and those below 4 are skipped to keep the model digits: 12
            // and 13 together give 19900000000110000000.
            for (int p : errorFlags_)
                if (p >= 4 && p <= static_cast<int>(w.size())) w[static_cast<size_t>(p - 1)] = '1';
            errorFlags_.clear();
            return w + term;
        }
        case Talk::Reading: break;
    }
    if (garbled_) return *garbled_ + term;
    char v[32];
    rt::CFormat(v, sizeof v, "%+.5E", reading_);
    // Function 0 with a reading of 1.5 gives NDCV+1.50000E+00 and the terminator.
    return std::string("N") + kPrefixes[function_ % 10] + v + term;
}

void Keithley199Sim::clear() {
    GpibBusDevice::clear();
    std::lock_guard<std::mutex> lk(m_);
    // terminator_ and rawStatus_ are left alone, so a forced status outlasts a device clear.
    function_ = 0;
    range_ = 0;
    pending_.clear();
    errorFlags_.clear();
}

uint8_t Keithley199Sim::serialPoll() {
    std::lock_guard<std::mutex> lk(m_);
    return errorFlags_.empty() ? 0 : 32;
}

int Keithley199Sim::terminatorCode() const {
    std::lock_guard<std::mutex> lk(m_);
    return terminator_;
}

void Keithley199Sim::setTerminatorCode(int code) {
    std::lock_guard<std::mutex> lk(m_);
    // The code is stored as given; terminatorLocked() turns values outside 0 to 3 into no
    // terminator.
    terminator_ = code;
}

void Keithley199Sim::setRawStatus(std::optional<std::string> bytes) {
    std::lock_guard<std::mutex> lk(m_);
    rawStatus_ = std::move(bytes);
}

}  // namespace sim
