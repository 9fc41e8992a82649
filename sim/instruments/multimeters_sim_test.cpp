// The Keithley 199 and 2000 and Fluke meters as bus devices, driven with the
// bytes a controller hands them: what they say, and when.
#include <gtest/gtest.h>

#include <string>

#include "sim/instruments/fluke_meter.h"
#include "sim/instruments/keithley199_meter.h"
#include "sim/instruments/keithley2000_meter.h"

namespace {

// Writes s to the device and takes what it has to say ("" for nothing).
std::string Talk(sim::GpibBusDevice& d, const std::string& s) {
    // The string goes in as one complete message, and at most one reply is taken out.
    d.onWrite(s, true);
    std::string out;
    bool eoi = false;
    return d.takeReply(-1, out, eoi) ? out : std::string();
}

TEST(FlukeSim, CommandsActAtOnceAndTheErrorCodeStaysLatched) {
    sim::FlukeMeterSim m(8842);
    EXPECT_EQ(Talk(m, "F3R2G0"), "3201\r\n");
    // Settings carry over from string to string: F3 is still in force two lines down, where R8G0
    // gives 3801.
    EXPECT_EQ(Talk(m, "R0 G5"), "1000\r\n");
    EXPECT_EQ(Talk(m, "R8G0"), "3801\r\n");
    EXPECT_EQ(Talk(m, "G8"), "FLUKE,8842A,0,V2.1\r\n");
    EXPECT_EQ(Talk(m, "F9"), "");
    EXPECT_EQ(m.serialPoll(), 32);
    EXPECT_EQ(m.serialPoll(), 32) << "a poll does not clear it";
    EXPECT_EQ(Talk(m, "G7"), "0071\r\n");
    EXPECT_EQ(Talk(m, "X0G7"), "0000\r\n");
    EXPECT_EQ(m.serialPoll(), 0);
    // The star puts function 3 and range 8 back to 1 and 0.
    EXPECT_EQ(Talk(m, "*G0"), "1001\r\n");

    sim::FlukeMeterSim m40(8840);
    EXPECT_EQ(Talk(m40, "G5"), "");
    EXPECT_EQ(m40.errorCode(), 71);
    // X0 first clears the 71 left by G5, so the 71 found below is R8's own, and G7 is not reached
    // to report it.
    EXPECT_EQ(Talk(m40, "X0R8G7"), "") << "no R8 on the 8840: the string ends there";
    EXPECT_EQ(m40.errorCode(), 71);
    EXPECT_EQ(m40.Process("G8"), std::optional<std::string>("FLUKE,8840A,0,V1.4"));
}

TEST(Keithley199Sim, StatusCarriesTheTerminatorCodeAndErrorsGoToTheWord) {
    sim::Keithley199Sim m;
    std::string s = Talk(m, "F3R2U0X");
    // 31 characters of status and two of terminator; the last status character, at index 30, is
    // the Y code.
    ASSERT_EQ(s.size(), 33u);
    EXPECT_EQ(s.substr(0, 3), "199");
    EXPECT_EQ(s[5], '3');
    EXPECT_EQ(s[21], '2');
    EXPECT_EQ(s.substr(30), "0\r\n");
    const char* endings[] = {"\r\n", "\n\r", "\r", "\n", ""};
    for (int t = 0; t <= 4; ++t) {
        s = Talk(m, "Y" + std::to_string(t) + "XU0X");
        EXPECT_EQ(s[30], '0' + t);
        // For Y4 the status is exactly 31 long, and substr(31) at the very end is still valid and
        // gives "".
        EXPECT_EQ(s.substr(31), endings[t]);
    }
    // F3 from the first string is still in force, so the reading is named as direct current.
    EXPECT_EQ(Talk(m, "Y0XF8X"), "NDCA+1.23456E+00\r\n") << "no function 8 on a 199";
    EXPECT_EQ(m.serialPoll(), 32);
    EXPECT_EQ(Talk(m, "U1X").substr(0, 13), "1990000000001");
    EXPECT_EQ(m.serialPoll(), 0);
    m.clear();
    EXPECT_EQ(m.function(), 0);
    EXPECT_EQ(m.terminatorCode(), 0);
}

TEST(Keithley2000Sim, EachLanguageAnswersInItsOwnWay) {
    sim::Keithley2000Sim m;
    EXPECT_EQ(Talk(m, "*IDN?\n"), "KEITHLEY INSTRUMENTS INC.,MODEL 2000,1234567,A19  /A02\n");
    m.setLanguage(sim::Keithley2000Sim::Language::Keithley199);
    EXPECT_EQ(Talk(m, "*IDN?"), "");
    // Drops the "*IDN?" that was waiting for its X; otherwise it would run ahead of the next
    // string.
    m.clear();
    EXPECT_EQ(Talk(m, "X").substr(0, 4), "NDCV");
    EXPECT_EQ(Talk(m, "U0X").substr(0, 3), "199");
    EXPECT_EQ(Talk(m, "F9X"), "NTMP+1.23456E+00\r\n");
    m.setLanguage(sim::Keithley2000Sim::Language::Fluke8842);
    EXPECT_EQ(Talk(m, "F8G0"), "8001\r\n");
    // One log spans the languages: six writes and the clear.
    EXPECT_EQ(m.log().size(), 7u);
    EXPECT_EQ(m.log()[2], "<clear>");
}

}  // namespace
