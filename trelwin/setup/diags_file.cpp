/*
 * Builds the text of "diags.txt" from a DiagsForm and writes it to the program folder. Fixed
 * functions come first, then one function for each set-up row, then Default-Inits, with nameless
 * functions as separators among them. The rate position of a set-up row is turned into a period
 * code and, when the row is timed, into a rate in hertz that multiplies the entered time into a
 * point count. The device count and the master address come from the shared SystemSetup, which
 * must be filled before the text is built.
 */
#include "trelwin/setup/diags_file.h"

#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "trelwin/link/setup_file.h"

#include <cmath>
#include <limits>

namespace trelwin::setup {

namespace {

const char* const kH = "Function    ";
const char* const kE = "EndFunction ";

// Period code of a rate position (-1: nothing selected).
int PeriodCode(int position) {
    if (position < 0) return 500;
    if (position <= 1) return 0;
    // From here on the code is the period in milliseconds that matches RateValue: position 11
    // gives 10 for 100 Hz, position 23 gives 100 for 10 Hz.
    if (position <= 21) return position - 1;
    static const int kSlow[] = {40, 100, 200, 500, 1000};
    return position <= 26 ? kSlow[position - 22] : 500;
}

// Thermal update value of a period code for the "Best" rate.
int64_t UpdateValue(int code) {
    // Code 0 has no period to divide by and counts as 1000 a second, which gives 10000; code 10
    // gives 1000.
    const float perSecond = code == 0 ? 1000.0f : static_cast<float>(1000.0 / code);
    return static_cast<int64_t>(std::nearbyint(10.0 * static_cast<double>(perSecond)));
}

// A whole number from a box's number, nearest with halves to even, kept
// inside 32 bits so a huge entry cannot end the program.
int64_t WholeNumber(double v) {
    const double r = std::nearbyint(v);
    // A NaN equals nothing, itself included, and would pass both range checks below; converting it
    // to an integer is undefined.
    if (!(r == r)) return 0;
    if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int64_t>(r);
}

}  // namespace

float RateValue(int position) {
    if (position == 0) return 500.0f;
    if (position == 1) return 650.0f;
    if (position >= 2 && position <= 21) return static_cast<float>(1000.0 / (position - 1));
    static const float kSlow[] = {25, 10, 5, 2, 1};
    if (position >= 22 && position <= 26) return kSlow[position - 22];
    return 0.0f;
}

double TimedPoints(const std::string& timeText, int position) {
    return std::nearbyint(rt::Val(timeText) * static_cast<double>(RateValue(position)));
}

std::string DiagsFileText(const DiagsForm& form) {
    std::string text;
    auto line = [&text](const std::string& s) { text += s + "\r\n"; };
    // A function without a name, which shows as a blank entry once the file is loaded.
    auto separator = [&] {
        line(kH);
        line(kE);
        line("");
    };
    auto simple = [&](const std::string& name, std::initializer_list<const char*> commands) {
        line(kH + name);
        for (const char* c : commands) line(c);
        line(kE);
        line("");
        line("");
    };
    simple("Configure ", {"Configure "});
    separator();
    simple("RE-ZERO ", {"CA2"});
    separator();
    simple("DISPLAY-DATA", {"AUTOCLOSE ON", "LOG OFF", "SHOWSCAN"});
    separator();
    separator();
    if (form.fft)
        simple("Take-Data-Point",
               {"AUTOCLOSE ON", "LOG ON ", "SPEED ", "LOG OFF ", "PLAYBACK ", "RESYNC", "RTFFT", "AUTOCLOSE OFF"});
    else
        simple("Take-Data-Point",
               {"AUTOCLOSE ON", "LOG ON ", "SPEED ", "LOG OFF ", "PLAYBACK ", "RESYNC", "AUTOCLOSE OFF"});
    separator();

    for (const SetupRowForm& row : form.rows) {
        const int p = row.ratePosition;
        const int c = PeriodCode(p);
        line(kH + row.name);
        line("RESYNC");
        line("wbb00 56");
        line("RESYNC");
        line("PC4   1  " + SignedText(form.unitPosition) + " ;");
        // The whole part of the count (the dialog's points box rounds instead).
        int64_t n = p >= 1 ? WholeNumber(std::floor(rt::Val(row.timeText) * static_cast<double>(RateValue(p))))
                           : WholeNumber(std::floor(rt::Val(row.pointsText)));
        // A count above 32000 goes on the AUTOSTOP line and the SD2 lines get 0: 4000 s at 10 Hz
        // gives AUTOSTOP 40000, while exactly 32000 stays in SD2.
        if (n > 32000) {
            line("AUTOSTOP " + SignedText(n));
            n = 0;
        } else {
            line("AUTOSTOP OFF ");
        }
        for (int k = 1; k <= SystemSetup.DeviceCount && k <= kMaxDevices; ++k) {
            // The units are taken to follow the master unit's address, one a device row.
            const int a = SystemSetup.MasterCrs - 1 + k;
            // Position 1 and up gives FREE, position 0 or no selection ATRIG, the same split that
            // chose between time and points above.
            line("SD2 " + SignedText(a) + " 2   1   0 " + SignedText(n) + " " + SignedText(c) +
                 (p >= 1 ? " FREE PAM " : " ATRIG PAM ") + (row.recordTemp ? " 3 ; " : " 2 ; "));
            if (form.thermOne)
                line("SD5 " + std::to_string(a) + " -1   0 ; ");
            else
                line("SD5 " + std::to_string(a) + " -1  " + SignedText(UpdateValue(c)) + "  ; ");
        }
        line(kE);
        line("");
    }
    separator();
    line(std::string(kH) + "Default-Inits");
    line("Default-Inits");
    line("AUTOCLOSE OFF");
    line(kE);
    line("");
    line("");
    return text;
}

bool WriteDiagsFile(const DiagsForm& form) { return ReplaceProgramFile("diags.txt", DiagsFileText(form)); }

}  // namespace trelwin::setup
