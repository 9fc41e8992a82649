/*
 * Compares the set-up text with stored golden files byte for byte, and checks the file names, the
 * refusal of unfit texts and the warm-up and back-up formats. Example supplies the base set that
 * the set-up tests alter. Tests that touch the disk work in a temporary folder, and the warm-up
 * test sets the clock so that its time stamp is known.
 */
#include "trelwin/calunit/setup_files.h"

#include "platform/system/clock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

namespace trelwin::calunit {
namespace {

std::string ReadFile(const std::string& path) {
    // Binary mode keeps CR LF visible to the comparisons. A file that cannot be opened reads as an
    // empty string, so a missing golden file shows up as a mismatch.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Golden(const std::string& name) { return ReadFile(std::string(CALUNIT_TESTDATA) + "/" + name); }

// The example set: one quartz unit at CRS 111 as the operator typed it.
CalibrationSetup Example() {
    CalibrationSetup s;
    s.conversionFactor = 1.0;
    s.humidity = 45;
    s.temperature = 22.5;
    s.barometric = 14.7;
    s.unitCount = 1;
    PcuSetup& u = s.units[1];
    u.crs = 111;
    // The typed texts keep the one blank that the input routine leaves at their end.
    u.serial = "12345 ";
    u.fullScale = 100;
    u.dataFile = "/cal/DATA1 ";
    u.orderNumber = "ORD-77 ";
    u.type = kTypeQuartz;
    u.mode = kModeDifferential;
    u.transducerCode = 0;
    s.technicianId = "JD ";
    s.warmUpStart = s.warmUpEnd = "12:00:00    01-01-2026";
    return s;
}

TEST(SetupFile, TheExampleSetIsWrittenByteForByte) {
    EXPECT_EQ(SetupFileText(Example()), Golden("setup_example.DAT"));
    EXPECT_EQ(SetupFileName("/cal/", 111), "/cal/SETUP111.DAT");
    EXPECT_EQ(SetupFileName("/cal/", 211), "/cal/SETUP211.DAT");
}

TEST(SetupFile, ATarvixUnitHasNoTranducerCodeField) {
    CalibrationSetup s = Example();
    s.conversionFactor = 1.0;
    // A fraction below 1 and a negative number cover the two special forms of number text: no zero
    // before the point, and no blank before the minus sign.
    s.humidity = 0.5;
    s.temperature = -5;
    s.unitCount = 2;
    // The first unit becomes a HASS one, so its line carries the transducer code and the two line
    // forms stand in one file.
    s.units[1].transducerCode = 12;
    s.units[1].type = kTypeHass;
    s.units[1].mode = kModeAbsolute;
    PcuSetup& t = s.units[2];
    t.crs = 113;
    t.serial = "T-9 ";
    t.fullScale = 0.5;
    t.dataFile = "/cal/TARV ";
    t.orderNumber = " ";
    t.type = kTypeTarvix;
    t.mode = kModeDifferential;
    t.transducerCode = 7;  // never written for a Tarvix unit
    s.warmUpEnd = "13:30:05";
    EXPECT_EQ(SetupFileText(s), Golden("setup_two_units.DAT"));
}

TEST(SetupFile, WritingReplacesTheFileOfThatName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString() + "/";
    CalibrationSetup s = Example();
    // The old content is longer than the new, so anything left over from it would show. The
    // unnamed stream closes at the end of this statement, before the file is replaced.
    std::ofstream(base + "setup111.dat") << "old and longer than the new one, much longer, really much longer\r\n"
                                         << std::string(2000, 'x');
    ASSERT_TRUE(WriteSetupFile(base, s));
    // The existing file (in another letter case) was replaced, not doubled.
    EXPECT_EQ(ReadFile(base + "setup111.dat"), Golden("setup_example.DAT"));
    // This needs a file system that tells upper from lower case, otherwise the name would find the
    // replaced file.
    EXPECT_FALSE(std::ifstream(base + "SETUP111.DAT").good());
}

TEST(SetupFile, TypedTextsThatWouldBreakAFieldOrAPathAreRefused) {
    // The same serial appears with and without its closing blank, since both are fit. A blank, tab
    // or comma further in is not, nor is a lone blank or a path part.
    const struct {
        const char* text;
        bool fit;
    } cases[] = {
        {"12345 ", true},  {"12345", true},    {"A-9912 ", true}, {"12 345 ", false}, {"12,345 ", false},
        {"12\t3 ", false}, {" ", false},       {"", false},       {"../x ", false},   {"a/b ", false},
        {"a\\b ", false},  {"..", false},      {"DATA1 ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(!UnfitFieldText(c.text).has_value(), c.fit) << c.text;
    EXPECT_FALSE(UnsafeNamePart("113").has_value());
    EXPECT_TRUE(UnsafeNamePart("../113").has_value());
}

TEST(SetupFile, LegalAddresses) {
    int legal = 0;
    // The sweep counts every accepted address from 100 to 299, so an extra entry in that range
    // would raise the total above 12.
    for (int16_t crs = 100; crs < 300; ++crs) legal += IsLegalCrs(crs);
    EXPECT_EQ(legal, 12);
    EXPECT_FALSE(IsLegalCrs(119));
    EXPECT_FALSE(IsLegalCrs(112));
    EXPECT_FALSE(IsLegalCrs(311));
    EXPECT_TRUE(IsLegalCrs(217));
}

TEST(WarmUpAndBackUpFiles, NamesLinesAndRoundTrip) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString() + "/";
    // The clock is given in seconds since midnight: 9 h, 5 min and 7 s come out as 09:05:07.
    sys::DrivenClock clock(9 * 3600 + 5 * 60 + 7, 2026, 3, 4);
    sys::ScopedClock scope(clock);
    EXPECT_EQ(WarmUpFileName(base, "12345 "), base + "W12345 .DAT");
    EXPECT_EQ(CreateWarmUpFile(base, "12345 "), "09:05:07    03-04-2026");
    // The file holds the returned stamp plus the line end, and the blank of the serial sits before
    // the dot of the name.
    EXPECT_EQ(ReadFile(base + "W12345 .DAT"), "09:05:07    03-04-2026\r\n");
    std::string start;
    ASSERT_EQ(ReadWarmUpStart(base, "12345 ", start), WarmUpRead::Ok);
    // The stamp holds no comma, so the first field is the whole line.
    EXPECT_EQ(start, "09:05:07    03-04-2026");
    EXPECT_EQ(ReadWarmUpStart(base, "999 ", start), WarmUpRead::NotFound);

    EXPECT_EQ(BackUpFileName(base, "12345 "), base + "P12345 .COF");
    EXPECT_EQ(BackUpLine(111, 1, 2.5f), " PC3  111 1   2.5;");
    // The value has to stay a float. Widened to double, -0.001f would print further digits after
    // the 1.
    EXPECT_EQ(BackUpLine(211, 13, -0.001f), " PC3  211 13  -.001;");
    // A code that is neither 12 nor 13 takes the default count.
    EXPECT_EQ(BackUpCoefficientCount(0), 28);
    EXPECT_EQ(BackUpCoefficientCount(12), 40);
    EXPECT_EQ(BackUpCoefficientCount(13), 53);
}

}  // namespace
}  // namespace trelwin::calunit
