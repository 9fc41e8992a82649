/*
 * Runs the program as an operator would, by a click on its button with the answers queued
 * beforehand, against a simulated unit. Each test starts the modules, builds raw data records with
 * known pressures and readings, writes the set-up and data files, and then clicks. Results are
 * judged from the report file, the console text and the PC3 commands in the simulator's log. A
 * flag that the queued answers ran out shows a question too many.
 */
#include "testing/reply_timeouts.h"
#include "trelwin/calunit/rdx517.h"
#include "platform/runtime/cnumbers.h"

#include "trelwin/calunit/calunit_test_support.h"
#include "trelwin/calunit/golden_files.h"
#include "trelwin/calunit/raw_data_file.h"
#include "platform/runtime/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace trelwin::calunit {
namespace {

using namespace testing_support;

// One unit of a set: the record its data file is written from, the file's name, and the transducer
// code, which goes into the set-up line rather than the data file.
struct RdxUnit {
    RawDataRecord raw;
    std::string file;
    int16_t code = 0;
};

// Fills the parts every unit needs with fixed values, so that the golden files stay the same from
// run to run. Points and old coefficients are left for the caller.
RdxUnit MakeUnit(int16_t crs, int16_t type, int16_t mode, double fullScale, const std::string& file, int16_t code = 0) {
    RdxUnit u;
    u.file = file;
    u.code = code;
    RawDataRecord& r = u.raw;
    r.startTime = "09:15:00";
    r.crs = crs;
    r.serial = "S" + std::to_string(crs);
    r.fullScale = fullScale;
    r.type = type;
    r.mode = mode;
    r.revision = 2.4f;
    r.startTemperature = 24.5f;
    r.endTemperature = 25.25f;
    r.date = "01-01-2026";
    r.time = "11:45:10";
    r.technician = "JD ";
    r.orderText = "ORD-77 ";
    r.warmUpStart = "08:00:00    01-01-2026";
    // Makes the file whole, with the type block and END; without it the program would refuse to
    // reduce the unit.
    r.typeBlock = true;
    return u;
}

// The pressures of every calibration, as the dead-weight tester gave them.
const double kPressures[] = {0, 25, 50, 75, 100};

// The old coefficients 1000, 100 and 25 lie slightly off the ones behind the points, so the fit
// has a change to find.
RdxUnit QuartzUnit(int16_t crs) {
    RdxUnit u = MakeUnit(crs, kTypeQuartz, kModeAbsolute, 100, "DATAQ");
    u.raw.oldCoefficients = {1000, 100, 25};
    // Periods of a transducer with A 1001, B 101, T0 25.01.
    for (double p : kPressures) {
        const double A = 1001, B = 101, T0 = 25.01;
        // Solves p = A*w - B*w*w for its smaller root, the one that is 0 at pressure 0. There the
        // period is T0 itself, 25.01; at pressure 100 w is about 0.1009 and the period about
        // 27.818.
        const double w = (A - std::sqrt(A * A - 4 * B * p)) / (2 * B);
        u.raw.points.push_back({p, T0 / (1 - w), 0.0011});
    }
    return u;
}

// Readings follow zero + gain * p with a small alternating error, so the fit is close but not
// perfect.
RdxUnit LinearUnit(int16_t crs, int16_t type, const std::string& file, double zero, double gain, int16_t code = 0) {
    RdxUnit u = MakeUnit(crs, type, kModeDifferential, 100, file, code);
    int i = 0;
    for (double p : kPressures) {
        // i is raised here, before the deviation uses it. With zero 0.01 and gain 1.0002, the
        // point at 25 reads 0.01 + 25.005 + 0.0004 = 25.0154 with deviation 0.0010.
        const double wobble = (i++ % 2 ? 0.0004 : -0.0003);
        u.raw.points.push_back({p, zero + gain * p + wobble, 0.0008 + 0.0001 * i});
    }
    return u;
}

// Adds to the common fixture a home folder pointing at the test data, and the helpers that write a
// set and read back the stores.
class Rdx517_ : public CalUnitFixture {
protected:
    void SetUp() override {
        CalUnitFixture::SetUp();
        const char* home = std::getenv("TRELWIN_HOME");
        // Copied into a string because setenv may make the pointer from getenv invalid. The
        // optional keeps a variable that was not set apart from one that was set but empty.
        savedHome_ = home ? std::optional<std::string>(home) : std::nullopt;
        setenv("TRELWIN_HOME", CALUNIT_TESTDATA, 1);
    }
    void TearDown() override {
        if (savedHome_) setenv("TRELWIN_HOME", savedHome_->c_str(), 1);
        else unsetenv("TRELWIN_HOME");
        CalUnitFixture::TearDown();
    }
    // The set-up file and the raw data files of a set; every unit gets a
    // device row of its own address on slot 1.
    void WriteSet(const std::vector<RdxUnit>& units, const char* input = "TRUEP", bool deviceRows = true) {
        std::string t = "LINEPRINTER=  OFF \r\nCONVERSIONFACTOR=  1\r\nHUMIDITY=  45\r\nTEMP=  22.5\r\nBAROMETRIC=  14.7\r\n";
        t += std::string("INPUT=  ") + input + "   \r\nNPCUS= " + num(static_cast<int16_t>(units.size())) + "\r\n";
        int row = 1;
        for (const RdxUnit& u : units) {
            t += "PCUDAT= " + num(u.raw.crs) + "   " + u.raw.serial + "  " + num(u.raw.fullScale) + "   " + base + u.file +
                 "     " + std::to_string(u.raw.type) + "  " + std::to_string(u.raw.mode) + "    " +
                 std::to_string(u.code) + "\r\n";
            t += "ORDER= ord-77 \r\n";
            std::ofstream(base + u.file, std::ios::binary) << RawDataFileText(u.raw);
            // Rows are filled from 1 upward in the order of the units.
            if (deviceRows) Device(row++, kDeviceOstrel, u.raw.crs, 1);
        }
        t += "TECHID= jd \r\nSTARTTP= 08:00:00    01-01-2026\r\nTPEND= 13:30:05\r\nCOMPORT=  2\r\nEND\r\n";
        // The file is named after the first unit, so a test must answer the first question with
        // that unit's CRS. to_string is used since num would put a blank into the name.
        std::ofstream(base + "SETUP" + std::to_string(units.front().raw.crs) + ".DAT", std::ios::binary) << t;
    }
    // All modules sit behind one simulated unit, each with its own CRS.
    void StartModules(const std::vector<int>& crs) {
        sim::PcuConfig pcu;
        for (int c : crs) pcu.modules.push_back(Module(c, "PCU version 2.40"));
        StartPcu(pcu);
    }
    // Picks the PC3 commands out of the log in the order they arrived, with their closing carriage
    // return.
    std::vector<std::string> Stores() const {
        std::vector<std::string> out;
        for (const std::string& c : Log())
            if (c.rfind("PC3", 0) == 0) out.push_back(c);
        return out;
    }
    // The console as it stood at the last store question.
    void KeepTranscript() {
        // The program clears its console at the end, so the text is copied at each store question
        // and the last copy remains. What is printed after the last question is not in it.
        op->onQuestion = [this](const std::string& prompt) {
            if (prompt != "(y or n)") return;
            // The data files' paths reach the console upper-cased.
            transcript = WithoutBase(window->ConsoleText());
            // WithoutBase is given the path as it is spelled, so the upper-case form is replaced
            // here; otherwise the golden text would depend on the folder of the test run.
            const std::string upper = rt::UCase(base);
            for (std::size_t at; (at = transcript.find(upper)) != std::string::npos;)
                transcript.replace(at, upper.size(), "<BASE>/");
        };
    }
    std::string transcript;

private:
    std::optional<std::string> savedHome_;
};

// Works for both Hass orders; the code decides how many listing values are written.
RdxUnit HassUnit(int16_t crs, int16_t code, const std::string& file) {
    RdxUnit u = LinearUnit(crs, kTypeHass, file, 0.02, 1.0003, code);
    // Each value names its own parameter: 4 is written as 4.25 and 32 as 32.25, so a value put in
    // the wrong slot would show in the golden report. substr(1) drops the blank num puts in front.
    for (int p : HassListingParameters(code)) u.raw.hassWords.push_back(num(static_cast<float>(p + 0.25f)).substr(1));
    return u;
}

TEST_F(Rdx517_, QuartzTempQuartzMensorAndThirdOrderHassReports) {
    StartModules({111, 113, 115, 117});
    RdxUnit mensor = MakeUnit(115, kTypeMensor, kModeDifferential, 100, "DATAM");
    mensor.raw.oldCoefficients = {1e-8f, 0.003355f, -0.02f};
    // Nearly a straight line with a slight bend: 5 at pressure 0, and 5 + 29790 - 10 = 29785 at
    // pressure 100.
    for (double p : kPressures) mensor.raw.points.push_back({p, 5 + 297.9 * p - 0.001 * p * p, 0.0005});
    RdxUnit temp = LinearUnit(113, kTypeTempQuartz, "DATAT", 0.01, 1.0002);
    temp.raw.oldCoefficients = {1000, 0.5f, 25};
    WriteSet({QuartzUnit(111), temp, mensor, HassUnit(117, kHassThirdOrder, "DATAH")});
    KeepTranscript();
    *op << "111" << "y" << "y" << "y" << "y";
    Click("RDX_517");
    // The queue holds the CRS and one answer for each of the four units, so a fifth store question
    // would run it out.
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    ExpectGolden(File("calrpt.txt"), "calrpt_types_1_2_3_4.txt");
    ExpectGolden(transcript, "rdx517_types_1_2_3_4.console");
    ExpectGolden(LogText(Log()), "rdx517_types_1_2_3_4.log");
    // Just the closing line is left, which also shows that no unit failed and no store was
    // refused.
    EXPECT_EQ(window->ConsoleText(), "RDX517:  Thats all, folks.\r\n");
    EXPECT_EQ(window->SurfaceLines(),
              (std::vector<std::string>{"A, B, T0 Quartz PCU data reduction", "A, B, T0 Quartz PCU data reduction",
                                        "Temperature Compensated Quartz PCU data reduction", "Mensor PCU data reduction",
                                        "HASS PCU data reduction"}));
    // The temperature-compensated quartz unit: exactly C1 and T1.
    std::vector<std::string> temps;
    for (const std::string& c : Stores())
        if (c.rfind("PC3  113 ", 0) == 0) temps.push_back(c);
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_EQ(temps[0].substr(0, 12), "PC3  113 5, ");
    EXPECT_EQ(temps[1].substr(0, 13), "PC3  113 10, ");
    EXPECT_EQ(temps[1].back(), '\r');
}

TEST_F(Rdx517_, FourthOrderHassTarvixAndDigitalMensorReports) {
    StartModules({121, 123, 125});
    RdxUnit digital = LinearUnit(125, kTypeDigitalMensor, "DATAD", -0.01, 0.9998);
    digital.raw.oldCoefficients = {0, 1, 0};
    RdxUnit tarvix = LinearUnit(123, kTypeTarvix, "DATAX", 0.005, 1.0001);
    // The third input word matches no calibrator, so this covers the path that sets the first
    // calibrator flag alone.
    WriteSet({HassUnit(121, kHassFourthOrder, "DATAH4"), tarvix, digital}, "WEIGHTS DH-CALIBRATOR ABS-VAC");
    KeepTranscript();
    *op << "121" << "y" << "y" << "y";
    Click("RDX_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    ExpectGolden(File("calrpt.txt"), "calrpt_types_4_5_6.txt");
    ExpectGolden(transcript, "rdx517_types_4_5_6.console");
    const auto stores = Stores();
    // Three units are answered with y, but the Hass and the Tarvix unit send nothing; all three
    // commands belong to the digital Mensor unit.
    ASSERT_EQ(stores.size(), 3u);
    EXPECT_EQ(stores[0], "PC3  125 1,  0.0000 \r");
}

TEST_F(Rdx517_, OnlyAnAnswerBeginningWithYStores) {
    for (const char* answer : {" y", "-99", "n"}) {
        SCOPED_TRACE(answer);
        // The test framework sets the fixture up only once for a test, so each answer tears it
        // down and builds it again to start from an empty log and report.
        TearDown();
        SetUp();
        StartModules({113});
        RdxUnit temp = LinearUnit(113, kTypeTempQuartz, "DATAT", 0.01, 1.0002);
        temp.raw.oldCoefficients = {1000, 0.5f, 25};
        WriteSet({temp});
        const std::size_t before = Stores().size();
        *op << "113" << answer;
        Click("RDX_517");
        EXPECT_FALSE(op->ranOut);
        EXPECT_EQ(Stores().size(), before);
        // The answer -99 leaves the window free, while the two plain refusals leave FormBusy true
        // after the program has ended.
        EXPECT_EQ(Launchers.FormBusy, std::string(answer) != "-99");
    }
}

// No set-up file is written, so the error message itself shows which name was tried: 111.6 gives
// 112, not 111. The run ends there, before anything is sent.
TEST_F(Rdx517_, AFractionalCrsIsRoundedToNameTheSetupFile) {
    StartModules({111});
    *op << "111.6";
    Click("RDX_517");
    EXPECT_FALSE(op->ranOut);
    EXPECT_NE(window->ConsoleText().find("SETUP112.DAT was not found. "), std::string::npos) << window->ConsoleText();
    EXPECT_TRUE(Log().empty());
}

TEST_F(Rdx517_, AUnitThatCannotBeReducedIsReportedAndTheNextOneIsReduced) {
    StartModules({111, 113});
    RdxUnit flat = LinearUnit(111, kTypeTempQuartz, "DATAF", 0, 0);  // slope 0
    flat.raw.points.resize(2);
    // Two points at pressures 0 and 25 with the same reading give a slope of exactly 0. The
    // overwrite is needed because the helper's alternating error would otherwise leave a small
    // slope.
    for (auto& p : flat.raw.points) p.mean = 5;
    RdxUnit good = LinearUnit(113, kTypeDigitalMensor, "DATAD", 0, 1);
    // Removes the alternating error, so the fit is exactly slope 1 and offset 0.
    for (auto& p : good.raw.points) p.mean = p.truePressure;
    good.raw.oldCoefficients = {0, 1, 0};
    WriteSet({flat, good});
    *op << "111" << "y";
    Click("RDX_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    // One question for the CRS and one store question, for the good unit only.
    EXPECT_EQ(op->prompts.size(), 2u);  // no store question for the unit that failed
    const std::string report = File("calrpt.txt");
    EXPECT_NE(report.find(" CRS 111 could not be reduced: a slope of 0.\r\n"), std::string::npos);
    EXPECT_NE(report.find(" Digital Mensor PCU : Calibration Report"), std::string::npos);
    // A perfect fit leaves M and B as they were.
    EXPECT_EQ(Stores(), (std::vector<std::string>{"PC3  113 1,  0.0000 \r", "PC3  113 2,  1\r", "PC3  113 3,  0\r"}));
}

// The calibration unit is reached through the default unit, as by the
// other programs of the window; its modules need no device rows of their own.
TEST_F(Rdx517_, StoresReachAModuleThatIsNotADeviceRow) {
    StartModules({113});
    RdxUnit temp = LinearUnit(113, kTypeTempQuartz, "DATAT", 0.01, 1.0002);
    temp.raw.oldCoefficients = {1000, 0.5f, 25};
    WriteSet({temp}, "TRUEP", false);
    // Makes sure the first device row belongs to another CRS; a row for 113 there would make the
    // test prove nothing.
    ASSERT_EQ(SystemSetup.DeviceTable[1][kDevCrs], 111);
    *op << "113" << "y";
    Click("RDX_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    const auto stores = Stores();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].substr(0, 12), "PC3  113 5, ");
    EXPECT_EQ(stores[1].substr(0, 13), "PC3  113 10, ");
    // C1 and T1 of the fit (slope 1.0002, offset 0.00998 of the points)
    // from the old 1000, 0.5 and 25, as sent and as the module keeps them.
    auto parameters = sim.state(0).pcu.parameters[113];
    // The errors of the five points average (3 * -0.0003 + 2 * 0.0004) / 5 = -0.00002, which
    // lowers the offset from 0.01 to 0.00998. They are symmetric about pressure 50, so the slope
    // stays 1.0002.
    EXPECT_NEAR(parameters[5], 999.78008, 5e-4) << stores[0];
    EXPECT_NEAR(parameters[10], 25.000125, 5e-6) << stores[1];
    // The command up to the value is 12 characters long for index 5 and 13 for index 10. What
    // follows must be the very number the module now holds, with no digits lost on the way.
    EXPECT_DOUBLE_EQ(parameters[5], rt::CAtof(stores[0].substr(12).c_str()));
    EXPECT_DOUBLE_EQ(parameters[10], rt::CAtof(stores[1].substr(13).c_str()));
    EXPECT_EQ(window->ConsoleText(), "RDX517:  Thats all, folks.\r\n");
    EXPECT_EQ(File("calrpt.txt").find("NOT stored"), std::string::npos);
}

TEST_F(Rdx517_, ARefusedStoreIsShownAtTheEndAndWrittenToTheReport) {
    sim::PcuConfig pcu;
    pcu.modules = {Module(113, "PCU version 2.40")};
    // The module still receives the command but does not accept it, so the store appears in the
    // log and yet must be reported as failed.
    pcu.modules[0].refusesStores = true;
    StartPcu(pcu);
    RdxUnit temp = LinearUnit(113, kTypeTempQuartz, "DATAT", 0.01, 1.0002);
    temp.raw.oldCoefficients = {1000, 0.5f, 25};
    WriteSet({temp});
    *op << "113" << "y";
    Click("RDX_517");
    EXPECT_FALSE(op->ranOut) << op->prompts.back();
    ASSERT_EQ(Stores().size(), 1u);  // the rest are not sent
    // The message quotes the command without its carriage return, so that is cut off here too.
    const std::string store = Stores()[0].substr(0, Stores()[0].size() - 1);
    const std::string line = " Coefficients NOT stored in CRS 113: \"" + store + "\" failed, CRS 113 did not accept it;" +
                             " the rest were not sent.";
    // Compares the whole console: the note comes after the clear and before the closing line, with
    // nothing else left.
    EXPECT_EQ(window->ConsoleText(), line + "\r\nRDX517:  Thats all, folks.\r\n");
    EXPECT_NE(File("calrpt.txt").find(line + "\r\n"), std::string::npos);
}

// A store that never reached the unit (no route for it, or the unit gone
// before the answer) is not a store: shown after the closing clear and
// written to the report, with the reply wait unbounded as well as bounded.
TEST_F(Rdx517_, AStoreThatCouldNotBeSentIsShownAtTheEndAndWrittenToTheReport) {
    // Two ways to lose a command: no destination is configured for it, or the connection has
    // dropped by the time it is sent.
    enum class Lost { NoRoute, UnitGone };
    for (const Lost lost : {Lost::NoRoute, Lost::UnitGone}) {
        for (const uint32_t timeoutMs : {0u, ::testing_support::kShortReplyTimeoutMs}) {
            SCOPED_TRACE(std::string(lost == Lost::NoRoute ? "no route" : "unit gone") + ", reply time-out " +
                         std::to_string(timeoutMs));
            TearDown();
            SetUp();
            StartModules({113});
            Link.ReplyTimeoutMs = timeoutMs;
            if (lost == Lost::NoRoute) {
                SystemSetup.CmdDestFile = base + "cmddest.txt";
                // The list names other commands but not PC3, so the store finds no route although
                // the unit is connected.
                std::ofstream(SystemSetup.CmdDestFile, std::ios::binary) << "LA4 1\r\nLA3 1\r\nOP6 1\r\nPC1 1\r\n";
                ReadCommandDestinations();
            }
            RdxUnit temp = LinearUnit(113, kTypeTempQuartz, "DATAT", 0.01, 1.0002);
            temp.raw.oldCoefficients = {1000, 0.5f, 25};
            WriteSet({temp});
            // The drop happens while the question is open, after the fit and before the store. The
            // handler captures locals by reference, so it may be used only within this pass of the
            // loop.
            op->onQuestion = [&](const std::string& prompt) {
                if (prompt == "(y or n)" && lost == Lost::UnitGone) {
                    sim.dropConnections(0, 60000);
                    // Waits until the connection is really gone; otherwise the answer could let
                    // the store through first.
                    ASSERT_TRUE(trelwin::testing_support::WaitFor([&] { return sim.connectionCount(0) == 0; }));
                }
            };
            *op << "113" << "y";
            Click("RDX_517");
            EXPECT_FALSE(op->ranOut) << op->prompts.back();
            // Unlike a refused store, a lost one leaves no PC3 command in the simulator's log.
            EXPECT_TRUE(Stores().empty());
            const std::string console = window->ConsoleText();
            const std::string head = " Coefficients NOT stored in CRS 113: \"PC3  113 5, ";
            const std::size_t at = console.find(head);
            // Position 0 shows that the note is the first thing left on the cleared console.
            ASSERT_EQ(at, 0u) << console;
            const std::size_t end = console.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            const std::string line = console.substr(at, end - at);
            EXPECT_TRUE(line.ends_with("; the rest were not sent.")) << line;
            // The exact reason is compared only for the missing route. For the dropped connection
            // the start and the end of the line are checked.
            if (lost == Lost::NoRoute) {
                EXPECT_NE(line.find("\" failed, the command could not be sent;"), std::string::npos) << line;
            }
            EXPECT_EQ(console.substr(end), "\r\nRDX517:  Thats all, folks.\r\n");
            EXPECT_NE(File("calrpt.txt").find(line + "\r\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace trelwin::calunit
