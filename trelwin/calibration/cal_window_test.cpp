// The calibration windows without a unit: the reports, the parameter entry
// from the command line and from the window, and the store's checks.
#include "platform/ui/ui.h"
#include "trelwin/calibration/MultiPointCalibration.h"
#include "trelwin/calibration/SensitiveCalibration.h"
#include "trelwin/calibration/cal_points.h"
#include "trelwin/calibration/cal_report.h"
#include "trelwin/calibration/range_store.h"

#include "platform/system/clock.h"
#include "testing/scratch_dir.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"
#include "testing/file_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace trelwin {
namespace {

using ::testing_support::ReadAll;

// Gives each test fresh globals, a scratch directory as the base path and a clock under its
// control. The windows keep their state in those globals, so whatever one test leaves there would
// change the next.
class CalWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Calibration.reset();
        ScanMirror.reset();
        SystemSetup.reset();
        SystemSetup.BasePath = scratch_.path() + "/";
        ClearWaitRequests();
    }
    // Runs before the fixture's members are destroyed, so the log is released while the scratch
    // directory still exists.
    void TearDown() override {
        TextLogs.reset();
        Calibration.reset();
        ScanMirror.reset();
        SystemSetup.reset();
        ClearWaitRequests();
    }
    // Sets up a session log at the path and switches logging on; a test that wants it off lowers
    // LogEnabled afterwards.
    void LogTo(const std::string& path) {
        TextLogs.SessionLog = std::make_shared<TextLogFile>();
        TextLogs.SessionLog->FileName(path);
        TextLogs.LogEnabled = true;
    }
    // Runs `step` on every turn of the event loop until it returns true.
    void Operator(std::function<bool()> step) {
        // The timer belongs to timerOwner_ and lives until the test ends, unless the step stops it
        // or the test deletes it. A step that refers to local variables must not outlive them.
        auto* t = new QTimer(&timerOwner_);
        QObject::connect(t, &QTimer::timeout, [t, step] {
            if (step()) t->stop();
        });
        t->start(1);
    }
    // A driven clock at noon on 1 January 2026.
    sys::PacedClock clock_;
    // Declared after clock_ because it is built from it; members are destroyed in reverse order,
    // so it goes first.
    sys::ScopedClock scopedClock_{clock_};
    testsupport::ScratchDir scratch_;
    QObject timerOwner_;
};

TEST_F(CalWindow, FixMinusPositionTable) {
    // A minus moves next to its digits and the width stays, 11 characters in the first case. Text
    // without a minus gains one leading space, from 10 to 11 characters in the second, so signed
    // and unsigned columns line up; empty text becomes a single space.
    const std::pair<const char*, const char*> cases[] = {
        {"-   0.12346", "   -0.12346"}, {"   0.12346", "    0.12346"}, {"- .50000 ", " -.50000 "}, {"", " "}};
    for (const auto& [in, out] : cases) EXPECT_EQ(FixMinusPosition(in), out) << in;
    // Nine decimals, one space before and two after. The inputs are exact in a float, so no
    // rounding shows in the expected digits.
    EXPECT_EQ(CoefficientForm(1.25f), " 1.250000000  ");
    EXPECT_EQ(CoefficientForm(-0.5f), " -0.500000000  ");
    EXPECT_EQ(CoefficientForm(123456.0f), " 123456.000000000  ");
}

