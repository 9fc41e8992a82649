/*
 * Supplies the timing benchmarks with elapsed-time readings, data file paths, bounded numeric
 * arguments, status text and error logging. A raw counter difference becomes seconds through the
 * frequency held in Defaults, which must be set before the first conversion. Both path builders
 * read the base folder from SystemSetup at each call.
 */
#include "trelwin/console_tests/timing_support.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/runtime/numtext.h"
#include "platform/ui/ui.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/setup_file.h"

#include <algorithm>

namespace trelwin::timing {

int64_t Counter() { return sys::clock().perfCounter(); }

double Seconds(int64_t reading) {
    // Floating-point division by zero would yield infinity or NaN instead of failing, so the error
    // is raised explicitly.
    if (Defaults.PerfFrequency == 0) throw rt::RuntimeError(rt::err::DivisionByZero);
    return static_cast<double>(reading) / static_cast<double>(Defaults.PerfFrequency);
}

int64_t Units(double seconds) { return rt::CurrencyUnits(seconds); }

// Adds no separator, so BasePath must already end in one; DataPathJoined copes with either form.
std::string DataPath(const std::string& name) { return SystemSetup.BasePath + name; }

void StopBufferedAcquisition() {
    StopDefaultUnitStream();
    ClosingDefaultUnitCommand("OD0 ;");
}

std::string DataPathJoined(const std::string& name) {
    const std::string& base = SystemSetup.BasePath;
    // With an empty base, a leading slash would turn the relative name into a path from the root.
    if (base.empty() || base.back() == '/' || base.back() == '\\') return base + name;
    return base + "/" + name;
}

double WholeNumber(const std::string& word, double lo, double hi) {
    // Needs lo <= hi. Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    return rt::RoundHalfEven(std::clamp(rt::Val(word), lo, hi));
}

void LetEventsRun() { sys::doEvents(); }

void SetStatus(const std::string& text) { Host().SetStatusText(text); }
void AddStatus(const std::string& text) { Host().SetStatusText(Host().StatusText() + text); }

void LogRunError(const std::string& message, const rt::RuntimeError& e) {
    ErrorLog::LogError(message, e.number(), e.description());
}

std::string DateNow() { return rt::DateText(); }
std::string TimeNow() { return rt::TimeText(); }

}  // namespace trelwin::timing

namespace trelwin::timing {

void BadUnitBoxes::Show(double index) {
    // An index is recorded before its box opens, so repeats return silently; Retry and Ignore both
    // let the run continue.
    if (!shown_.insert(index).second) return;
    if (ui::MsgBox(" bad crs index = " + rt::NumText(index), ui::Buttons::AbortRetryIgnore) == ui::Answer::Abort) {
        ConsolePrint(" Run ended: Abort on the box for unit index" + rt::NumText(index));
        throw FunctionAborted("ended by the operator");
    }
}

}  // namespace trelwin::timing
