// The final test window's scanner discovery against a simulated unit 111
// (the scanners found at their positions, each position's own header, none)
// and its connector check (eight scanners at once, four and four over a power
// cycle, Quit, a refused reconnect).
#include "trelwin/production/production_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::productiontest {
namespace {

// Runs the final test window's scanner discovery and connector check against simulated units. The
// discovery tests connect a unit, call Scanner_Discovery and compare the window text and the
// FinalTest tables, which are globals and may hold values from before. The connector tests go
// through Run, which clicks the button while a step function plays the operator, answering prompts
// it recognises in the window's text. Run returns just what the check added to the record file and
// keeps the window's final state in members for the test to examine.
TEST_F(Production_, DiscoveryFindsTheScannersAtPositionsOneAndThree) {
    StartUnit({0, 64, 0, 64, 0, 0, 0, 0, 0});
    // A leftover serial number at an empty position: discovery zeroes all eight positions before
    // it reads headers, so this has to come back as 0.
    FinalTest.ScannerSerialNo[2] = 99;
    Ostrel_Final_Test w;
    w.Scanner_Discovery();
    EXPECT_EQ(w.Text1(), " Scanner Discovery \r\n Scanner #  1   64 Detected \r\n Scanner #  3   64 Detected \r\n");
    EXPECT_EQ(FinalTest.ScannerPortCount[1], 64);
    EXPECT_EQ(FinalTest.ScannerPortCount[2], 0);
    EXPECT_EQ(FinalTest.ScannerPortCount[3], 64);
    EXPECT_EQ(FinalTest.ScannerSerialNo[1], 1231);
    EXPECT_EQ(FinalTest.ScannerSerialNo[2], 0);
    EXPECT_EQ(FinalTest.ScannerSerialNo[3], 1233);
    EXPECT_EQ(FinalTest.ScannerRange[1], 15.0f);
    EXPECT_EQ(FinalTest.ScannerRange[3], 15.0f);
    // The log shows which headers were asked for: scanner 3 is selected as -3 in SD1 and by its
    // first port, 3 * 100 + 1 = 301, in SD3. Position 2 listed no ports and must not be selected
    // at all. Numbers that are not negative are printed with a leading blank, hence the double
    // blanks.
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "OP5  111 5;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD1  111  -3 64 1;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD3  111 1  301 ;"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "SD1  111  -2 64 1;"), log.end());
}

// Every position's header is read for that scanner: 32- and 16-port scanners
// take the same records select as a 64-port one, and a refused set-up fails
// its position instead of handing it the header read before.
TEST_F(Production_, DiscoveryReadsEachPositionsOwnHeader) {
    // serial and range are indexed by scanner position, so entry 0 is unused.
    struct Case {
        const char* refused;  // a set-up command the unit refuses
        std::array<int32_t, 4> serial;
        std::array<float, 4> range;
    };
    // Refusing SD1 for -2 fails position 2 alone; without that check it would be given scanner 1's
    // 1231 and 15. The SD5 command has the same text for every scanner, so refusing it leaves all
    // three without serial number and range.
    const std::vector<Case> cases = {{nullptr, {0, 1231, 1232, 1233}, {0, 15, 5, 1}},
                                     {"SD1 111 -2 64 1", {0, 1231, 0, 1233}, {0, 15, 0, 1}},
                                     {"SD5 111 1 0 0", {0, 0, 0, 0}, {0, 0, 0, 0}}};
    // One simulated unit per case, all numbered 111 and started together; the index given to
    // Connect picks the one a case talks to.
    std::vector<sim::UnitConfig> units;
    for (const Case& c : cases) {
        sim::UnitConfig u = Unit(111, {0, 64, 32, 16, 0, 0, 0, 0, 0});
        if (c.refused) u.refuses = {c.refused};
        units.push_back(u);
    }
    Start(units, kRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.refused ? c.refused : "none refused");
        // Gives scanners 2 and 3 ranges of their own, 5 and 1, so that a header taken from the
        // wrong scanner shows in the range as well as in the serial number.
        sim.editCoefficients(static_cast<int>(i), [](sim::CoefficientMemory& m) {
            m.scanners[2].header[5] = 5.0f;
            m.scanners[3].header[5] = 1.0f;
        });
        // The link to the previous case's unit is dropped first, as each case uses the same device
        // 1.
        if (i > 0) BX_disconnect(1);
        Connect(1, static_cast<int>(i));
        Ostrel_Final_Test w;
        w.Scanner_Discovery();
        for (size_t n = 1; n <= 3; ++n) {
            EXPECT_EQ(FinalTest.ScannerSerialNo[n], c.serial[n]) << n;
            EXPECT_EQ(FinalTest.ScannerRange[n], c.range[n]) << n;
        }
        // Port counts come from the unit's port list and are stored before the header is read, so
        // they hold even where the header was refused.
        EXPECT_EQ(FinalTest.ScannerPortCount[2], 32);
        EXPECT_EQ(FinalTest.ScannerPortCount[3], 16);
        if (c.refused) EXPECT_NE(w.Text1().find(" : header not read "), std::string::npos) << w.Text1();
        else EXPECT_EQ(w.Text1().find(" : header not read "), std::string::npos) << w.Text1();
    }
}