// The report of a run: ports 101 and 102 of range 1 at 0, 5 and 15 psi.
TEST_F(CalWindow, CoefficientTableAndReportMatchTheGoldenTexts) {
    ClearPIT();
    // Scanner 1 has two ports in range 1 and scanner 2 has one port in range 2. The third port in
    // the tables is therefore outside the range being calibrated.
    Parse_SD1_Command("SD1 111 (1 2 1) (2 1 2)");
    CalRecord r;
    r.LogicalRange = 1;
    r.NumPoints = 3;
    r.FullScale = 15;
    const double truth[] = {0, 5, 15};
    for (int pt = 1; pt <= 3; ++pt) {
        r.TruePx[pt] = truth[pt - 1];
        // Port 1 reads one percent plus 0.02 high: 0.02, 5.07 and 15.17. Port 2 reads -0.05, 4.96
        // and 14.95, which is not quite a straight line, so its fit keeps a small error.
        r.IndicatedPx[pt][1] = static_cast<float>(1.01 * truth[pt - 1] + 0.02);
        r.IndicatedPx[pt][2] = static_cast<float>(truth[pt - 1] - 0.05 + (pt == 2 ? 0.01 : 0));
        r.IndicatedPx[pt][3] = 99;  // another range
    }
    // The first index is 0 for the zero and 1 for the span, the second is the port.
    r.OldCoef[0][1] = 0.01234f;
    r.OldCoef[1][1] = 1.00021f;
    r.OldCoef[0][2] = -0.5f;
    r.OldCoef[1][2] = 0.99f;
    Calibration.CalUnitCode = 1;
    // The result is the number of ports fitted: two of the three, as the third lies in range 2.
    ASSERT_EQ(ComputeNewCoefficients(r), 2);
    const std::string log = scratch_ / "cal.log";
    LogTo(log);
    SensitiveCalibration w;
    ShowCoefficientTable(w, r);
    LogCalibrationReport(r);
    // Closed before the comparison, so that the whole text is in the file when it is read back.
    TextLogs.SessionLog->CloseFile();
    EXPECT_EQ(w.Text2(), ReadAll(std::string(CALIBRATION_TESTDATA) + "/multipoint_report_window.txt"));
    EXPECT_EQ(ReadAll(log), ReadAll(std::string(CALIBRATION_TESTDATA) + "/multipoint_report.log"));
    // Old errors 0.02/15 % high at 0 psi ...; the new ones are those of the fit.
    EXPECT_NEAR(r.ErrOld[1][1], 100 * 0.02 / 15, 1e-5);
}

TEST_F(CalWindow, WithoutLoggingOnlyTheWindowTextIsWritten) {
    ClearPIT();
    Parse_SD1_Command("SD1 111 (1 1 1)");
    CalRecord r;
    r.LogicalRange = 1;
    r.NumPoints = 2;
    r.FullScale = 10;
    // The port reads 0 at 0 and 10 at 10, so the fit must give a zero of 0 and a span of 1, and
    // both average errors vanish.
    r.TruePx[2] = 10;
    r.IndicatedPx[2][1] = 10;
    r.OldCoef[1][1] = 1;
    Calibration.CalUnitCode = 1;
    ComputeNewCoefficients(r);
    const std::string log = scratch_ / "off.log";
    LogTo(log);
    // The log is fully set up first, so this flag alone keeps it from being written. The check
    // below is that the file does not even exist.
    TextLogs.LogEnabled = false;
    SensitiveCalibration w;
    ShowCoefficientTable(w, r);
    LogCalibrationReport(r);
    EXPECT_FALSE(std::ifstream(log).good());
    EXPECT_EQ(w.Text2(),
              " Average Error using Old Coeffs =  .00000  with worst =  .00000 \r\n"
              " Average Error using New Coeffs =  .00000  with worst =  .00000 \r\n\r\n" +
                  std::string(" port   Old-zero  old-span  new-zero    new-span  z-shift-%  span-shift-% ") +
                  "\r\n\r\n 101     0.00000   1.00000   0.000000   1.000000   0.000000   0.000000\r\n");
}

TEST_F(CalWindow, SensitivityTableOfThePresentScanners) {
    // Entries 1 and 3 are scanners 1 and 3 of the first device. Scanner 2 stays at 0 and must not
    // get a line in the table.
    ScanMirror.ScannerTable[1] = 64;
    ScanMirror.ScannerTable[3] = 32;
    Calibration.OldSens[1] = 1.25f;
    Calibration.NewSens[1] = 1.2625f;
    Calibration.NewSensValid[1] = true;
    Calibration.OldSens[3] = -1.5f;
    // NewSensValid[3] stays false, so the 1.0 is printed with the "not calibrated" remark.
    Calibration.NewSens[3] = 1.0f;
    const std::string log = scratch_ / "sens.log";
    LogTo(log);
    SensitiveCalibration w;
    CalRecord r;
    ShowSensitivityTable(w, r);
    TextLogs.SessionLog->CloseFile();
    EXPECT_EQ(w.Text2(),
              "  QVS   old-sens  new-sens \r\n"
              "   1      1.25000   1.26250\r\n"
              "   3     -1.50000   1.00000  not calibrated\r\n");
    EXPECT_EQ(ReadAll(log),
              "\r\n  QVS   old-sens  new-sens \r\n\r\n\r\n"
              "   1      1.25000   1.26250\r\n"
              "   3     -1.50000   1.00000  not calibrated\r\n\r\n\r\n\r\n");
}

// A command line and what EnterCalParameters should make of it. When refused is set, only the
// message is compared and the other fields do not count.
struct ParseCase {
    const char* line;
    bool userMode;
    int16_t range;
    float fullScale;
    std::vector<float> points;
    const char* refused;  // part of the message when refused
};

