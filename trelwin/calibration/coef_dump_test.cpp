// The coefficient dump and compare, and the read-back, against a simulated unit.
#include "trelwin/calibration/coef_dump.h"
#include "testing/file_text.h"
#include "trelwin/calibration/coef_file.h"
#include "trelwin/calibration/coef_readback.h"

#include "trelwin/calibration/calibration_test_support.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace trelwin {
namespace {

using caltest::CalibrationFixture;
using caltest::kScanner1File;

std::string Golden(const std::string& name) {
    return ::testing_support::ReadAll(std::string(CALIBRATION_TESTDATA) + "/" + name);
}

// The file must equal the golden one; a copy of what was written is left
// beside the test's build for a look when it does not.
void ExpectGolden(const std::string& written, const std::string& golden, const std::string& name) {
    // The bytes are written in binary mode, so the copy keeps its \r\n line ends and can be
    // compared directly with the golden file.
    if (written != golden) std::ofstream(std::string(::testing::TempDir()) + name, std::ios::binary) << written;
    // Compared inside EXPECT_TRUE so that a mismatch reports two sizes instead of printing both
    // whole files.
    EXPECT_TRUE(written == golden) << "written " << written.size() << " bytes, golden " << golden.size();
}

using CoefDump_ = CalibrationFixture;

TEST_F(CoefDump_, DumpsOfScanner1MatchTheGoldenFilesAndAppendOnTheSameDay) {
    // A copy taken before the dump, so the stored table is judged against what the simulated
    // scanner held at the start.
    const sim::CoefficientMemory mem = Memory();
    Run("DUMP-JXT-COEFFS-SCANNER-TO-DISK 111 1");
    ExpectGolden(ReadFile(kScanner1File), Golden("dump_111_R1_S1.COF"), "dump_111_R1_S1.COF");
    EXPECT_TRUE(CoefDump.CoefDumpDone);
    // The completion lines replace the console; the scanner discovery's lines follow.
    const std::string text = console.Text();
    // rfind with position 0 can match only at the start of the text, which makes this a
    // starts-with check.
    EXPECT_EQ(text.rfind(" Coefficient dump-to-disk complete.\r\n Re-initializing the Ostrel now...\r\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 9), " READY \r\n");
    // The first set-up command searched the port count: 16, 32 and 48 were refused.
    std::vector<std::string> sd1;
    // Picks out the header set-up's SD1 commands only: the later SD1 commands have a parenthesis
    // after the unit address, as in "SD1  111 ( -1 64 1 ) ;", and do not match this prefix.
    for (const auto& c : sim.commandLog(0))
        if (c.rfind("SD1  111  -1", 0) == 0) sd1.push_back(c);
    EXPECT_EQ(sd1, (std::vector<std::string>{"SD1  111  -1   16 1;", "SD1  111  -1   32 1;", "SD1  111  -1   48 1;",
                                             "SD1  111  -1   64 1;"}));
    const auto& s1 = mem.scanners[1];
    // The store counts values from 1 and the simulated header from 0, hence k + 1; row 0 holds the
    // header and row p the p-th port.
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(CoefDump.CoefStore[0][k + 1], s1.header[k]);
    for (std::size_t p = 1; p <= 64; ++p)
        for (std::size_t k = 1; k <= 23; ++k) ASSERT_EQ(CoefDump.CoefStore[p][k], s1.ports[p - 1][k - 1]);

    // A dump sets this flag but does not clear it at its start, so it is lowered here to prove
    // that the second run raises it again.
    CoefDump.CoefDumpDone = false;
    // Still reads scanner 1 but addresses the file to scanner 2, so ports 1 to 64 are numbered 201
    // to 264. Serial number and day are unchanged, so the file name is too, and the new text lands
    // behind the first dump.
    Run("DUMP-JXT-COEFFS-SCANNER-TO-DISK 111 1 2");
    ExpectGolden(ReadFile(kScanner1File), Golden("dump_111_R1_S1.COF") + Golden("dump_111_R1_S2.COF"),
                 "dump_111_R1_S1_S2.COF");
    EXPECT_TRUE(CoefDump.CoefDumpDone);
}

// An ordinary dump fills the store, and the later COMPARE runs only count differences from it. The
// store must therefore stay equal to the first reading even after the scanner's memory has been
// edited.
TEST_F(CoefDump_, ComparePassesThenFailsWithTheCountOfChanges) {
    Run("DUMP-JXT-COEFFS-SCANNER-TO-DISK 111 1");
    const auto stored = CoefDump.CoefStore;
    const std::string ordinary = ReadFile(kScanner1File);
    Run("DUMP-JXT-COEFFS-SCANNER-TO-DISK 111 1 1 COMPARE");
    EXPECT_EQ(CoefDump.CoefStore, stored);
    EXPECT_EQ(ReadFile("E1231.CMP"), "#  Compare PASSED \r\n");
    // Both dumps share one file, so cutting off the length of the first leaves just the
    // comparison's part.
    const std::string second = ReadFile(kScanner1File).substr(ordinary.size());
    EXPECT_NE(second.find("#\r\n#  Compare PASSED \r\n#\r\n"), std::string::npos);
    // The comparison's file differs from the ordinary one only in its verdict.
    std::string expected = ordinary;
    expected.replace(expected.find(kNotCompared), std::string(kNotCompared).size(), "#  Compare PASSED ");
    EXPECT_EQ(second, expected);

    // One header value and two coefficients change, the latter in the first and the last port, so
    // the expected count is 1 + 2 = 3. The port count, header[4], is left alone because it drives
    // the port loop.
    sim.editCoefficients(0, [](sim::CoefficientMemory& m) {
        m.scanners[1].header[3] += 1;
        m.scanners[1].ports[0][5] = 42;
        m.scanners[1].ports[63][22] = -7;
    });
    Run("DUMP-JXT-COEFFS-SCANNER-TO-DISK 111 1 COMPARE");
    EXPECT_EQ(ReadFile("E1231.CMP"), "#  Compare PASSED \r\n#  Compare FAILED - count =  3\r\n");
    const std::string third = ReadFile(kScanner1File);
    const std::string tail = "#\r\n#  Compare FAILED - count =  3\r\n#\r\n";
    EXPECT_EQ(third.substr(third.size() - tail.size()), tail);
    // COMPARE as the fourth word is target 0: channels from 1.
    EXPECT_NE(third.find("#   Port Number  1\r\n", ordinary.size() + second.size()), std::string::npos);
    EXPECT_EQ(CoefDump.CoefStore, stored);
}

// These texts are judged after the trailer is read but before the coefficient file is opened,
// which is why the folder must still be empty at the end.
TEST_F(CoefDump_, ScannerTextsThatCannotGoIntoAFileAreRefused) {
    const struct {
        int field;
        std::string text;
        const char* why;
    } cases[] = {
        {1, "SER=1/2     ", "cannot name a file"},
        {1, "SER=..      ", "cannot name a file"},
        {0, "MOD=A\"B     ", "line break or a quote"},
        {0, "MOD=A\r\nB   ", "line break or a quote"},
    };
    for (const auto& c : cases) {
        sim.editCoefficients(0, [&](sim::CoefficientMemory& m) { m.scanners[3].headerTexts[static_cast<std::size_t>(c.field)] = c.text; });
        CoefDump.CoefDumpDone = false;
        Run("DUMP-JXT-COEFFS-SCANNER-TO-DISK 111 3");
        EXPECT_NE(console.Text().find(c.why), std::string::npos) << c.text;
        EXPECT_EQ(console.Text().find("dump-to-disk complete"), std::string::npos) << c.text;
        EXPECT_TRUE(CoefDump.CoefDumpDone);
        // Edits stay in the simulated unit, so both texts are put back; otherwise the bad serial
        // number would also refuse the later model text cases and hide their own reason.
        sim.editCoefficients(0, [](sim::CoefficientMemory& m) {
            m.scanners[3].headerTexts[0] = "MOD=QVS-16  ";
            m.scanners[3].headerTexts[1] = "SER=1233    ";
        });
    }
    // Nothing was written anywhere in the folder.
    EXPECT_TRUE(QDir(QString::fromStdString(Folder())).entryList(QDir::Files).isEmpty());
}

// What a scanner holds that cannot make a backup file: the dump says why,
// never that it completed, and leaves no written backup behind.
TEST_F(CoefDump_, RecordsThatCannotMakeABackupAreReported) {
    // The header is read up to three times, with a box after the first and second failure, hence
    // 2. The infinite value is refused before a file is opened. The bad coefficient is in
    // ports[4], the fifth port, so its number is 100 * 3 + 5 = 305, and by then the file already
    // holds ports 301 to 304.
    const struct {
        const char* name;
        std::function<void(sim::ScannerMemory&)> edit;
        const char* why;
        std::size_t retryBoxes;  // "will retry" boxes before the dump gives up
    } cases[] = {
        {"no SER= field", [](sim::ScannerMemory& m) { m.headerTexts[1] = "XXX=1233    "; },
         "was read 3 times without a serial number", 2},
        {"full scale not a number", [](sim::ScannerMemory& m) { m.header[5] = std::numeric_limits<float>::infinity(); },
         "header holds a value that is not a number", 0},
        {"coefficient not a number", [](sim::ScannerMemory& m) { m.ports[4][7] = std::nanf(""); },
         "Port  305 gave a coefficient that is not a number", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.clear();
        for (std::size_t i = 0; i < c.retryBoxes; ++i) dialogs_.answer(ui::Answer::OK);
        const sim::ScannerMemory original = sim.state(0).coefficients.memory.scanners[3];
        sim.editCoefficients(0, [&](sim::CoefficientMemory& m) { c.edit(m.scanners[3]); });
        console.SetText("");
        CoefDump.CoefDumpDone = false;
        // Raised beforehand so that the check for false below proves the dump itself lowered it.
        CoefDump.CoefDumpWritten = true;
        Run("DUMP-JXT-COEFFS-SCANNER-TO-DISK 111 3");
        EXPECT_NE(console.Text().find(c.why), std::string::npos) << console.Text();
        EXPECT_EQ(console.Text().find("dump-to-disk complete"), std::string::npos);
        EXPECT_TRUE(CoefDump.CoefDumpDone);
        EXPECT_FALSE(CoefDump.CoefDumpWritten);
        EXPECT_EQ(dialogs_.shown().size(), c.retryBoxes);
        sim.editCoefficients(0, [&](sim::CoefficientMemory& m) { m.scanners[3] = original; });
    }
    // No file holds a value that is not a number.
    for (const QString& f : QDir(QString::fromStdString(Folder())).entryList(QDir::Files)) {
        std::string text = ::testing_support::ReadAll(Folder() + "/" + f.toStdString());
        // Lower-casing lets one search find any spelling of nan or inf; the cast to unsigned char
        // is needed because tolower is undefined for negative values.
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(text.find("nan"), std::string::npos) << f.toStdString();
        EXPECT_EQ(text.find("inf"), std::string::npos) << f.toStdString();
    }
}

// The read-back sends a fixed list: five commands for the header, five for the trailer and four to
// read the ports. Unlike the dump it neither searches for a port count nor repeats a refused
// command.
TEST_F(CoefDump_, ReadBackSendsItsFourteenCommandsEvenWhenOneIsRefused) {
    const std::vector<std::string> expected = {
        "SD1  111  -1 64 1;",
        "SD2  111 1   1 0 1 0 FREE SEQ  1 ;",
        "SD3  111 1  101 ;",
        "SD5  111 1   0  0 ;",
        "OP3  111 -1 ;",
        "SD1  111 ( -1 64 1 ) ;",
        "SD2  111 1      1 0 1 0 FREE SEQ 1;",
        "SD3  111 1  164 ;",
        "SD5  111 1   0  65 ;",
        "OP3  111 -1 ;",
        "SD1  111 (  1 64 1 ) ;",
        "SD2  111 1   1 0 1 0 FREE SEQ 1;",
        "SD3  111 1  101-164 ;",
        "SD5  111 1 0 ;",
    };
    EXPECT_EQ(ReadBackCommands(111), expected);
    // Refuses the header's SD3, a command the dump would repeat until it was accepted.
    sim.setRefuses(0, {"SD3  111 1  101 ;"});
    int16_t crs = 111;
    ReadScannerCoefficients(crs);
    ReadScannerCoefficients(crs);
    std::vector<std::string> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    // Two runs must log exactly 28 commands, with the refused one appearing once per run: it is
    // not sent again and does not stop those after it.
    EXPECT_EQ(sim.commandLog(0), twice);
    // The range definition comes last among the SD3 commands, so finding it here shows the
    // sequence went on past the refusal.
    EXPECT_EQ(sim.state(0).scanDefinitions[3], "SD3  111 1  101-164 ;");
    // The caller's own read then finds scanner 1's 64 ports.
    std::string op3 = "OP3  111  -1  101-164 ;";
    SendSocketCmd(op3, 1);
    GetSocketResponse(1);
    DecodePacket();
    EXPECT_EQ(Packets.Header[5], 64);
    // PacketData counts from 1 with 23 values per port, so index 64 * 23 = 1472 is the last
    // coefficient of port 64, which the simulated memory keeps at ports[63][22].
    EXPECT_EQ(Packets.PacketData[64 * 23], Memory().scanners[1].ports[63][22]);
}

}  // namespace
}  // namespace trelwin
