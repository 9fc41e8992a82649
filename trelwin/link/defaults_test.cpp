/*
 * Checks InitDefaults against literal values, field by field, through the globals it writes. Each
 * test sets the inputs it depends on, calls InitDefaults and then reads Defaults and the
 * neighbouring tables. The folder and the clock come from the shared fixture.
 */
#include "trelwin/link/defaults.h"

#include "trelwin/link/console_flags.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/text_log.h"

#include "platform/system/clock.h"
#include "trelwin/link/setup_test_support.h"

#include <gtest/gtest.h>

using namespace trelwin;

namespace {

class StartupDefaults : public trelwin::setuptest::ProgramFolderTest {};

TEST_F(StartupDefaults, EveryStartValue) {
    SystemSetup.BasePath = folder_;  // as the main window's load step leaves it
    // These fields start with the opposite of their expected values, so the checks below pass only
    // if InitDefaults really assigns them.
    TextLogs.LogEnabled = true;
    ConsoleFlags.ShowBuffer = ConsoleFlags.ShowTemperature = true;
    Routing.CmdContinued = true;
    FastLog.FastLogFileCounter = 9;
    InitDefaults();
    const DefaultsTables& d = Defaults;
    EXPECT_EQ(d.PerfFrequency, clock_.perfFrequency());
    EXPECT_EQ(d.FftDevice, 1);
    EXPECT_EQ(d.FftSampleSize, 512);
    EXPECT_EQ(d.FftPort, 101);
    EXPECT_EQ(d.FftFirstPort, 101);
    EXPECT_EQ(d.FftLastPort, 116);
    EXPECT_EQ(d.FftHwTrigger, 0);
    EXPECT_EQ(d.FftLogOption, 1);
    EXPECT_EQ(UserInfo.UnitIndex, 1);
    EXPECT_TRUE(d.ConsoleEcho);
    EXPECT_FALSE(TextLogs.LogEnabled);
    EXPECT_EQ(d.DataFileBase, "Test");
    EXPECT_EQ(FastLog.FastLogFileCounter, 0);
    ASSERT_TRUE(TextLogs.SessionLog && TextLogs.DataLog);
    EXPECT_EQ(TextLogs.SessionLog->FileName(), folder_ + "/JXTLOG.TXT");
    EXPECT_FALSE(TextLogs.SessionLog->FileIsOpen());
    EXPECT_EQ(TextLogs.DataLog->FileName(), folder_ + "/OSTREL.CSV");
    EXPECT_FALSE(TextLogs.DataLog->FileIsOpen());
    EXPECT_EQ(FastLog.FastLogSuffix, "0");
    // With no base file name, just the folder, the added slash and the closing x are left.
    EXPECT_EQ(FastLog.FastLogFile, folder_ + "/x");
    EXPECT_EQ(d.AatLrn, 1);
    EXPECT_FALSE(ConsoleFlags.ShowBuffer);
    EXPECT_FALSE(ConsoleFlags.ShowTemperature);
    EXPECT_FALSE(Routing.CmdContinued);
    EXPECT_EQ(d.AatTruePx, 5.0f);
    EXPECT_EQ(d.AatPxFullScale, 15.0f);
    EXPECT_EQ(d.AatErrorBudget, 0.05);
    EXPECT_EQ(d.AatDelay, 5);
    EXPECT_EQ(d.AatDataPoints, 1);
    // Nothing is opened or written.
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(StartupDefaults, DefaultScanSets) {
    InitDefaults();
    using V = ScanSetValue;
    // The cast selects the int16_t alternative. Variants compare equal only when they hold the
    // same alternative, so the test checks the stored type as well as the value.
    const auto n = [](int v) { return V(static_cast<int16_t>(v)); };
    const auto w = [](const char* s) { return V(std::string(s)); };
    // V() is the empty alternative: it fills value 0 of the three used sets, and {} leaves sets 0,
    // 4 and 5 wholly empty.
    const std::array<std::array<V, 8>, 6> expected = {{
        {},
        {V(), n(64), n(0), n(600), n(500), w(" FREE "), w(" PAM "), n(3)},
        {V(), n(1), n(0), n(0), n(0), w(" FREE "), w(" PAM "), n(2)},
        {V(), n(1), n(0), n(0), n(500), w(" ATRIG "), w(" PAM "), n(2)},
        {},
        {},
    }};
    EXPECT_EQ(Defaults.DefaultScanSets, expected);
}

TEST_F(StartupDefaults, FastLogNameUsesTheCurrentBaseValues) {
    // The path already ends in a slash, so this covers the branch that adds none.
    SystemSetup.BasePath = "/data/";
    UserInfo.BaseFile = "Test";
    InitDefaults();
    EXPECT_EQ(FastLog.FastLogFile, "/data/Testx");
}

}  // namespace
