/*
 * Checks the column arithmetic of print lines, with whole log lines and with small cases at the
 * zone edges. Items are chained on one PrintLine, and either the full text or the 0-based offset
 * of an item is compared, so offset 28 means column 29.
 */
#include "platform/runtime/printzone.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintLine, ErrorLogLine) {
    std::string text = " Error  53 in Read Function File (53 = File Not Found): C:\\Data\\General.txt";
    rt::PrintLine line;
    line.add("12-10-2026").add("17:30:56").add(text);
    // The date fills 10 columns and gets 4 blanks; the time ends at 22 and gets 6 to reach 28.
    EXPECT_EQ(line.str(), "12-10-2026" + std::string(4, ' ') + "17:30:56" + std::string(6, ' ') + text);
}

TEST(PrintLine, ItemsReachingPastAZoneGoToTheNextOne) {
    // Set-up reader line: text from column 29 runs to 79, the line starts at 85.
    rt::PrintLine setup;
    setup.add("12-10-2026").add("17:30:56").add(" Error in JXTSetup.txt -- command not recognized : ").add("FOO 1");
    EXPECT_EQ(setup.str().find("FOO 1"), 84u);

    rt::PrintLine user;
    user.add("12-10-2026").add("17:30:56").add(" Error in UserInfo.txt : ").add("X");
    EXPECT_EQ(user.str().find(" Error"), 28u);
    // The message is 25 characters long and ends at 53, so the next zone start is 56.
    EXPECT_EQ(user.str().rfind('X'), 56u);

    rt::PrintLine query;
    query.add(" UDP Query Debug ").add("12-10-2026").add("17:30:56");
    EXPECT_EQ(query.str().find("12-10"), 28u);
    EXPECT_EQ(query.str().find("17:30"), 42u);
}

TEST(PrintLine, ZoneBoundaryIsStrictlyAfterTheLength) {
    rt::PrintLine full;
    full.add("12345678901234").add("x");  // 14 characters fill zone 1 exactly
    EXPECT_EQ(full.str(), "12345678901234" + std::string(14, ' ') + "x");

    rt::PrintLine thirteen;
    thirteen.add("1234567890123").add("x");
    EXPECT_EQ(thirteen.str(), "1234567890123 x");

    rt::PrintLine emptyFirst;
    // An empty item still counts as the first one, so the next item moves on.
    emptyFirst.add("").add("x");
    EXPECT_EQ(emptyFirst.str(), std::string(14, ' ') + "x");

    rt::PrintLine lead;
    lead.nextZone().add("x");
    EXPECT_EQ(lead.str(), std::string(14, ' ') + "x");

    rt::PrintLine skip;
    // The first move goes from 1 to 14 and the second to 28, which makes 27 blanks.
    skip.add("a").nextZone().nextZone().add("x");
    EXPECT_EQ(skip.str(), "a" + std::string(27, ' ') + "x");
}

TEST(PrintLine, NumberItems) {
    // "   Humidity:" line: the number item ends at column 33, " percent" starts at 43.
    rt::PrintLine line;
    line.add("   Humidity:                 ").append(45.0).add(" percent");
    EXPECT_EQ(line.str().find(" 45 "), 29u);
    EXPECT_EQ(line.str().find(" percent"), 42u);

    rt::PrintLine nums;
    nums.add(1).add(-2.5).add(0.5f).append("|");
    EXPECT_EQ(nums.str(), " 1 " + std::string(11, ' ') + "-2.5 " + std::string(9, ' ') + " .5 |");
}

TEST(PrintLine, CloseJoins) {
    rt::PrintLine line;
    // The number's trailing blank brings the length to 15, so "z" lands at 28.
    line.append("Coeff  ").append("6").append("    ").append(4).add("z");
    EXPECT_EQ(line.str(), "Coeff  6     4 " + std::string(13, ' ') + "z");
}

}  // namespace
