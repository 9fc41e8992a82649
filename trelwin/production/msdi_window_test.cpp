// The interface-unit window against simulated units: its PFIU address, its
// prompt until a valid address and the voltages recorded, its connector check
// with its uploads and reference files, a check ended early, a stop between
// two checks, and a silent unit at its exit.
#include "trelwin/production/production_test_support.h"

#include <gtest/gtest.h>

namespace trelwin::productiontest {
namespace {

TEST_F(Production_, ThePfiuAddressIsTheTextsNearestWholeNumber) {
    for (auto [text, address] : {std::pair{"115", 115}, std::pair{"110", 110}, std::pair{"abc", 0},
                                 std::pair{"112.4", 112}, std::pair{"99999999", 0}, std::pair{" 111", 111}})
        EXPECT_EQ(msdiT::PfiuAddress(text), address) << text;
}

TEST_F(Production_, TheInterfaceUnitWindowPromptsUntilAValidAddressAndRecordsTheVoltages) {
    StartUnit({0, 64});
    fs::create_directories(scratch_ / "msdit/mSDI/Sn0123");
    msdiT w;
    std::vector<std::string> addresses = {"115", "abc", "112.4"};
    size_t next = 0;
    Operator op([&] {
        if (w.Text1().find(" THEN PRESS CONTINUE ") == std::string::npos) return;
        if (w.PFIU()->text().isEmpty() && w.Text1().find("WARNING") == std::string::npos && next < addresses.size()) {
            w.msdi_sn()->setText("123");
            w.PFIU()->setText(QString::fromStdString(addresses[next++]));
            for (int i = 0; i < 4; ++i) w.RPSvolts(i)->setText(QString("v%1 ").arg(i));
        } else if (!w.PFIU()->text().isEmpty()) {
            w.Click("CONTINUE");
        }
    });
    w.Activate();
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(w.Text1(), " You may now click on either \r\n   -- Run All Tests --    OR \r\n   -- connector check \r\n");
    EXPECT_TRUE(w.Button("Connector_Check")->isEnabled());
    EXPECT_TRUE(w.Button("RUN_ALL_TESTS")->isEnabled());
    EXPECT_FALSE(w.Button("Ve_check")->isEnabled());
    EXPECT_FALSE(w.Button("Raw_Data_Check")->isEnabled());
    const std::string text = ReadAll(scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt");
    EXPECT_EQ(text.rfind(" RPS Voltage Report ", 0), 0u);
    EXPECT_NE(text.find("\r\n\r\n Serial Number 123\r\n CRS 112.4\r\n V+12 = v0 \r\n V-12 = v1 \r\n V+5D = v2 \r\n"
                        " V+5E = v3 \r\n\r\n\r\n"),
              std::string::npos)
        << text;
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD1  111 1 32 1 ;"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SD1  114 1 32 1 ;"), log.end());
    // A later activation (after a message box, say) keeps what was typed.
    w.Activate();
    EXPECT_EQ(w.msdi_sn()->text(), "123");
}

// The interface unit's connector check after an activation that took PFIU 111.
TEST_F(Production_, TheInterfaceUnitConnectorCheckRecordsUploadsOnceAndLoadsTheReferenceFiles) {
    sim::UnitConfig u = Unit(111, {0, 64, 64});
    u.readyText = "System version 3.50";
    Start({u}, kRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    fs::create_directories(scratch_ / "msdit/mSDI/Sn0123");
    for (int serial : {1231, 1232}) {
        std::ofstream nom(scratch_ / ("msdit/mSDI/NOM" + std::to_string(serial) + ".TXT"), std::ios::binary);
        std::ofstream raw(scratch_ / ("msdit/mSDI/RAW" + std::to_string(serial) + ".TXT"), std::ios::binary);
        for (int p = 1; p <= 64; ++p) {
            char line[80];
            rt::CFormat(line, sizeof line, "%5d%13.3f %10.4f\r\n", p, 20.0 + serial % 10, p * 0.5);
            nom << line;
            rt::CFormat(line, sizeof line, "%5d%6d %6d  %6d%11.2f  %10.3f\r\n", p, 3000 + p, 2000 + serial % 10, 50,
                          2500.5, 1.25);
            raw << line;
        }
    }
    msdiT w;
    Operator op([&] {
        AnswerIdentityPrompt(w);
    });
    w.Activate();
    const size_t before = ReadAll(scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt").size();
    w.Click("Connector_Check");
    EXPECT_EQ(w.ResultColour("Connector_check_results"), kFailedColour);
    EXPECT_TRUE(w.ConnectorCheckDone);
    EXPECT_TRUE(w.Button("Ve_check")->isEnabled());
    EXPECT_EQ(w.RecordFileNumber(), 0);
    const std::string t = w.Text1();
    EXPECT_EQ(t.rfind(" mSDI Connector Test \r\n\r\n The following Connectors WORK \r\n"
                      " Connector  1 works  and has s/n  1231 @  15\r\n Connector  2 works  and has s/n  1232 @  15\r\n"
                      "\r\n These have not yet been shown to work \r\n Connector  3 not yet tested \r\n", 0),
              0u)
        << t;
    EXPECT_NE(t.find(" COMPARE to NOMINAL values on file \r\n uploading JXT coeffs (about 50 sec) -->  complete \r\n"
                     " End of Connector Check \r\n"),
              std::string::npos)
        << t;
    EXPECT_FLOAT_EQ(w.NomTx[1], 21.0f);
    EXPECT_FLOAT_EQ(w.NomPx[64], 32.0f);
    EXPECT_FLOAT_EQ(w.NomTx[65], 22.0f);
    EXPECT_EQ(w.RawRefA[65], 3001);
    EXPECT_EQ(w.RawRefB[65], 2002);
    EXPECT_EQ(w.RawRefC[1], 50);
    EXPECT_FLOAT_EQ(w.RawRefD[128], 2500.5f);
    EXPECT_FLOAT_EQ(w.RawRefE[2], 1.25f);
    const std::string block = ReadAll(scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt").substr(before);
    EXPECT_EQ(block.rfind(" mSDI Connector Test ", 0), 0u);
    EXPECT_NE(block.find(" ************ FAILED *********** \r\n" + WorksLine(1, 1231) + WorksLine(2, 1232) + FailedLine(3)),
              std::string::npos)
        << block;
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD5  111 0  0  ;"), log.end());
    // A second run of the same activation loads the files again but uploads no more.
    w.Click("Connector_Check");
    EXPECT_EQ(w.Text1().find("uploading"), std::string::npos);
    EXPECT_EQ(SystemSetup.MasterCrs, 111);
}

// The interface-unit connector check ended in its coefficient upload, after
// its connector block: its box is red, and its record holds the block under
// the line that says it ended early, where its verdict line would stand; no
// pass line. A check the operator stopped ends RUN ALL; the link giving up
// does not.
TEST_F(Production_, AnInterfaceUnitCheckEndedEarlyIsRecordedSo) {
    struct Case {
        const char* way;
        std::function<void()> end;
        const char* why;
        bool runAllGoesOn;
    };
    const Case cases[] = {
        {"Stop", [] { RequestStop(); }, "stopped by the operator", false},
        {"silent unit", [this] {
             Link.ReplyTimeoutMs = ::testing_support::kShortReplyTimeoutMs;
             sim.setSilent(0, true);
         }, "reply time-out", true},
    };
    Start({Unit(111, {0, 64, 64, 64, 64, 64, 64, 64, 64})}, kRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    fs::create_directories(scratch_ / "msdit/mSDI/Sn0123");
    const std::string path = scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        sim.setSilent(0, false);
        Link.ReplyTimeoutMs = 0;
        msdiT w;
        bool ended = false;
        Operator op([&] {
            if (AnswerIdentityPrompt(w)) return;
            if (ended || w.Text1().find(" uploading JXT coeffs (about 50 sec) --> ") == std::string::npos) return;
            ended = true;
            c.end();
        });
        w.Activate();
        const size_t before = ReadAll(path).size();
        w.Click("RUN_ALL_TESTS");
        ASSERT_TRUE(ended);
        EXPECT_EQ(w.ResultColour("Connector_check_results"), kFailedColour);
        EXPECT_NE(w.Text1().find(std::string(" TEST ENDED EARLY - ") + c.why + "\r\n"), std::string::npos) << w.Text1();
        EXPECT_FALSE(StopIsRequested());
        for (const char* b : {"RUN_ALL_TESTS", "Connector_Check", "Ve_check", "Avg_EU_Check", "Raw_Data_Check"})
            EXPECT_TRUE(w.Button(b)->isEnabled()) << b;
        EXPECT_EQ(w.RecordFileNumber(), 0);
        const std::string added = ReadAll(path).substr(before);
        std::string block;
        for (int n = 1; n <= 8; ++n) block += WorksLine(n, 1230 + n);
        const std::regex first(" mSDI Connector Test \\d\\d-\\d\\d-\\d{4}   \\d\\d:\\d\\d:\\d\\d \\*{12} FAILED \\*{11} TEST ENDED EARLY - " +
                               std::string(c.why) + "\r\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(added, m, first)) << added;
        EXPECT_EQ(m.position(0), 0) << added;
        EXPECT_EQ(m.suffix().str().rfind(block + "\r\n\r\n", 0), 0u) << added;
        EXPECT_EQ(added.find(" -- Passed "), std::string::npos) << added;
        // RUN ALL went on to the next check only when the operator had not stopped it.
        EXPECT_EQ(added.find(" Excitation Voltage Check ") != std::string::npos, c.runAllGoesOn) << added;
        EXPECT_EQ(w.Text1().find(" RUN ALL ended early - the tests after it were not run ") == std::string::npos,
                  c.runAllGoesOn)
            << w.Text1();
    }
}

// MSDI-TEST's RUN ALL with the operator's Stop between its connector check
// and its excitation voltage check: RUN ALL ends there, as the final test's
// does, and nothing is recorded against the check that never ran.
TEST_F(Production_, AStopBetweenTwoInterfaceUnitChecksEndsRunAll) {
    Start({Unit(111, {0, 64, 64, 64, 64, 64, 64, 64, 64})}, kRoutes);
    Device(1, kDeviceOstrel, 111, 1);
    Connect(1, 0);
    fs::create_directories(scratch_ / "msdit/mSDI/Sn0123");
    const std::string path = scratch_ / "msdit/mSDI/Sn0123/mSDI-FT0123.txt";
    msdiT w;
    bool stopped = false;
    Operator op([&] {
        if (AnswerIdentityPrompt(w)) return;
        if (stopped || w.Text1().find(" End of Connector Check ") == std::string::npos) return;
        stopped = true;
        RequestStop();
    });
    w.Activate();
    const size_t before = ReadAll(path).size();
    w.Click("RUN_ALL_TESTS");
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(StopIsRequested());
    EXPECT_EQ(w.ResultColour("Connector_check_results"), kPassedColour);
    for (const char* box : {"Ve_check_results", "Avg_EU_check_results", "Raw_Data_Check_Results"})
        EXPECT_EQ(w.ResultColour(box), kWindowBackground) << box;
    EXPECT_NE(w.Text1().find(" stopped by the operator between two tests \r\n"
                             " RUN ALL ended early - the tests after it were not run \r\n"),
              std::string::npos)
        << w.Text1();
    for (const char* b : {"RUN_ALL_TESTS", "Connector_Check", "Ve_check", "Avg_EU_Check", "Raw_Data_Check"})
        EXPECT_TRUE(w.Button(b)->isEnabled()) << b;
    const std::string added = ReadAll(path).substr(before);
    std::string block;
    for (int n = 1; n <= 8; ++n) block += WorksLine(n, 1230 + n);
    const std::regex connector(" mSDI Connector Test \\d\\d-\\d\\d-\\d{4}   \\d\\d:\\d\\d:\\d\\d -- Passed \r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(added, m, connector)) << added;
    EXPECT_EQ(m.position(0), 0) << added;
    EXPECT_EQ(m.suffix().str(), block + "\r\n\r\n") << added;
}

// MSDI-TEST's EXIT sends every unit its default scan set-up, bounded per
// unit: a silent unit holds it for one closing bound of the program's clock,
// not for a bound shared by all, and the unit after it is set up in full.
// The closings of the window's launcher that follow (the resynchronisation,
// the discovery and set-up) do not wait for the unit found silent again: from
// the press to the main window, one closing bound.
TEST_F(Production_, ASilentUnitHoldsTheInterfaceUnitExitForOneUnitsBoundOnly) {
    Start({Unit(111, {0, 64}), Unit(112, {0, 64})}, kRoutes);
    sim.setClock([this] { return clock_.now(); });
    for (int d = 1; d <= 2; ++d) {
        Device(d, kDeviceOstrel, static_cast<int16_t>(110 + d), static_cast<int16_t>(d));
        Connect(static_cast<int16_t>(d), d - 1);
        ScanMirror.ScannerTable[static_cast<std::size_t>((d - 1) * 8 + 1)] = 64;  // the last discovery's
    }
    sim.setSilent(0, true);
    msdiT w;
    const uint32_t pressed = clock_.tickCount();
    w.Click("EXIT_MSDI_TEST");
    EXPECT_TRUE(w.Gone());
    EXPECT_FALSE(ClosingResyncAll("Resynchronisation after the window"));
    EXPECT_FALSE(ClosingSetUp("Scanner discovery and default scan set-up after the window", true));
    const uint32_t took = clock_.tickCount() - pressed;
    EXPECT_GE(took, kClosingCommandMs);
    EXPECT_LE(took, kClosingCommandMs + 1000) << console.Text();
    EXPECT_EQ(Count(console.Text(), "Default scan set-up after EXIT: the unit did not answer (unit 111)"), 1u)
        << console.Text();
    const auto silent = sim.commandLog(0);
    EXPECT_NE(std::find(silent.begin(), silent.end(), "SD5  111 -1 5000  ;"), silent.end());
    EXPECT_EQ(sim.commandLog(1).back(), "SD5  112 -1 5000  ;");
    EXPECT_EQ(sim.state(1).defined, (std::array<int, 9>{0, 64}));
}

}  // namespace
}  // namespace trelwin::productiontest