TEST_F(Production_, DiscoveryWithoutScannersSaysSo) {
    StartUnit({});
    // Must be cleared although no scanner is found and the loop that reads headers does nothing.
    FinalTest.ScannerSerialNo[1] = 5;
    Ostrel_Final_Test w;
    w.Scanner_Discovery();
    EXPECT_EQ(w.Text1(), " Scanner Discovery \r\n** No Scanners Detected **\r\n");
    EXPECT_EQ(FinalTest.ScannerSerialNo[1], 0);
}

// The connector check's block: what the record file gained during the check.
class ConnectorCheck_ : public Production_ {
protected:
    // Clicks Connector_Check with step acting as the operator and returns the text the check
    // appended to the record.
    std::string Run(const std::function<void(Ostrel_Final_Test&)>& step) {
        fs::create_directories(UnitDir("0037"));
        Ostrel_Final_Test w;
        w.Activate();
        // Measured after Activate, so whatever the file holds by then is kept out of the returned
        // block.
        const size_t before = ReadAll(FtFile("0037")).size();
        // op has to be alive during the click, because step does its work while the check is still
        // running inside Click.
        Operator op([&] { step(w); });
        w.Click("Connector_Check");
        // w is destroyed when Run returns, so what the tests look at afterwards is copied out now.
        colour_ = w.ResultColour("Connector_check_results");
        text_ = w.Text1();
        enabled_ = w.Button("Connector_Check")->isEnabled();
        return ReadAll(FtFile("0037")).substr(before);
    }
    static bool Asking(const Ostrel_Final_Test& w) {
        // The prompt stays in the window's text after it is answered, so the text alone does not
        // tell; the check is asking only while CONTINUE has not been pressed.
        return w.Text1().find("press CONTINUE below") != std::string::npos && !w.ContinuePressed();
    }
    int32_t colour_ = 0;
    std::string text_;
    bool enabled_ = false;
};

TEST_F(ConnectorCheck_, EightScannersPassInOnePass) {
    StartUnit({0, 64, 64, 64, 64, 64, 64, 64, 64});
    // With all eight connectors occupied there is nothing left to move, so the operator must not
    // be prompted.
    const std::string block = Run([](Ostrel_Final_Test& w) { EXPECT_FALSE(Asking(w)); });
    std::string expected = " Ostrel Connector Test  -- Passed \r\n";
    for (int c = 1; c <= 8; ++c) expected += WorksLine(c, 1230 + c);
    EXPECT_EQ(block, expected + "\r\n\r\n");
    EXPECT_EQ(colour_, kPassedColour);
    EXPECT_TRUE(enabled_);
    EXPECT_NE(text_.find(" Connector  8 works  and has s/n  1238 @  15\r\n"), std::string::npos) << text_;
    EXPECT_NE(text_.find("\r\n End of Connector Check \r\n"), std::string::npos);
}

