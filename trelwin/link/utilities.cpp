#include "trelwin/link/utilities.h"

#include "platform/runtime/error.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"

#include <limits>

namespace trelwin {

namespace {

bool IsSeparator(char c) { return c == '\r' || c == '\t' || c == ',' || c == ' '; }

bool IsStripped(char c) {
    return c == '\r' || c == '\t' || c == '\0' || c == '(' || c == ')' || c == ',' || c == ' ';
}

// These routines count lengths and positions in 16-bit integers, like every
// command-line field of the program; a text longer than 32767 characters is
// an overflow (error 6) rather than being worked on with a wrapped count.
void CheckLength16(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<int16_t>::max())) throw rt::RuntimeError(6);
}

float ClockSeconds() { return static_cast<float>(sys::clock().secondsSinceMidnight()); }

void Pump(int times) {
    for (int i = 0; i < times; ++i) sys::doEvents();
}

// Lets events through until the clock satisfies done(), sleeping in the event
// loop between readings.
template <typename Done>
float WaitUntil(Done done) {
    for (;;) {
        Pump(2);
        const float now = ClockSeconds();
        Pump(3);
        if (done(now)) return now;
        sys::clock().waitForEvents(10);
    }
}

}  // namespace

std::string StripLeading(std::string text) {
    std::size_t i = 0;
    while (i < text.size() && IsStripped(text[i])) ++i;
    return text.substr(i);
}

void GetToken(std::string& line, std::string& token) {
    line = StripLeading(line);
    std::size_t pos = 0;
    while (pos < line.size() && !IsSeparator(line[pos])) ++pos;
    token = line.substr(0, pos);
    line = pos < line.size() ? line.substr(pos + 1) : std::string();
}

void FixMinusSigns(std::string& text) {
    CheckLength16(text.size());
    for (;;) {
        const std::size_t p = text.find("- ");
        if (p == std::string::npos) break;
        text[p] = ' ';
        text[p + 1] = '-';
    }
}

void PadRight(std::string& text, int width) {
    if (width <= 0) return;
    while (static_cast<int>(text.size()) < width) {
        text += ' ';
        CheckLength16(text.size());
    }
}

bool DirFileExists(const std::string& path) { return sys::DirFirstMatch(path, false).has_value(); }

bool DirFolderExists(std::string& folder) {
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '/';
    return sys::DirFirstMatch(folder + "*.*", true).has_value();
}

void WaitSeconds(float seconds) {
    Console().Show();
    float start = ClockSeconds();
    float end = start + seconds;
    Pump(3);
    while (end > 86400.0f) {
        Pump(3);
        // Follow the clock across midnight: first until it has wrapped, then
        // until it is safely past the wrap.
        WaitUntil([](float now) { return now <= 10.0f; });
        start = WaitUntil([](float now) { return now >= 10.0f; });
        end -= 86400.0f;
    }
    (void)start;
    WaitUntil([end](float now) { return now >= end; });
}

void PreciseWait(float seconds) {
    sys::Clock& c = sys::clock();
    const int64_t startCount = c.perfCounter();
    if (seconds <= 0) return;
    if (Defaults.PerfFrequency == 0) throw rt::RuntimeError(11);
    const double freq = static_cast<double>(Defaults.PerfFrequency);
    while (static_cast<float>(static_cast<double>(c.perfCounter() - startCount) / freq) < seconds) {
    }
}

}  // namespace trelwin
