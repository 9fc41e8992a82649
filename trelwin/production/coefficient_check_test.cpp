// The final test's coefficient check against a simulated unit 111: the
// extraction's commands and file, and the comparison with factory files.
#include "trelwin/production/Ostrel_Final_Test.h"
#include "trelwin/production/production_test_support.h"

#include "platform/system/events.h"
#include "trelwin/calibration/coef_dump.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "testing/file_text.h"

#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// One route entry per line, each ended by CR LF. The commands the extraction sends (SD1, SD2, SD3,
// SD5 and OP3) all have an entry here.
constexpr const char* kRoutes =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP3 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";

using ::testing_support::ReadAll;

// Runs the real window class against simulated unit 111. A test names the scanners, runs an
// extraction directly or through the button, then judges it by the simulator's command log, the
// files in the unit's folder, the window text and the coefficient store. Simulator faults are set
// between runs, so one started unit can serve several cases.
class CoefficientCheck_ : public productiontest::FinalTestUnit_ {
protected:
    // FinalTest, Launchers and CoefDump outlive a single test, so they are reset here and again in
    // TearDown. Coefficients left by an earlier test could otherwise satisfy a check on the store.
    void SetUp() override {
        SetUpUnits();
        FinalTest.reset();
        Launchers.reset();
        CoefDump.reset();
        FindDefaultUnit();
        Discovery.QueryFamily[2] = "Ostrel";
        // The extraction opens its dump file and the comparison its log with plain output streams,
        // which do not create missing folders.
        fs::create_directories(UnitDir());
    }
    void TearDown() override {
        TearDownUnits();
        FinalTest.reset();
        Launchers.reset();
        CoefDump.reset();
        sys::setClock(nullptr);
    }
    // The unit paces its data on the real clock.
    void StartUnit(std::array<int, 9> scanners) { StartDefaultUnit({Unit(111, scanners)}, kRoutes, false); }
    // Builds the same path as CompareWithFactoryFile. The model carries the start of the folder
    // name: "QVS64K/Sn" with serial "1232" gives zft/QVS64K/Sn1232/E1232.COF under the scratch
    // folder.
    std::string Factory(const std::string& model, const std::string& serial) const {
        return scratch_ / ("zft/" + model + serial + "/E" + serial + ".COF");
    }
    // Copies a file that an extraction has already written, so the extraction must run first. The
    // copy is equal byte for byte until a test edits either side.
    void PlaceFactoryCopy(const std::string& local, const std::string& factory) {
        fs::create_directories(fs::path(factory).parent_path());
        fs::copy_file(UnitDir() + "/" + local, factory, fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> LogFrom(std::size_t from) {
        auto log = sim.commandLog(0);
        return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
    }
};

TEST_F(CoefficientCheck_, ExtractionSendsTheReadCommandsAndWritesTheLoadFile) {
    // The index is the scanner number and the value its port count: scanner 2 has 64 ports, and
    // entry 0 stands for no scanner.
    StartUnit({0, 0, 64, 0, 0, 0, 0, 0, 0});
    Ostrel_Final_Test w;
    w.Activate();
    const std::size_t before = sim.commandLog(0).size();
    // Reads scanner 2 but writes the file for target scanner 1, so the commands sent use channels
    // 201 to 264 while the file uses 101 to 164.
    const auto e = w.ExtractScannerCoefficients(111, 2, 1);
    EXPECT_EQ(e.serial, "1232");
    EXPECT_EQ(e.portCount, 64.0f);
    EXPECT_TRUE(e.written);
    const auto log = LogFrom(before);
    // With n = 2 and 64 ports: -2 is the negated scanner number, 201 is 2 × 100 + 1, 264 is 200 +
    // 64 and 65 is 1 + 64. The header is read first because the trailer and port commands need its
    // port count. NumText puts a blank before a positive number, hence the double blanks; the
    // range drops it after the dash.
    std::vector<std::string> expected = {
        "SD1  111  -2 64 1;", "SD2  111 1   1 0 1 0 FREE SEQ  1 ;", "SD3  111 1  201 ;", "SD5  111 1   0  0 ;",
        "OP3  111 -1 ;",      "SD1  111 ( -2 64 1 ) ;",              "SD2  111 1 0 1 0 FREE SEQ 1;",
        "SD3  111 1  264 ;",  "SD5  111 1   0  65 ;",                 "OP3  111 -1 ;",
        "SD1  111 (  2 64 1 ) ;", "SD2  111 1   1 0 1 0 FREE SEQ 1;", "SD3  111 1  201-264 ;", "SD5  111 1 0 ;"};
    // After the one sweep over all ports, each port's table is fetched by its own OP3, in rising
    // order.
    for (int k = 1; k <= 64; ++k) expected.push_back("OP3  111 -1  " + std::to_string(200 + k) + " ;");
    // The log goes on with the commands that set the unit up again, so only its beginning is
    // compared. The assertion stops the test before the iterator below could run past the end.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // No write reaches the scanner.
    for (const auto& c : log) EXPECT_NE(c.rfind("SD4", 0), 0u) << c;

    const std::string file = ReadAll(UnitDir() + "/E1232.COF");
    EXPECT_EQ(file.rfind("#\r\n# Coefficient Load file for QVS scanner # 1232\r\n", 0), 0u);
    EXPECT_NE(file.find("\r\n# In current setup, this is scanner number  2\r\n"), std::string::npos);
    EXPECT_NE(file.find("\r\nSD1  111 ( -1 64 1 ) ;\r\nSD2  111 1   1 0 1 0 FREE SEQ 1;\r\nSD3  111 1  101\r\n"),
              std::string::npos);
    EXPECT_NE(file.find("\r\nSD3  111 1  101-164 ;\r\n"), std::string::npos);
    EXPECT_NE(file.find("\r\n#   Port Number  164\r\n"), std::string::npos);
    // Measures from the last end marker to the end of the file, so text added after the end block,
    // or a missing block, changes the length.
    EXPECT_EQ(file.size() - file.rfind("#  end of file "), std::string("#  end of file \r\n#\r\n#\r\n#  Compare PASSED \r\n#\r\n").size());
    EXPECT_EQ(CoefDump.CoefStore[0][5], 64.0f);
    EXPECT_NE(w.Text1().find(" READY \r\n"), std::string::npos);
    // Every port's coefficients are kept in the store.
    sim::CoefficientMemory m = sim.state(0).coefficients.memory;
    // The store counts ports and coefficients from 1, with row 0 kept for the header, while the
    // simulator's memory counts from 0. Port 1's first value is therefore CoefStore[1][1] here and
    // ports[0][0] there.
    for (int k = 1; k <= 64; ++k)
        for (int i = 1; i <= 23; ++i)
            ASSERT_EQ(CoefDump.CoefStore[static_cast<size_t>(k)][static_cast<size_t>(i)],
                      m.scanners[2].ports[static_cast<size_t>(k - 1)][static_cast<size_t>(i - 1)]);

    // A second run replaces the file.
    w.ExtractScannerCoefficients(111, 2, 1);
    // Appending would double the file. Equality also means that nothing written into it may vary
    // from run to run, such as a time.
    EXPECT_EQ(ReadAll(UnitDir() + "/E1232.COF"), file);
}

// A port whose read did not bring its 23 coefficients ends the file before
// that port, without its end lines: nothing the unit did not say reaches a
// file that is later loaded into scanners.
TEST_F(CoefficientCheck_, APortReadWithoutItsCoefficientsLeavesTheFileIncomplete) {
    // Each fault hits the third port only: channel 203 on the unit, ports[2] in its memory and 103
    // in the file. Ports 1 and 2 must still be written.
    const struct {
        const char* name;
        std::function<void(sim::UnitSimulator&)> fault;
        const char* why;
    } cases[] = {
        {"refused", [](sim::UnitSimulator& s) { s.setRefuses(0, {"OP3 111 -1 203"}); },
         " Coefficient Check: port 203 was refused by the unit (code 133, type 128)"},
        {"another kind",
         [](sim::UnitSimulator& s) { s.changeConfig(0, [](sim::UnitConfig& u) { u.acknowledgesOnly = {"OP3 111 -1 203"}; }); },
         " Coefficient Check: port 203 was answered by a reply of another kind (code 133, type 4)"},
        {"short", [](sim::UnitSimulator& s) { s.editCoefficients(0, [](sim::CoefficientMemory& m) { m.shortReplies[203] = 5; }); },
         " Coefficient Check: port 203 was answered with 5 of its 23 coefficients"},
        {"not a number",
         [](sim::UnitSimulator& s) { s.editCoefficients(0, [](sim::CoefficientMemory& m) { m.scanners[2].ports[2][7] = std::nanf(""); }); },
         " Coefficient Check: port 203 gave a coefficient that is not a number"},
    };
    StartUnit({0, 0, 64, 0, 0, 0, 0, 0, 0});
    // Taken before any fault is set, because all four cases share one unit and each must start
    // from the same coefficients.
    const sim::CoefficientMemory healthy = sim.state(0).coefficients.memory;
    Ostrel_Final_Test w;
    w.Activate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault(sim);
        // Emptied so that the message found below belongs to this case.
        console.SetText("");
        const auto e = w.ExtractScannerCoefficients(111, 2, 1);
        EXPECT_FALSE(e.written);
        const std::string text = console.Text();
        const auto said = text.find(c.why);
        ASSERT_NE(said, std::string::npos) << text;
        EXPECT_NE(text.find("; " + UnitDir() + "/E1232.COF is incomplete. \r\n", said), std::string::npos) << text;
        const std::string file = ReadAll(UnitDir() + "/E1232.COF");
        // Port 102 as the unit holds it, then only the comment lines of port 103.
        const auto p102 = file.find("SD4  111 -1  102 +\r\n");
        ASSERT_NE(p102, std::string::npos) << file;
        // The comment lines go out before the port is read, so they are the last thing in the file
        // when the read fails.
        EXPECT_EQ(file.substr(file.find("#   Port Number  103")), "#   Port Number  103\r\n# \r\n") << file;
        EXPECT_EQ(file.find("SD4  111 -1  103"), std::string::npos);
        EXPECT_EQ(file.find("Compare PASSED"), std::string::npos);
        std::string lower = file;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("nan"), std::string::npos);
        // The unit is set up again all the same.
        EXPECT_NE(w.Text1().find(" READY \r\n"), std::string::npos);
        // The cases leave identical partial files, so a leftover one could hide a case that wrote
        // nothing.
        fs::remove(UnitDir() + "/E1232.COF");
        // Every kind of fault is undone after each case, whichever was set, so that none carries
        // over into the next.
        sim.setRefuses(0, {});
        sim.changeConfig(0, [](sim::UnitConfig& u) { u.acknowledgesOnly.clear(); });
        sim.editCoefficients(0, [&](sim::CoefficientMemory& m) { m = healthy; });
    }
}