TEST_F(CalWindow, CommandLineParameters) {
    // Halves round to the even number, so 2.5 gives range 2 and 3.5 gives 4, and commas separate
    // as blanks do. In a multi-point line a range of 0, 13 or ABC becomes 1, while SENSITIVE-CAL
    // refuses 0. A full scale of 0, a single pressure and eleven pressures end in CalAbort.
    const ParseCase cases[] = {
        {"MULTI-POINT-CAL 1 15 0 5 10 15", false, 1, 15, {0, 5, 10, 15}, nullptr},
        {"MULTI-POINT-CAL 2.5 15 0 15", false, 2, 15, {0, 15}, nullptr},
        {"MULTI-POINT-CAL 3.5,100,0,50,100", false, 4, 100, {0, 50, 100}, nullptr},
        {"MULTI-POINT-CAL 0 15 0 15", false, 1, 15, {0, 15}, nullptr},
        {"MULTI-POINT-CAL 13 15 0 15", false, 1, 15, {0, 15}, nullptr},
        {"MULTI-POINT-CAL ABC 15 -2.5 15", false, 1, 15, {-2.5f, 15}, nullptr},
        {"MULTI-POINT-CAL 1 0 0 15", false, 1, 0, {0, 15}, "full scale"},
        {"MULTI-POINT-CAL 1 15 5", false, 1, 15, {5}, "At least two"},
        {"MULTI-POINT-CAL 1 15 1 2 3 4 5 6 7 8 9 10 11", false, 1, 15, {}, "More than ten"},
        {"SENSITIVE-CAL 3 100 0 50 100", false, 3, 100, {0, 50, 100}, nullptr},
        {"SENSITIVE-CAL 0 100 0 50 100", false, 0, 100, {0, 50, 100}, "logical range"},
    };
    for (const auto& c : cases) {
        const bool sensitive = std::string(c.line).rfind("SENSITIVE", 0) == 0;
        // The same window class serves both kinds of line, since the third argument of CalRun
        // decides the kind of run.
        SensitiveCalibration w;
        CalRun run(w, c.line, sensitive);
        if (c.refused) {
            try {
                EnterCalParameters(run);
                // Reached only when the line was accepted although it should have been refused.
                ADD_FAILURE() << c.line;
            } catch (const CalAbort& e) {
                EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << c.line << ": " << e.what();
            }
            continue;
        }
        EnterCalParameters(run);
        EXPECT_EQ(run.rec.UserMode, c.userMode) << c.line;
        EXPECT_EQ(run.rec.LogicalRange, c.range) << c.line;
        EXPECT_FLOAT_EQ(run.rec.FullScale, c.fullScale) << c.line;
        ASSERT_EQ(run.rec.NumPoints, static_cast<int>(c.points.size())) << c.line;
        // Set points count from 1 in the record and from 0 in the expected list.
        for (std::size_t i = 0; i < c.points.size(); ++i) EXPECT_FLOAT_EQ(run.rec.SetPointPx[i + 1], c.points[i]);
    }
    // The parsed numbers are also written to the window: box 0 shows the first pressure, and the
    // boxes after the last one stay empty.
    SensitiveCalibration w;
    CalRun run(w, "MULTI-POINT-CAL 1 15 0 5 10 15", false);
    EnterCalParameters(run);
    EXPECT_EQ(w.FullScaleText(), "15");
    EXPECT_EQ(w.CpxText(0), " 0");
    EXPECT_EQ(w.CpxText(3), " 15");
    EXPECT_EQ(w.CpxText(4), "");
}