TEST_F(ConnectorCheck_, FourAndFourPassOverAPowerCycle) {
    StartUnit({0, 64, 64, 64, 64});
    // A second simulator stands for the unit after its power cycle, with scanners at 5 to 8. Its
    // serial 456 makes their numbers 4565 to 4568, so the record shows which pass each line came
    // from.
    sim::UnitSimulator cycled;
    sim::UnitConfig u = Unit(111, {0, 0, 0, 0, 0, 64, 64, 64, 64});
    u.serial = 456;
    cycled.addUnit(u);
    ASSERT_TRUE(cycled.start());
    std::string asked;
    const uint32_t start = sys::clock().tickCount();
    uint32_t reconnectedAt = 0;
    const std::string block = Run([&](Ostrel_Final_Test& w) {
        // Notes the time when the reconnect text is first seen; the zero start value marks it as
        // not seen yet.
        if (!reconnectedAt && w.Text1().find(" Attempt to reconnect") != std::string::npos) reconnectedAt = sys::clock().tickCount();
        if (!Asking(w)) return;
        if (reconnectedAt) {
            // A prompt after the reconnect would mean connectors 5 to 8 were not found. Quit ends
            // the check, which would otherwise go on waiting.
            ADD_FAILURE() << "asked again: " << w.Text1();
            w.Click("Quit_test");
            return;
        }
        // The power cycle happens once, at the first prompt; later calls just press CONTINUE again
        // in case a click was not taken.
        if (asked.empty()) {
            asked = w.Text1();
            sim.stop();  // power off; the unit comes back with its scanners moved
            Link.UnitPort = cycled.tcpPort(0);
        }
        w.Click("Continue_test");
    });
    EXPECT_NE(asked.find(" Connector  4 works  and has s/n  1234 @  15\r\n\r\n These have not yet been shown to work \r\n"
                         " Connector  5 not yet tested \r\n"),
              std::string::npos)
        << asked;
    // The program must leave the unit at least 15 seconds before reconnecting. The unsigned
    // difference stays right if the tick count wraps.
    EXPECT_GE(reconnectedAt - start, 15000u);
    std::string expected = " Ostrel Connector Test  -- Passed \r\n";
    for (int c = 1; c <= 4; ++c) expected += WorksLine(c, 1230 + c);
    for (int c = 5; c <= 8; ++c) expected += WorksLine(c, 4560 + c);
    EXPECT_EQ(block, expected + "\r\n\r\n");
    EXPECT_EQ(colour_, kPassedColour);
    EXPECT_NE(text_.find(" Connector  1 works \r\n"), std::string::npos) << text_;
}

TEST_F(ConnectorCheck_, QuitEndsTheCheckFailed) {
    StartUnit({0, 64, 64, 64, 64});
    const std::string block = Run([](Ostrel_Final_Test& w) {
        if (Asking(w)) w.Click("Quit_test");  // a click before the wait is forgotten; the next one counts
    });
    std::string expected = " Ostrel Connector Test  ************ FAILED *********** \r\n";
    for (int c = 1; c <= 4; ++c) expected += WorksLine(c, 1230 + c);
    // Connectors 1 to 4 keep their passing lines after Quit; the four never shown to work are what
    // fails the check.
    for (int c = 5; c <= 8; ++c) expected += FailedLine(c);
    EXPECT_EQ(block, expected + "\r\n\r\n");
    EXPECT_EQ(colour_, kFailedColour);
}

TEST_F(ConnectorCheck_, ARefusedReconnectIsSurvivedAndFailsTheCheck) {
    StartUnit({0, 64, 64, 64, 64});
    // 0 until the first prompt, 1 once CONTINUE was clicked, 2 once Quit was. CONTINUE is repeated
    // until the reconnect text appears, and the prompt after that gets Quit.
    int asks = 0;
    bool reconnecting = false;
    const std::string block = Run([&](Ostrel_Final_Test& w) {
        if (w.Text1().find(" Attempt to reconnect") != std::string::npos) reconnecting = true;
        if (!Asking(w)) return;
        if (asks == 0 || (asks == 1 && !reconnecting)) {
            asks = 1;
            sim.stop();  // the unit never comes back
            w.Click("Continue_test");
        } else {
            asks = 2;
            w.Click("Quit_test");
        }
    });
    EXPECT_EQ(asks, 2);
    EXPECT_NE(text_.find(" Attempt to reconnect to unit\r\n CONNECT FAILED ********* \r\n"), std::string::npos) << text_;
    // rfind with position 0 tests that the block begins with this text.
    EXPECT_EQ(block.rfind(" Ostrel Connector Test  ************ FAILED *********** \r\n" + WorksLine(1, 1231), 0), 0u) << block;
    EXPECT_EQ(colour_, kFailedColour);
    EXPECT_FALSE(messages.empty());
}

}  // namespace
}  // namespace trelwin::productiontest