TEST_F(CoefficientCheck_, APortCountOfZeroWritesNoPortBlocks) {
    StartUnit({0, 64, 0, 0, 0, 0, 0, 0, 0});
    // Header entry 4, counted from 0, is the port count. The scanner keeps its 64 ports in memory,
    // but the extraction goes by the header and reads none.
    sim.editCoefficients(0, [](sim::CoefficientMemory& m) { m.scanners[1].header[4] = 0; });
    Ostrel_Final_Test w;
    w.Activate();
    const std::size_t before = sim.commandLog(0).size();
    const auto e = w.ExtractScannerCoefficients(111, 1, 1);
    EXPECT_EQ(e.portCount, 0.0f);
    // The prefix matches a read of any channel from 101 up, but not the header and trailer reads,
    // which end in "-1 ;".
    for (const auto& c : LogFrom(before)) EXPECT_NE(c.rfind("OP3  111 -1  1", 0), 0u) << c;
    const std::string file = ReadAll(UnitDir() + "/E1231.COF");
    EXPECT_NE(file.find("\r\nSD3  111 1  101-100 ;\r\n# \r\nSD5  111 1 -3 ;\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("Port Number"), std::string::npos);
    EXPECT_EQ(w.Text1().find("Port Number"), std::string::npos);
}

TEST_F(CoefficientCheck_, MatchingFactoryFilesPassAChangedCoefficientFailsWithItsLines) {
    StartUnit({0, 64, 64, 0, 0, 0, 0, 0, 0});
    Ostrel_Final_Test w;
    w.Activate();
    w.Scanner_Discovery();
    w.ExtractScannerCoefficients(111, 1, 1);
    w.ExtractScannerCoefficients(111, 2, 1);
    PlaceFactoryCopy("E1231.COF", Factory("QVS64K/Sn", "1231"));
    PlaceFactoryCopy("E1232.COF", Factory("QVS64K/Sn", "1232"));
    // Case, blanks, comments and the ignored trailer lines do not count.
    {
        std::string f = ReadAll(Factory("QVS64K/Sn", "1232"));
        // The comparison steps through each file separately, passing over comments and empty
        // lines, so these extra lines do not shift the pairing.
        f = "# another comment\r\n\r\n" + f;
        for (auto& ch : f) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto doc = f.find("\"doc=");
        // Gives the DOC line another value and leading blanks. The key is taken from the three
        // characters after the quote once the line is trimmed, so the difference is ignored.
        f.replace(doc, 5, "   \"DOC=1999");
        // The unnamed stream closes at the end of the statement, so the whole file is on disk
        // before the click reads it.
        std::ofstream(Factory("QVS64K/Sn", "1232"), std::ios::binary) << f;
    }
    const std::string record = w.RecordFilePath();
    std::size_t before = ReadAll(record).size();
    w.Click("Coefficient_Check");
    EXPECT_EQ(w.ResultColour("coeff_check_results"), kPassedColour);
    EXPECT_EQ(ReadAll(record).substr(before), " Coefficient Check for each scanner  -- Passed \r\n\r\n");
    EXPECT_NE(w.Text1().find(" Factory File name = " + Factory("QVS64K/Sn", "1232") + "\r\n"), std::string::npos);

    // Changes the first coefficient of scanner 1's port 4. The click extracts afresh, so the local
    // file gets 42 while the factory copy keeps the old value; scanner 2 still matches.
    sim.editCoefficients(0, [](sim::CoefficientMemory& m) { m.scanners[1].ports[3][0] = 42; });
    // The log is opened for appending, so the first click's lines must go before lines are
    // counted. A failing comparison leaves its start line, the local line, the factory line, a
    // blank and its end line; a passing one only start and end.
    fs::remove(UnitDir() + "/HPQxxx.txt");
    before = ReadAll(record).size();
    w.Click("Coefficient_Check");
    EXPECT_EQ(w.ResultColour("coeff_check_results"), kFailedColour);
    EXPECT_EQ(ReadAll(record).substr(before),
              std::string(" Coefficient Check for each scanner ") + kFailText + "\r\n\r\n");
    const std::string hpq = ReadAll(UnitDir() + "/HPQxxx.txt");
    EXPECT_NE(hpq.find("(     42.000000000"), std::string::npos) << hpq;
    // Two comparisons: the first shows its one differing pair, the second none.
    EXPECT_EQ(std::count(hpq.begin(), hpq.end(), '\n'), 2 + 3 + 2);
    EXPECT_EQ(hpq.rfind("start of compare", 0), 0u);
    EXPECT_TRUE(w.Button("Coefficient_Check")->isEnabled());
}

TEST_F(CoefficientCheck_, AMissingFactoryFileFailsThatScannerAndTheOthersAreStillChecked) {
    StartUnit({0, 64, 64, 0, 0, 0, 0, 0, 0});
    Ostrel_Final_Test w;
    w.Activate();
    w.Scanner_Discovery();
    w.ExtractScannerCoefficients(111, 2, 1);
    PlaceFactoryCopy("E1232.COF", Factory("QVS64K/Sn", "1232"));
    w.Click("Coefficient_Check");
    EXPECT_EQ(w.ResultColour("coeff_check_results"), kFailedColour);
    const std::string hpq = ReadAll(UnitDir() + "/HPQxxx.txt");
    EXPECT_NE(hpq.find("factory file not found"), std::string::npos);
    // Searching from position 10 skips the first start line and finds scanner 2's. A mismatch
    // would leave a blank line after it, so finding none shows that scanner 2 compared equal.
    EXPECT_EQ(hpq.find("\r\n\r\n", hpq.find("start of compare", 10)), std::string::npos) << hpq;
    EXPECT_NE(w.Text1().find(" Factory File name = " + Factory("QVS64K/Sn", "1232")), std::string::npos);
}

TEST_F(CoefficientCheck_, NoScannersFails) {
    // The empty list sets all nine entries to zero, so the click's loop checks nothing and the
    // verdict comes from its count of zero.
    StartUnit({});
    Ostrel_Final_Test w;
    w.Activate();
    w.Scanner_Discovery();
    w.Click("Coefficient_Check");
    EXPECT_EQ(w.ResultColour("coeff_check_results"), kFailedColour);
    EXPECT_NE(w.Text1().find(" No scanner found - no coefficients were checked "), std::string::npos) << w.Text1();
    const std::string r = ReadAll(UnitDir() + "/FT0037.txt");
    EXPECT_NE(r.find(" Coefficient Check for each scanner  ************ FAILED *********** \r\n"), std::string::npos) << r;
}

TEST_F(CoefficientCheck_, AHostileSerialNeverReachesAPath) {
    StartUnit({0, 64, 0, 0, 0, 0, 0, 0, 0});
    // The serial becomes part of the dump file's name and the factory path. This one fails
    // SerialFitsFileName, so no dump is opened, neither file is read for comparison and the
    // scanner fails.
    sim.editCoefficients(0, [](sim::CoefficientMemory& m) { m.scanners[1].headerTexts[1] = "SER=../x/  "; });
    Ostrel_Final_Test w;
    w.Activate();
    w.Scanner_Discovery();
    w.Click("Coefficient_Check");
    EXPECT_EQ(w.ResultColour("coeff_check_results"), kFailedColour);
    EXPECT_FALSE(fs::exists(UnitDir() + "/E../x/.COF"));
    // The factory name is still shown as text, which tells that the comparison was reached.
    EXPECT_NE(w.Text1().find(" Factory File name = "), std::string::npos);
}

}  // namespace
}  // namespace trelwin
