/*
 * Checks that ReadEnvironmentSettings carries the TRELWIN_... variables into the global settings
 * and refuses bad numbers with a note. The settings are process-wide, as the environment is, so
 * the fixture clears its listed variables and resets the settings both before and after a test.
 * One test covers the defaults. The other runs a table of cases: one variable is set, the settings
 * are read, and then the setting's text and the returned notes are compared.
 */
#include "trelwin/console/environment.h"

#include "trelwin/console/frmAbout.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/readiness.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace trelwin;

namespace {

// Cleared around each test, so that values exported in the shell that starts the tests do not
// upset the expected defaults.
const char* const kVariables[] = {
    "TRELWIN_DISCOVERY_ADDRESS", "TRELWIN_DISCOVERY_PORT",   "TRELWIN_DISCOVERY_REPLY_PORT",
    "TRELWIN_UNIT_PORT",         "TRELWIN_REPLY_TIMEOUT_MS", "TRELWIN_READY_TIMEOUT_MS",
    "TRELWIN_PLAYBACK",          "TRELWIN_SYSINFO",
};

class EnvironmentTest : public ::testing::Test {
protected:
    // TRELWIN_HOME makes the scratch folder the program folder, from which the trace path is
    // built.
    void SetUp() override {
        for (const char* v : kVariables) ::unsetenv(v);
        ::setenv("TRELWIN_HOME", home_.path().c_str(), 1);
        ResetSettings();
    }
    void TearDown() override {
        for (const char* v : kVariables) ::unsetenv(v);
        ::unsetenv("TRELWIN_HOME");
        ResetSettings();
    }
    // Apart from the trace path, the reader writes a setting only when its variable holds a value
    // it takes, so without this reset one case's value would stay in force in the next.
    static void ResetSettings() {
        DiscoveryConfig = DiscoverySettings();
        Link.reset();
        Readiness.reset();
        FastLogConfig = FastLogSettings();
        AboutConfig = AboutSettings();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the folder exists for
    // as long as TRELWIN_HOME names it.
    testsupport::ScratchDir home_{"trelwin-env"};
};

TEST_F(EnvironmentTest, NothingSetKeepsTheDefaultsAndTracesInTheProgramFolder) {
    EXPECT_TRUE(ReadEnvironmentSettings().empty());
    EXPECT_EQ(DiscoveryConfig.TraceFile, home_ / "QueryDebug.txt");
    EXPECT_EQ(DiscoveryConfig.BroadcastAddress, "255.255.255.255");
    EXPECT_EQ(DiscoveryConfig.QueryPort, 7000);
    EXPECT_EQ(DiscoveryConfig.ReplyPort, 7001);
    EXPECT_EQ(Link.UnitPort, 8400);
    EXPECT_EQ(Link.ReplyTimeoutMs, 0u);
    EXPECT_EQ(Readiness.ReadyTimeoutMs, 0u);
    EXPECT_EQ(FastLogConfig.PlaybackProgram, "");
    EXPECT_EQ(AboutConfig.SysInfoProgram, "");
}

// The end of the note for a refused reply time-out. 4294967295 is 0xFFFFFFFF, the largest 32-bit
// value; the 0 is the default still in force, and the note spells out what it means.
constexpr const char* kNoReplyTimeOut =
    " is not a whole number of milliseconds from 0 to 4294967295; the program uses 0 (no reply time-out: a unit's "
    "reply is awaited as long as it takes)";

TEST_F(EnvironmentTest, EachVariableSetsItsSettingAndABadNumberSaysWhichValueIsUsed) {
    struct Case {
        const char* variable;
        const char* value;
        // A function and not a value, since the setting must be read after ReadEnvironmentSettings
        // has run.
        std::function<std::string()> setting;
        std::string expected;  // the setting as text afterwards
        bool noted;
        const char* used = "";  // what the note says the program uses
    };
    auto num = [](auto v) { return std::to_string(v); };
    // 65536 is one above the port limit. "84x", "-1" and " 8401" fail the digits-only test, though
    // strtoull alone would read 84, accept the minus and skip the blank. An empty value counts as
    // unset, hence no note. 4294967296 has 10 digits and fails only against the maximum;
    // 18446744073709551617 is refused for its 20 digits before any conversion.
    const Case cases[] = {
        {"TRELWIN_DISCOVERY_ADDRESS", "127.0.0.2", [] { return DiscoveryConfig.BroadcastAddress; }, "127.0.0.2", false},
        {"TRELWIN_DISCOVERY_PORT", "7100", [&] { return num(DiscoveryConfig.QueryPort); }, "7100", false},
        {"TRELWIN_DISCOVERY_REPLY_PORT", "0", [&] { return num(DiscoveryConfig.ReplyPort); }, "0", false},
        {"TRELWIN_UNIT_PORT", "65535", [&] { return num(Link.UnitPort); }, "65535", false},
        {"TRELWIN_UNIT_PORT", "65536", [&] { return num(Link.UnitPort); }, "8400", true,
         " is not a port number from 0 to 65535; the program uses 8400"},
        {"TRELWIN_UNIT_PORT", "84x", [&] { return num(Link.UnitPort); }, "8400", true,
         " is not a port number from 0 to 65535; the program uses 8400"},
        {"TRELWIN_UNIT_PORT", "-1", [&] { return num(Link.UnitPort); }, "8400", true,
         " is not a port number from 0 to 65535; the program uses 8400"},
        {"TRELWIN_UNIT_PORT", " 8401", [&] { return num(Link.UnitPort); }, "8400", true,
         " is not a port number from 0 to 65535; the program uses 8400"},
        {"TRELWIN_UNIT_PORT", "", [&] { return num(Link.UnitPort); }, "8400", false},
        {"TRELWIN_REPLY_TIMEOUT_MS", "4294967295", [&] { return num(Link.ReplyTimeoutMs); }, "4294967295", false},
        {"TRELWIN_REPLY_TIMEOUT_MS", "4294967296", [&] { return num(Link.ReplyTimeoutMs); }, "0", true,
         kNoReplyTimeOut},
        // A thousands separator, or seconds written with a point: neither is
        // guessed at, and the line says that no reply time-out is in force.
        {"TRELWIN_REPLY_TIMEOUT_MS", "10.000", [&] { return num(Link.ReplyTimeoutMs); }, "0", true, kNoReplyTimeOut},
        {"TRELWIN_REPLY_TIMEOUT_MS", "18446744073709551617", [&] { return num(Link.ReplyTimeoutMs); }, "0", true,
         kNoReplyTimeOut},
        {"TRELWIN_READY_TIMEOUT_MS", "250", [&] { return num(Readiness.ReadyTimeoutMs); }, "250", false},
        {"TRELWIN_READY_TIMEOUT_MS", "2.5", [&] { return num(Readiness.ReadyTimeoutMs); }, "0", true,
         " is not a whole number of milliseconds from 0 to 4294967295; the program uses 0 (no bound: a unit's "
         "readiness is awaited as long as it takes)"},
        {"TRELWIN_PLAYBACK", "/opt/bench/play", [] { return FastLogConfig.PlaybackProgram; }, "/opt/bench/play", false},
        {"TRELWIN_SYSINFO", "/usr/bin/sysinfo", [] { return AboutConfig.SysInfoProgram; }, "/usr/bin/sysinfo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // The refused 65536 must leave the default 8400, not the 65535 that the case before it put
        // in force.
        ResetSettings();
        ::setenv(c.variable, c.value, 1);
        const std::vector<std::string> notes = ReadEnvironmentSettings();
        ::unsetenv(c.variable);
        EXPECT_EQ(c.setting(), c.expected);
        if (c.noted) {
            // ASSERT, because notes[0] below needs an entry; a wrong count ends the test and
            // leaves the later cases unrun.
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0], std::string(c.variable) + "=" + c.value + c.used);
        } else {
            EXPECT_TRUE(notes.empty());
        }
    }
}

}  // namespace