// The window dialogue: the operator fills the boxes in turn and clicks.
TEST_F(CalWindow, UserModeBoundsAndCompaction) {
    struct UserCase {
        const char* line;
        const char* fullScale;
        const char* range;
        bool accepted;
    };
    // The full scale may lie from .001 to 150, so 150.5 and 0 are refused and the entry starts
    // again. The word USER makes the window ask even when numbers follow it. Ranges 13 and 0 are
    // refused with a dialog at the click.
    const UserCase cases[] = {
        {"MULTI-POINT-CAL", "150", "12", true},
        {"  MULTI-POINT-CAL  ", ".001", "1", true},
        {"MULTI-POINT-CAL USER 1 15 0 15", "150.5", "1", false},
        {"MULTI-POINT-CAL USER", "0", "1", false},
        {"MULTI-POINT-CAL USER", "15", "13", false},  // refused by name at the click
        {"MULTI-POINT-CAL USER", "15", "0", false},
    };
    for (const auto& c : cases) {
        // The waits inside EnterCalParameters throw CalRunEnded once this is false, so it has to
        // be up before the entry begins.
        Calibration.CalRunActive = true;
        SensitiveCalibration w;
        ui::ScriptedBackend dialogs;
        ui::ScopedBackend scoped(dialogs);
        dialogs.answer(ui::Answer::OK);
        int rounds = 0;
        // Plays the operator from the event loop while EnterCalParameters waits. The text in the
        // window tells which box is being asked for, and a box is filled only while it is empty.
        Operator([&] {
            // The operator, told the box cannot be read, leaves the run.
            if (!dialogs.shown().empty()) {
                Calibration.CalRunActive = false;
                return true;
            }
            if (!w.Text2().empty() && w.FullScaleText().empty() && w.Text2().find("full scale") != std::string::npos) {
                // A second round: the entry started again.
                if (++rounds == 2) {
                    // An emptied full scale box asked for again means the value was refused.
                    // Ending the run here keeps the test from filling in the same value forever.
                    Calibration.CalRunActive = false;
                    return true;
                }
                w.SetFullScaleText(c.fullScale);
            } else if (w.Text2().find("'Logical Range Number'") != std::string::npos && w.LogicalRangeText().empty()) {
                w.SetLogicalRangeText(c.range);
            } else if (w.Text2().find("at least two") != std::string::npos && w.CpxText(1).empty()) {
                // Boxes 1, 4 and 8 are filled to leave gaps, and in an order that is not
                // ascending.
                w.SetCpxText(1, "5");
                w.SetCpxText(4, "0");
                w.SetCpxText(8, "10");
            } else if (w.Text2().find("When you are finished") != std::string::npos && !Calibration.ManualPressureSet) {
                w.ManuallySetPressure_Click();
            }
            return false;
        });
        CalRun run(w, c.line, false);
        bool ended = false;
        try {
            EnterCalParameters(run);
        } catch (const CalRunEnded&) {
            ended = true;
        }
        // A case that should be refused can end only through the operator leaving the run, so
        // CalRunEnded stands for the refusal.
        EXPECT_EQ(ended, !c.accepted) << c.line << " " << c.fullScale << " " << c.range;
        const bool rangeRefused = std::string(c.range) == "13" || std::string(c.range) == "0";
        ASSERT_EQ(dialogs.shown().size(), rangeRefused ? 1u : 0u) << c.range;
        if (rangeRefused) {
            const std::string& told = dialogs.shown()[0].prompt;
            EXPECT_EQ(told.rfind(std::string("Logical Range: \"") + c.range + "\" is not a number this box can hold", 0), 0u)
                << told;
        }
        if (!c.accepted) continue;
        EXPECT_TRUE(run.rec.UserMode);
        EXPECT_EQ(run.rec.NumPoints, 3);
        // The gaps are closed but the order of the boxes is kept: 5, 0, 10 and not 0, 5, 10. The
        // window shows the same in boxes 0 to 2, and box 8 is emptied.
        EXPECT_FLOAT_EQ(run.rec.SetPointPx[1], 5);
        EXPECT_FLOAT_EQ(run.rec.SetPointPx[2], 0);
        EXPECT_FLOAT_EQ(run.rec.SetPointPx[3], 10);
        EXPECT_EQ(w.CpxText(0), " 5");
        EXPECT_EQ(w.CpxText(2), " 10");
        EXPECT_EQ(w.CpxText(8), "");
        // After an accepted case the operator's timer is still running and refers to this round's
        // window, so it must go before the window does. In a refused case the step has already
        // stopped it.
        for (auto* t : timerOwner_.findChildren<QTimer*>()) delete t;
    }
}

