/*
 * Checks the time-out table, the error and status texts and the constant values without any
 * controller. Only the test of the zero arguments depends on thread state, which it sets up itself
 * with a call that fails.
 */
#include <gtest/gtest.h>

#include "platform/gpib/gpib.h"

namespace {

TEST(GpibTexts, TimeoutTableFollowsTheTenThirtyRule) {
    // Covers both ends of the valid range, 1 and 17, and the values just outside it, which give 0.
    struct Case { int code; int64_t us; } cases[] = {
        {0, 0}, {1, 10}, {2, 30}, {3, 100}, {9, 100000}, {10, 300000}, {11, 1000000},
        {13, 10000000}, {17, 1000000000}, {18, 0}, {-1, 0}};
    for (auto c : cases) EXPECT_EQ(gpib::TimeoutMicroseconds(c.code), c.us) << c.code;
}

TEST(GpibTexts, ErrorTextsNameTheCode) {
    // 9 and 13 are gaps inside the table, while 29 and -4 lie beyond its ends; all four must still
    // show their number.
    struct Case { int code; const char* text; } cases[] = {
        {6, "EABO (6) - I/O operation aborted"},
        {7, "ENEB (7) - Non-existent interface board"},
        {1, "ECIC (1) - Function requires GPIB board to be CIC"},
        {20, "ETAB (20) - The return buffer is full"},
        {23, "EHDL (23) - Input Handle is invalid"},
        {28, "EPWR (28) - The Interface lost power"},
        {9, "EXXX (9) - Unknown error code"},
        {13, "EXXX (13) - Unknown error code"},
        {29, "EXXX (29) - Unknown error code"},
        {-4, "EXXX (-4) - Unknown error code"}};
    for (auto c : cases) EXPECT_EQ(gpib::GetGpibErrorText(c.code), c.text);
}

TEST(GpibTexts, ZeroStandsForTheThreadsOwnValues) {
    char b[2];
    // The descriptor is invalid, so no board is needed to leave a known error in this thread.
    gpib::ibrd(-1, b, 1);  // fails with EDVR, status ERR alone
    EXPECT_EQ(gpib::GetGpibErrorText(0), "EDVR (0) - System error");
    EXPECT_EQ(gpib::GetGpibStatusText(0, 0), "GPIB Status = 8000\r\nEDVR (0) - System error");
    EXPECT_EQ(gpib::GetGpibStatusText(0xC100, 6), "GPIB Status = C100\r\nEABO (6) - I/O operation aborted");
    // EERR is negative as an int, yet must print the same four digits as ERR.
    EXPECT_EQ(gpib::GetGpibStatusText(gpib::EERR, 6), "GPIB Status = 8000\r\nEABO (6) - I/O operation aborted");
}

TEST(GpibTexts, StatusBitsAndAddressesHaveTheClassicValues) {
    EXPECT_EQ(gpib::EERR & 0xFFFF, gpib::ERR);
    EXPECT_EQ(static_cast<uint32_t>(gpib::EERR), 0xFFFF8000u);
    EXPECT_EQ(gpib::TIMO | gpib::EEND | gpib::SRQI | gpib::RQS | gpib::CMPL, 0x7900);
    EXPECT_EQ(gpib::GPIBERR_IBERR | gpib::EABO, gpib::GPIBERR_IBERR_EABO);
    // The secondary address sits in the high byte: 96 is 0x60, so with primary 7 the word is
    // 0x6007.
    EXPECT_EQ(gpib::MakeAddr(7, 96), 0x6007);
    EXPECT_EQ(gpib::GetPAD(0x6007), 7);
    EXPECT_EQ(gpib::GetSAD(0x6007), 96);
}

}  // namespace
