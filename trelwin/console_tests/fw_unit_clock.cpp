// Sub-tests 7 and 6: the unit's clock set from the PC's with SP5, and how far
// the time stamp of an AD2 packet lags the PC's clock.
#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/console_tests/firmware_run.h"

#include <array>

namespace trelwin::fwtest {

namespace {

using rt::NumText;

// year, month, day, hour, minute, second
using ClockFields = std::array<int16_t, 6>;

int16_t Field(const std::string& text, std::size_t at) { return rt::CInt(rt::Val(text.substr(at, 2))); }

// The six fields from the date text (mm-dd-yyyy) and time text (hh:mm:ss).
ClockFields FromTexts(const std::string& date, const std::string& time) {
    return {Field(date, 8), Field(date, 0), Field(date, 3), Field(time, 0), Field(time, 3), Field(time, 6)};
}

// Every month counts 31 days and every year 12 such months.
int32_t SecondsCount(const ClockFields& f) {
    const int16_t months = rt::CInt(static_cast<double>(f[0]) * 12 + f[1]);
    return rt::CLng(((((static_cast<double>(months) * 31 + f[2]) * 24 + f[3]) * 60 + f[4]) * 60) + f[5]);
}

}  // namespace

void ClockSetTest(FirmwareRun& run) {
    const std::tm now = sys::clock().localTime();
    const ClockFields f = FromTexts(rt::DateText(now), rt::TimeText(now));
    run.Check("SP5 " + NumText(f[1]) + " " + NumText(f[2]) + " " + NumText(f[0]) + NumText(f[3]) + " " +
                  NumText(f[4]) + " " + NumText(f[5]) + " ;",
              175, 4, 0);
}

void ClockTimeStampTest(FirmwareRun& run) {
    for (const char* cmd : {"SD1 111 1 64 1 ;", "SD2 111 1  64 0  1 0 FREE PAM 2;", "SD3 111 1 101-116;"}) {
        run.CurrentCommand = cmd;
        run.SendAndDecode();
    }
    // Ended early, the acquisition is stopped: the unit is left idle, as
    // after its frame.
    const OnEarlyEnd stop([] {
        StopDefaultUnitStream();
        SayEarlyEndSent("\"AD0 ;\"", "stop the unit's acquisition");
    });
    run.CurrentCommand = "AD2 1;";
    run.SendAndDecode();
    ClockFields unit{};
    for (std::size_t i = 0; i < unit.size(); ++i) unit[i] = rt::CInt(Packets.Header[13 + i]);
    const int32_t unitCount = SecondsCount(unit);
    const std::tm now = sys::clock().localTime();
    const int32_t pcCount = SecondsCount(FromTexts(rt::DateText(now), rt::TimeText(now)));
    const int32_t difference = rt::CLng(static_cast<double>(pcCount) - unitCount);

    std::string text = "error = " + NumText(difference) + "\r\n";
    for (int16_t v : unit) text += NumText(v);
    text += "\r\n" + rt::DateText() + "  " + rt::TimeText() + "\r\n";
    ConsoleReplace(text);
    LetEventsRun();
    run.ReadAndDecode();
}

}  // namespace trelwin::fwtest
