/*
 * Tests the macro runner and the macro language's lines against a test host and a captured
 * console. Most cases load a small function file, click an entry and compare the console text, the
 * lock and unlock calls and the call depth left behind. The LET and PRINT cases call their
 * handlers directly. Runner, Macros and Discovery are global, so a case sets or resets what it
 * depends on.
 */
#include "trelwin/console/macro_test_support.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace trelwin::macrotest {
namespace {

// Click returns only when the whole run is over, closing wait included, so a test can check the
// results right after it.
class MacroRunnerTest : public MacroFixture {
protected:
    void SetUp() override {
        MacroFixture::SetUp();
        clock_.setStepPerRead(0.01);  // the one-second wait at the end runs on the driven clock
    }
    // Runs the function listed at entry index (0-based) as a click does.
    void Click(int index) {
        host.index = index;
        lstMacroList_Click();
    }
};

// The calls are written as inner and LEAF while the functions are Inner and Leaf, which shows that
// case does not matter. The status box keeps the text of the last call, Leaf at depth 2, with its
// name padded to 18 characters.
TEST_F(MacroRunnerTest, CallsNestAndReturnToTheLineAfter) {
    ASSERT_TRUE(Load({
        "FUNCTION Main", "PRINT m1", "CALL inner", "PRINT m2",
        "FUNCTION Inner", "PRINT i1", "CALL LEAF", "PRINT i2",
        "FUNCTION Leaf", "PRINT leaf",
    }));
    Click(0);
    EXPECT_EQ(console.Text(), "m1\r\ni1\r\nleaf\r\ni2\r\nm2\r\n Function Complete -- READY ! \r\n");
    EXPECT_EQ(host.enableCalls, (std::vector<bool>{false, true}));
    EXPECT_EQ(Macros.CallDepth, 0);
    EXPECT_EQ(host.status, "ck2: key name = LEAF               index =  2\r\n");
}

TEST_F(MacroRunnerTest, EmptyFunctionAndOutOfRangeClicks) {
    ASSERT_TRUE(Load({"FUNCTION Empty", "FUNCTION Other", "PRINT x"}));
    Click(0);
    EXPECT_EQ(console.Text(), " Function Complete -- READY ! \r\n");
    // Forgets the lock and unlock of the first run, so that an empty list proves neither click
    // below started one. Index 5 gives function 6 of 2, and index -1 gives 0.
    host.enableCalls.clear();
    Click(5);   // no such entry
    Click(-1);  // nothing selected
    EXPECT_TRUE(host.enableCalls.empty());
}

TEST_F(MacroRunnerTest, MissingFunctionListsTheKeysAndGoesOn) {
    ASSERT_TRUE(Load({"FUNCTION Main", "PRINT before", "CALL nothere", "PRINT after", "FUNCTION Two"}));
    Click(0);
    // The line printed before the CALL is gone, because the message replaces the console's text.
    // The 18 after each name is its padded length, and the line after the CALL still runs.
    EXPECT_EQ(console.Text(), " Attempting to call a non-existant key : NOTHERE           \r\n"
                              " 1  " + Name("Main") + "   18\r\n"
                              " 2  " + Name("Two") + "   18\r\n"
                              "after\r\n Function Complete -- READY ! \r\n");
    EXPECT_EQ(Macros.CallDepth, 0);
}

// Deep calls itself, so each CALL adds a level and none returns. The CALL made at depth 500 throws
// before it touches the stack, and both its own message and the early ending reach the console.
TEST_F(MacroRunnerTest, CallDepthLimitEndsTheRunAndUnlocks) {
    // Each level calls the next: 500 levels work, the 501st is refused.
    ASSERT_TRUE(Load({"FUNCTION Deep", "LET A=x;", "CALL Deep"}));
    Macros.CallDepth = 0;
    Click(0);
    EXPECT_NE(console.Text().find(" CALL nested deeper than 500 levels"), std::string::npos);
    EXPECT_NE(console.Text().find("Function ended early"), std::string::npos);
    EXPECT_EQ(host.enableCalls, (std::vector<bool>{false, true}));
    EXPECT_EQ(Macros.CallDepth, 0);
}

TEST_F(MacroRunnerTest, AbortedFunctionUnlocksTheWindow) {
    ASSERT_TRUE(SetKeywordHandler("X1TEST", [](std::string&, std::string&) { throw FunctionAborted("unit gone"); }));
    // A handler below ends the function, as the sender does for a unit that is not connected.
    ASSERT_TRUE(Load({"FUNCTION Main", "PRINT one", "CALL Sub", "PRINT never", "FUNCTION Sub", "X1TEST"}));
    Click(0);
    // The exception leaves the runner's loop altogether, so the caller's remaining PRINT is not
    // reached although the abort came one call down.
    EXPECT_EQ(console.Text(), "one\r\n Function ended early: unit gone -- READY ! \r\n");
    EXPECT_EQ(host.enableCalls, (std::vector<bool>{false, true}));
    EXPECT_EQ(Macros.CallDepth, 0);
}

TEST_F(MacroRunnerTest, ALogWriteOnAFullDiskEndsTheFunctionAndSaysSo) {
    ASSERT_TRUE(std::filesystem::exists("/dev/full"));
    SystemSetup.BasePath = folder_ + "/";
    // On Linux, /dev/full can be opened but fails every write with a full-disk error, so LOG ON
    // succeeds and the first logged line fails.
    std::filesystem::create_symlink("/dev/full", Path("RUN7.LOG"));
    ASSERT_TRUE(Load({"FUNCTION Main", "LOG ON RUN7", "PRINT one", "PRINT never"}));
    Click(0);
    // PRINT writes to the console before the log, so its text still appears ahead of the error.
    EXPECT_EQ(console.Text(), "one\r\n Function ended early: error  61 Disk full -- READY ! \r\n");
    EXPECT_EQ(host.enableCalls, (std::vector<bool>{false, true}));
    TextLogs.reset();
}

TEST_F(MacroRunnerTest, InputPauseContinue) {
    ASSERT_TRUE(Load({"FUNCTION Ask", "INPUT A", "PAUSE", "PRINT got it", "INPUT x", "PAUSE"}));
    // The operator answers each PAUSE once it waits: types a text and clicks.
    std::vector<std::string> answers{"Probe 7", "ignored"};
    // Click blocks while a PAUSE waits, so the answers have to come from a timer that fires when
    // the run processes events.
    QTimer operatorTimer;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        // INPUT also processes events with the button enabled; checking PauseWaiting keeps an
        // answer from being spent before the PAUSE.
        if (!Runner.PauseWaiting || !host.continueEnabled || answers.empty()) return;
        host.status = answers.front();
        answers.erase(answers.begin());
        cmdContinue_Click();
    });
    operatorTimer.start(0);
    Click(0);
    // The second answer is dropped, since X names no variable, and A keeps the first one with its
    // case unchanged.
    EXPECT_EQ(Runner.MacroVarA, "Probe 7");
    EXPECT_EQ(Runner.InputVarName, "X");
    EXPECT_EQ(Runner.ContinueCount, 2);
    EXPECT_FALSE(host.continueEnabled);
    EXPECT_EQ(host.caption, "CONTINUE");
    EXPECT_NE(console.Text().find(" Place your text in the box below, and then click CONTINUE "), std::string::npos);
    EXPECT_NE(console.Text().find(" Please enter the requested data in the text box below, then press CONTINUE."),
              std::string::npos);
    EXPECT_NE(console.Text().find("got it"), std::string::npos);
}

