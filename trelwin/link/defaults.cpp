/*
 * Fills the program-wide start values in one pass, partly in Defaults and partly in the shared
 * tables of the unit, log, console and routing code. It reads BasePath and BaseFile but does not
 * set them, so both must hold their values before the call. The results stay in those globals,
 * where a second call overwrites later changes to the same fields.
 */
#include "trelwin/link/defaults.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"

namespace trelwin {

void InitFftDefaults() {
    DefaultsTables& d = Defaults;
    d.FftPort = 101;
    d.FftFirstPort = 101;
    d.FftDevice = 1;
    d.FftSampleSize = 512;
    d.FftLastPort = 116;
    d.FftHwTrigger = 0;
    d.FftLogOption = 1;
}

void InitDefaults() {
    DefaultsTables& d = Defaults;
    d.PerfFrequency = sys::clock().perfFrequency();
    InitFftDefaults();

    UserInfo.UnitIndex = 1;
    d.ConsoleEcho = true;
    TextLogs.LogEnabled = false;
    d.DataFileBase = "Test";
    FastLog.FastLogFileCounter = 0;

    CreateStartupLogs(sys::ProgramFolder());

    // NumText puts a blank before the number, so Trim turns " 0" into "0"; the counter must
    // already be reset at this point.
    FastLog.FastLogSuffix = rt::Trim(rt::NumText(FastLog.FastLogFileCounter));
    // Provisional: no settings have been read yet, and the name is worked out
    // again before the first fast-log file is opened.
    const std::string& base = SystemSetup.BasePath;
    // A slash is added unless BasePath ends in one: "/data/" with "Test" gives "/data/Testx".
    FastLog.FastLogFile = base + (!base.empty() && base.back() == '/' ? "" : "/") + UserInfo.BaseFile + "x";

    sys::doEvents();

    d.AatLrn = 1;
    ConsoleFlags.ShowBuffer = false;
    ConsoleFlags.ShowTemperature = false;
    Routing.CmdContinued = false;

    d.AatTruePx = 5.0f;
    d.AatPxFullScale = 15.0f;
    d.AatErrorBudget = 0.05;
    d.AatDelay = 5;
    d.AatDataPoints = 1;

    struct Set {
        int16_t v1, v2, v3, v4;
        const char* trigger;
        const char* mode;
        int16_t v7;
    };
    static const Set kSets[3] = {
        {64, 0, 600, 500, " FREE ", " PAM ", 3},
        {1, 0, 0, 0, " FREE ", " PAM ", 2},
        {1, 0, 0, 500, " ATRIG ", " PAM ", 2},
    };
    // Rows 0, 4 and 5, and value 0 of each row, are not written here and keep what they held.
    for (int s = 1; s <= 3; ++s) {
        const Set& k = kSets[s - 1];
        auto& row = d.DefaultScanSets[s];
        row[1] = k.v1;
        row[2] = k.v2;
        row[3] = k.v3;
        row[4] = k.v4;
        row[5] = std::string(k.trigger);
        row[6] = std::string(k.mode);
        row[7] = k.v7;
    }
}

}  // namespace trelwin