TEST_F(CalWindow, MultiPointWindowLoadsTheDevicesAndTheUnits) {
    // Three devices give four list entries, since entry 0 is "None Selected". An entry's position
    // is therefore the device row.
    for (int row : {1, 2, 3}) {
        SystemSetup.DeviceTable[row][kDevType] = kDeviceOstrel;
        SystemSetup.DeviceCount = static_cast<int16_t>(row);
    }
    MultiPointCalibration w;
    w.show();
    QListWidget* devices = w.DeviceList();
    ASSERT_EQ(devices->count(), 4);
    EXPECT_EQ(devices->item(0)->text(), "None Selected");
    EXPECT_EQ(devices->item(2)->text(), "Dev  2");
    EXPECT_EQ(devices->currentRow(), 0);
    EXPECT_TRUE(TextLogs.LogEnabled);
    EXPECT_TRUE(w.StoreEnabled());
    EXPECT_FALSE(w.BackupEnabled());
    // Entry 0 and the units 1 to 12. The list stays closed until the run opens it after the
    // scanners are found.
    ASSERT_EQ(w.UnitList()->count(), 13);
    EXPECT_FALSE(w.UnitList()->isEnabled());
    devices->setCurrentRow(2);
    w.Reset_selected_device_Click();
    EXPECT_EQ(Calibration.CalDevice, 2);
    EXPECT_FALSE(devices->isEnabled());
    // Entry 0 is not a unit, so clicking it must not end the wait in SelectScanners.
    w.UnitOfMeasure_Click(0);
    EXPECT_FALSE(Calibration.UnitOfMeasureChosen);
    w.UnitOfMeasure_Click(4);
    EXPECT_TRUE(Calibration.UnitOfMeasureChosen);
    EXPECT_EQ(Calibration.CalUnitCode, 4);
    EXPECT_EQ(w.FullScaleLabel(), "Full Scale Pressure, in kGm/m2");
    EXPECT_EQ(w.PressuresLabel(), "Up to 10 Desired Calibration Pressures - in units kGm/m2");
    EXPECT_EQ(w.UnitList()->item(4)->text(), "kG/m2");
}

TEST_F(CalWindow, UnloadingTheMultiPointWindowTurnsLoggingOff) {
    { MultiPointCalibration w; }
    // The window lives only inside the block above, so its destructor has already run here.
    EXPECT_FALSE(TextLogs.LogEnabled);
}

TEST_F(CalWindow, StoreChecksTheLogicalRangeAndItsFinishedRun) {
    SensitiveCalibration w;
    // An empty box is answered in the window text, without a dialog, and the button stays open for
    // another try.
    w.SetLogicalRangeText("");
    w.AcceptAndStore_Click();
    EXPECT_EQ(w.Text2(), " Logical Range MUST be specified. \r\n\r\n Enter a Logical Range ( 1 - 12 ) and re-try, or EXIT.\r\n");
    EXPECT_TRUE(w.StoreEnabled());
    // No run of the range has finished.
    w.SetLogicalRangeText("3");
    w.AcceptAndStore_Click();
    EXPECT_EQ(w.Text2(),
              " There are no NEW Cz Cs Coefficients for this LRN in memory. \r\n\r\n Please perform a multi-point "
              "calibration or EXIT.\r\n");
    EXPECT_FALSE(w.CoeffsSent);
    EXPECT_TRUE(w.StoreEnabled());
    // A range that is no whole number, or none of 1 to 12, is named to the
    // operator, not cut to one.
    for (const char* typed : {"3.5", "3,5", "three", "0", "13", "99999", "-3", "1e1"}) {
        ui::ScriptedBackend dialogs;
        ui::ScopedBackend scoped(dialogs);
        dialogs.answer(ui::Answer::OK);
        // Ranges 3 and 4 both count as finished here. If 3.5 were cut to 3 or rounded to 4, the
        // store would go on, so the dialog proves that the text itself was refused.
        Calibration.RangeCalDone[3] = true;
        Calibration.RangeCalDone[4] = true;
        // Emptied first, so the check for "" below shows that the refusal wrote nothing to the
        // window.
        w.SetText2("");
        w.SetLogicalRangeText(typed);
        w.AcceptAndStore_Click();
        ASSERT_EQ(dialogs.shown().size(), 1u) << typed;
        EXPECT_EQ(dialogs.shown()[0].prompt.rfind(std::string("Logical Range: \"") + typed + "\"", 0), 0u)
            << dialogs.shown()[0].prompt;
        EXPECT_EQ(w.Text2(), "") << typed;
        EXPECT_FALSE(w.CoeffsSent);
        EXPECT_TRUE(w.StoreEnabled());
        Calibration.RangeCalDone[4] = false;
    }
    // A range finished by another window's multi-point run passes the check;
    // this window has no sensitivity of it to send, so nothing is stored.
    // "&H3" is range 3 as the box's rule reads it.
    Calibration.RangeCalDone[3] = true;
    // Blanks around the number, a plus sign and the hexadecimal form are all read as 3. Reaching
    // the message about the sensitivities shows that the range check was passed.
    for (const char* typed : {"3", " &H3 ", "+3"}) {
        w.SetLogicalRangeText(typed);
        w.AcceptAndStore_Click();
        EXPECT_EQ(w.Text2(),
                  " Coefficients were NOT all sent - nothing will be stored. \r\n\r\n No scanner has a new sensitivity.\r\n")
            << typed;
        EXPECT_FALSE(w.CoeffsSent);
        EXPECT_TRUE(w.StoreEnabled());
    }
}

}  // namespace
}  // namespace trelwin