TEST_F(MacroRunnerTest, LetTable) {
    struct Case {
        const char* rest;
        const char* a;
    } cases[] = {{"A= 5;", "5"}, {"A = 5;", " 5"}, {"A=5;", ""}, {"a= text;", "TEXT"}, {"", "keep"}, {"F=1;", "keep"}};
    // The value is taken by position, not by searching for the equals sign: A = 5; keeps a leading
    // space, and A=5; is too short and stores an empty text. An empty line or the letter F leaves
    // A as it was.
    for (const Case& c : cases) {
        Runner.MacroVarA = "keep";
        std::string rest = c.rest;
        dolet(rest);
        EXPECT_EQ(Runner.MacroVarA, c.a) << c.rest;
    }
}

TEST_F(MacroRunnerTest, PrintKeepsCaseAndLogs) {
    std::string line = "PRINT Hello World";
    prompt(line);
    // PRINT without an argument still writes an empty line.
    line = "PRINT";
    prompt(line);
    EXPECT_EQ(console.Text(), "Hello World\r\n\r\n");
}

TEST_F(MacroRunnerTest, DeviceSelectClickShowsTheUnit) {
    Runner.DeviceSelectMode = true;
    Discovery.QuerySerial[2] = 4321;
    Discovery.QueryMAC[2] = "02:00:00:00:00:02";
    Discovery.QueryIP[2] = "10.0.0.2";
    Discovery.QuerySubnet[2] = "255.0.0.0";
    Discovery.QueryFirmware[2] = "3.05";
    // Index 1 is entry 2, whose details are expected from row 2 of the discovery tables.
    host.index = 1;
    lstMacroList_Click();
    EXPECT_EQ(host.ipText, "10.0.0.2");
    EXPECT_EQ(host.caption, "CONNECT");
    EXPECT_TRUE(host.continueEnabled);
    // Showing a unit runs no function, so the window is not locked.
    EXPECT_TRUE(host.enableCalls.empty());
    EXPECT_EQ(console.Text().rfind("The Ostrel IP address specified in the OstrelSetup.txt file\r\n", 0), 0u);
    EXPECT_NE(console.Text().find(" Ostrel Serial Number:        4321\r\n"), std::string::npos);
    EXPECT_NE(console.Text().find(" Firmware Version:             3.05\r\n"), std::string::npos);
    Discovery.reset();
}

}  // namespace
}  // namespace trelwin::macrotest
