/*
 * Checks the parts that the connection classes have in common: the refusing base class, the hex
 * dump, the delay, the system error texts, the per-thread tables and the registration of the
 * component information. Objects are created by their registered names, as a client would do it.
 * The delay runs on a driven clock, so the test can place the tick count where it wants it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "communications/Connection.h"
#include "communications/constants.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/system/clock.h"
#include "testing/raised_error.h"

using communications::Connection;

namespace {

using testing_support::RaisedError;

// Each call must raise 0x80004001, the standard "not implemented" code, with a text that names the
// member. Reading and setting Command share one text.
TEST(AbstractConnection, EveryMemberRefusesWithItsOwnText) {
    auto c = automation::CreateObjectAs<Connection>("Communications.Connection");
    struct Case {
        const char* text;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"Clear function", [&] { c->Clear(); }},
        {"Command property", [&] { c->Command(); }},
        {"Command property", [&] { c->SetCommand("X"); }},
        {"Connect function", [&] { c->Connect(); }},
        {"Disconnect function", [&] { c->Disconnect(); }},
        {"GetAsciiHexResponse function", [&] { c->GetAsciiHexResponse(); }},
        {"Initialize function", [&] { c->Initialize(); }},
        {"Initialized property", [&] { c->Initialized(); }},
        {"Key property", [&] { c->Key(); }},
        {"LastResponse property", [&] { c->LastResponse(); }},
        {"Response property", [&] { c->Response(); }},
    };
    for (const auto& k : cases) {
        auto e = RaisedError(k.call);
        EXPECT_EQ(e.HResult(), 0x80004001u) << k.text;
        EXPECT_EQ(e.Source(), "Communications.Connection");
        EXPECT_EQ(e.Description(), std::string(k.text) + " not available for Connection base class.");
    }
    // Late-bound, the default member is Key and refuses the same way.
    auto e = RaisedError([&] { automation::GetProperty(c, "Key"); });
    EXPECT_EQ(e.Description(), "Key property not available for Connection base class.");
}

// In a row of n characters the text starts at column 3n + 5: each code takes three columns and
// five blanks follow. For n = 4 that is 17, so the short second row pads its single code to the
// same column. Carriage return and line feed show as blanks.
TEST(FormatAsciiHex, Cases) {
    struct Case {
        std::string text;
        int32_t per;
        std::string dump;
    };
    const std::vector<Case> cases = {
        {"", 10, ""},
        {"OK\r\nA", 4, "4F 4B 0D 0A      OK  \r\n41               A\r\n"},
        // A text of exactly one row: five blanks between codes and characters.
        {"AB", 2, "41 42      AB\r\n"},
        // Zero or negative rows are 10 wide.
        {"A", 0, "41 " + std::string(27 + 5, ' ') + "A\r\n"},
        {"A", -3, "41 " + std::string(27 + 5, ' ') + "A\r\n"},
        // TAB shows as a blank; DEL and high codes stay.
        {"\t\x7f\xe9", 3, "09 7F E9      " + std::string(" \x7f\xe9") + "\r\n"},
    };
    for (const auto& k : cases) EXPECT_EQ(communications::FormatAsciiHex(k.text, k.per), k.dump) << k.text;
}

TEST(ApiCommon, DelayWaitsOnTheClockAcrossTheTickWrap) {
    sys::DrivenClock clock;
    sys::ScopedClock scope(clock);
    // Put the tick count just below 2^31.
    clock.advance((static_cast<double>(0x7FFFFFFFu) - clock.tickCount() - 20) / 1000.0);
    const double before = clock.now();
    communications::ApiCommon::Delay(50, true);
    // The tiny allowance is for rounding in the floating-point seconds.
    EXPECT_GE(clock.now() - before, 0.050 - 1e-9);
    EXPECT_LT(clock.now() - before, 0.2);
    const double t = clock.now();
    // Zero and negative delays must return without moving the clock at all.
    communications::ApiCommon::Delay(0, true);
    communications::ApiCommon::Delay(-5, false);
    EXPECT_EQ(clock.now(), t);
}

// An unknown number gives an empty text, without even the line break.
TEST(ApiCommon, SystemErrorTextEndsWithLineBreak) {
    EXPECT_EQ(communications::ApiCommon::SystemErrorText(2), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(communications::ApiCommon::SystemErrorText(424242), "");
}

// A value of -1 marks an entry that holds no descriptor or handle. The other thread's state is
// only compared by address and never read, since that thread has already ended.
TEST(StartUp, TablesStartEmptyPerThread) {
    auto& s = communications::ThreadState();
    EXPECT_EQ(s.GpibBoardTable[99].descriptor, -1);
    EXPECT_EQ(s.SerialPortTable[254].handle, -1);
    communications::LibraryState* other = nullptr;
    std::thread([&] { other = &communications::ThreadState(); }).join();
    EXPECT_NE(other, &s);
}

TEST(ComponentInfo, IsRegistered) {
    auto info = automation::CreateObject("Communications.ComponentInfo");
    EXPECT_EQ(automation::GetProperty(info, "Name").ToString(), "libcommunications");
}

}  // namespace
