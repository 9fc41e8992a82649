// The interface unit's averaged data check against the simulated unit, whose
// temperature and pressure readings are set per port: the decimal fields of
// its port lines, the tolerance edges (temperature inclusive, pressure
// exclusive), the running port number across scanners, and the failures for
// want of data.
#include "trelwin/production/msdiT.h"
#include "trelwin/production/value_texts.h"

#include "trelwin/console/unit_connection.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/units_test_support.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "testing/file_text.h"

#include <QLineEdit>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace trelwin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

TEST(DecimalField, PadsAroundThePointAndRepairsIt) {
    struct Case {
        float v;
        const char* pattern;
        size_t point, width;
        const char* text;
    } cases[] = {
        {25.1234f, "#####.####", 8, 14, "     25.1234  "}, {25.0f, "#####.####", 8, 14, "     25.0     "},
        {0.0f, "#####.####", 8, 14, "      0.0     "},    {0.5f, "#####.####", 8, 14, "      0.5     "},
        {-0.5f, "#####.####", 8, 14, "     -0.5     "},   {-12.25f, "#####.####", 8, 14, "    -12.25    "},
        {25.1234f, "####.##", 7, 10, "    25.12 "},       {0.0f, "####.##", 7, 10, "     0.0  "},
        {-0.5f, "####.##", 7, 10, "    -0.5  "},
    };
    for (const Case& c : cases) EXPECT_EQ(DecimalField(c.v, c.pattern, c.point, c.width), c.text) << c.v;
}

class AvgEu_ : public UnitsFixture {
protected:
    void SetUp() override {
        UnitsFixture::SetUp();
        sys::setClock(&clock_);
        SystemSetup.MSDITPath = scratch_ / "msdit/";
        fs::create_directories(scratch_ / "msdit/mSDI/Sn0037");
        SystemSetup.MasterCrs = 111;
    }
    // Two scanners of two ports; the ports read 10 psi plus their offsets
    // and the temperatures given (others 25 and a few hundredths).
    void StartUnit(std::map<int, double> temperatures, std::map<int, double> offsets, int framesBeforeEnd = -1) {
        sim::UnitConfig c = Unit(111, {0, 2, 2});
        c.temperatures = std::move(temperatures);
        c.startPressure = 10.0;
        c.pressureOffsets = std::move(offsets);
        c.framesBeforeEnd = framesBeforeEnd;
        Start({c}, "LA4 1\r\nSD2 1\r\nSD3 1\r\nSD5 1\r\nAD2 1\r\n");
        sim.setClock([this] { return clock_.now(); });
        Device(1, kDeviceOstrel, 111, 1);
        Connect(1, 0);
    }
    void TearDown() override {
        UnitsFixture::TearDown();
        ScanMirror.reset();
        SystemSetup.reset();
        FinalTest.reset();
        sys::setClock(nullptr);
    }
    void Prepare(msdiT& w) {
        w.TxTolerance = 1.0f;
        w.PxTolerance = 0.15f;
        w.msdi_sn()->setText("37");
        w.PFIU()->setText("111");
        ScanMirror.ScannerTable[9] = 2;
        ScanMirror.ScannerTable[10] = 2;
        FinalTest.ScannerSerialNo[1] = 12345;
        FinalTest.ScannerSerialNo[2] = 222;
        for (int k = 1; k <= 4; ++k) {
            w.NomTx[static_cast<size_t>(k)] = 25.0f;
            w.NomPx[static_cast<size_t>(k)] = 10.0f;
        }
    }
    std::string Record() const { return ::testing_support::ReadAll(scratch_ / "msdit/mSDI/Sn0037/mSDI-FT0037.txt"); }

    sys::PacedClock clock_;
    testsupport::ScratchDir scratch_;
};

TEST_F(AvgEu_, PortsWithinToleranceAndTemperatureAtItsEdgePass) {
    // Port 4 (the second scanner's port 2) sits exactly at the temperature tolerance.
    StartUnit({{101, 25.0}, {102, 25.5}, {201, 24.5}, {202, 26.0}}, {{101, 0.0}, {102, 0.1}, {201, -0.1}, {202, 0.0}});
    msdiT w;
    Prepare(w);
    w.Click("Avg_EU_Check");
    EXPECT_EQ(w.ResultColour("Avg_EU_check_results"), kPassedColour) << w.Text1();
    const std::string r = Record();
    EXPECT_NE(r.find(" Temperature and Pressure Tolerances are:  1.    .15 \r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("     Scanner  2 s/n     222\r\n"), std::string::npos) << r;
    const std::string line = std::string("   2 ") + "     26.0     " + "     10.0     " + "    -1.0  " + "     0.0  " +
                             std::string(22, ' ') + "\r\n";
    EXPECT_NE(r.find(line), std::string::npos) << r;
    EXPECT_NE(r.find(" Worst Tx Error =  1.\r\n"), std::string::npos) << r;
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD3  111 1 101-102  201-202    ;"), log.end());
}

TEST_F(AvgEu_, APressureAtItsToleranceFails) {
    StartUnit({}, {{101, 0.0}, {102, 0.0}, {201, 0.0}, {202, 0.25}});
    msdiT w;
    Prepare(w);
    w.PxTolerance = 0.25f;  // exact in binary, so the difference meets it exactly
    w.Click("Avg_EU_Check");
    EXPECT_EQ(w.ResultColour("Avg_EU_check_results"), kFailedColour) << w.Text1();
    EXPECT_NE(Record().find(" ******** \r\n"), std::string::npos);
}

TEST_F(AvgEu_, NoPressureFramesFail) {
    StartUnit({}, {}, 0);  // the unit ends its stream before any frame
    msdiT w;
    Prepare(w);
    w.Click("Avg_EU_Check");
    EXPECT_EQ(w.ResultColour("Avg_EU_check_results"), kFailedColour) << w.Text1();
    EXPECT_NE(w.Text1().find(" No data received "), std::string::npos) << w.Text1();
    EXPECT_NE(Record().find(" ******** \r\n"), std::string::npos);
}

// A unit that ends its stream after the first of the three frames the
// check asks for: values within tolerance, but not a whole averaged reading.
TEST_F(AvgEu_, FewerFramesThanAskedForFail) {
    StartUnit({}, {}, 1);
    msdiT w;
    Prepare(w);
    w.Click("Avg_EU_Check");
    EXPECT_EQ(w.ResultColour("Avg_EU_check_results"), kFailedColour) << w.Text1();
    EXPECT_NE(w.Text1().find(" Only 1 of 3 frames received \r\n"), std::string::npos) << w.Text1();
    const auto log = sim.commandLog(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "SD2 111 1 64 0 3 0 FREE PAM 3;"), log.end());
}

}  // namespace
}  // namespace trelwin
