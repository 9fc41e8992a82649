// The final test's auto accuracy test and its data scatter and accuracy
// test: the first scanner's range picks the row of the range table, one scan
// of every scanner of that range is set up, the calibration unit is prepared,
// and the console's AAT or CAAT command runs once per pressure point; the
// per-point counts go into the record file's summary.
#include "trelwin/production/Ostrel_Final_Test.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"
#include "trelwin/production/accuracy_points.h"
#include "trelwin/scanner_tests/accuracy.h"
#include "trelwin/scanner_tests/caat.h"
#include "trelwin/scanner_tests/final_test_tables.h"
#include "trelwin/link/line_end.h"

#include <QCheckBox>

#include <cmath>
#include <filesystem>
#include <vector>

namespace trelwin {

namespace {

constexpr uint32_t kCalUnitSettleMs = 4000;

// One point of a run: its pressure and the counts of the ports it flagged.
struct PointResult {
    float pressure = 0;
    int16_t accuracyFails = 0;
    int16_t scatterFails = 0;
    bool measured = false;  // some port of the point was judged
};

// A summary line of a point where no port was judged: a count of 0 would read as a pass.
constexpr const char* kNotMeasured = " no port was measured - FAILED";

std::string PressureText(float p) { return SignMoved(rt::Format(p, " ####0.##### ")); }

}  // namespace

int16_t Ostrel_Final_Test::Find_First_Scanner(int last) const {
    for (int n = 1; n <= last; ++n)
        if (ScanMirror.ScannerTable[static_cast<size_t>(n)] > 0) return static_cast<int16_t>(n);
    return 0;
}

int32_t Ostrel_Final_Test::Build_Scan_Setup(float testRange, int last, int clearRows, const std::string& setNumber,
                                            const std::string& sd2Tail) {
    const std::string crs = rt::NumText(SystemSetup.MasterCrs);
    const std::string sd2 = "SD2 " + crs + sd2Tail;
    std::string sd1 = "SD1 " + crs + " ";
    std::string sd3 = "SD3 " + crs + setNumber;
    for (int n = 1; n <= clearRows; ++n) {
        FinalTest.ScannerSetSpan[static_cast<size_t>(n)][1] = 0;
        FinalTest.ScannerSetSpan[static_cast<size_t>(n)][2] = 0;
    }
    int32_t c = 0;
    for (int n = 1; n <= last; ++n) {
        const size_t k = static_cast<size_t>(n);
        if (FinalTest.ScannerRange[k] != testRange) continue;
        const int p = ScanMirror.ScannerTable[k];
        FinalTest.ScannerSetSpan[k][1] = static_cast<int16_t>(c + 1);
        c += p;
        FinalTest.ScannerSetSpan[k][2] = static_cast<int16_t>(c);
        sd1 += " ( " + rt::NumText(n) + ", " + rt::NumText(p) + ", 1) ";
        sd3 += " " + rt::NumText(n * 100 + 1).substr(1) + "-" + rt::NumText(n * 100 + p).substr(1) + " ";
    }
    sd1 += " ;";
    sd3 += " ;";
    ClearPIT();
    Parse_SD1_Command(sd1);
    Exchange(sd1);
    Parse_SD2_Command(sd2);
    Exchange(sd2);
    Parse_SD3_Command(sd3);
    Exchange(sd3);
    Exchange("SD5 " + crs + "  -1  200 ;");
    return c;
}

void Ostrel_Final_Test::Prepare_Calibration_Unit(float testRange, bool echo) {
    auto send = [&](const std::string& text) {
        if (echo) {
            AppendText1(text + kCrLf);
            Yield(2);
        }
        Exchange(text);
    };
    const int k = static_cast<int>(std::floor(static_cast<float>(testRange + 1.75f))) + 15;
    const std::string pc1 = "PC1 " + rt::NumText(SystemSetup.ZFTPcuCrs) + " 1 diff 0.0001 " + rt::NumText(k) + " ;";
    if (echo) {
        AppendText1(pc1 + kCrLf);
        Yield(2);
    }
    Parse_PC1_Command(pc1);
    Exchange(pc1);
    const std::string units = testRange >= 1.0f ? "PC4 1  1" : testRange > 0.3f ? "PC4 1  2" : "PC4 1  3";
    if (echo) {
        AppendText1(units + kCrLf);
        Yield(2);
    }
    Exchange(units);
    Exchange(units);
    send("CV1 RUNPOS 1;");
    const std::string calout = "CA1 1 0.0 CALOUT ;";
    send(calout);
    send(calout);
    send("CV1 CALPOS 10;");
    send("CA2 ");
    send(echo ? "CV1 RUNPOS  1;" : "CV1 RUNPOS 1;");
    // The calibration unit settles; the window is not serviced meanwhile.
    const uint32_t start = sys::clock().tickCount();
    while (sys::clock().tickCount() - start < kCalUnitSettleMs) {
        CheckWaitRequests();
        sys::clock().sleep(100);
    }
    send("CV1 CALPOS  10 ;");
}

void Ostrel_Final_Test::Open_Accuracy_Log() {
    const std::string s = FourDigitText(rt::NumText(testUnitSerial_));
    // Beside the record file: with ZFTPath empty or relative that is the
    // program folder's, and a relative log name would land in the data folder.
    std::error_code ec;
    std::string folder = std::filesystem::absolute(SystemSetup.ZFTPath + "Ostrel/Sn" + s, ec).string();
    if (ec) folder = SystemSetup.ZFTPath + "Ostrel/Sn" + s;
    SetLogging(" ON " + folder + "/AAT" + s + ".dat");
}

void Ostrel_Final_Test::SayNotRun(const std::string& title, int16_t first, float testRange) {
    // The ranges come from the window's own scanner discovery, which the
    // connector check runs: pressed before it, the check knows no range;
    // after it, the unit did not list its scanners, had none, or its first
    // scanner's header could not be read (the connector check said which).
    std::string why;
    if (first > 0 && testRange != 0.0f)
        why = "no accuracy points for range " + rt::NumText(testRange) + " - no point was run";
    else if (!FinalTest.ScannersSought) why = "no scanner range was known; the Connector Check finds it";
    else if (!FinalTest.ScannersListed) why = "the Connector Check got no scanner list from the unit - no point was run";
    else if (first == 0) why = "no scanner was found - no point was run";
    else why = "the range of scanner " + std::to_string(first) + " was not read - no point was run";
    // A check that could not run is never read as one that passed or ran:
    // its fail line and why stand where its verdict would.
    AppendText1(" TEST ENDED EARLY - " + why + " " + kCrLf);
    RecordVerdict(title, false, "TEST ENDED EARLY - " + why);
    Record("");
}

void Ostrel_Final_Test::Auto_Accuracy_Test_Click() {
    BeginCheck("AAT_Results", " Auto Accuracy Test ");
    Disable_Test_Buttons();
    if (Recording()) {
        Record(" Start of AAT: ZFT File Number = " + rt::NumText(recordFileNumber_));
        Record("");
    }
    SetResultColour("AAT_Results", kRunningColour);
    std::vector<PointResult> points;
    bool passed = true;
    ConsoleFlags.ShowTemperature = true;
    SetText1(std::string(" Auto Accuracy Test: ") + kCrLf);
    AppendText1(std::string("      Find First Scanner, identify pressure range.") + kCrLf);
    const int16_t first = Find_First_Scanner(16);
    const float testRange = first > 0 ? FinalTest.ScannerRange[static_cast<size_t>(first)] : 0.0f;
    const std::optional<AccuracyRange> row = first > 0 ? AccuracyRangeFor(testRange) : std::nullopt;
    if (!row) {
        // Without a row there are no points to run: the test fails at once.
        SayNotRun(" Auto Accuracy Test ", first, testRange);
        SetResultColour("AAT_Results", kFailedColour);
        EndCheck();
        Close_Record_File();
        Open_Record_File();
        Enable_Test_Buttons();
        // No closing line: Text1 ends on why the test did not run, never on
        // a word that it completed.
        return;
    }
    AppendText1(std::string("      Build SD1, SD2, SD3 commands ") + kCrLf);
    Yield();
    const std::string aatTail = " 1   64 0  1  0  free pam  3 ;";
    int32_t ports = Build_Scan_Setup(testRange, 16, 16, " 1 ", aatTail);
    AppendText1(std::string("      Set pressure units, init PCU, rezero ") + kCrLf);
    Yield();
    Prepare_Calibration_Unit(testRange, true);
    AppendText1(std::string("      set min, max, spec ") + kCrLf);
    Yield();
    Open_Accuracy_Log();
    // Ended early, the log is closed as at the test's own end.
    const OnEarlyEnd logOff([] { SetLogging(" OFF "); });

    auto run = [&](bool sensitive) {
        const float first = sensitive ? row->sensitiveFirst : row->normalFirst;
        const float last = sensitive ? row->sensitiveLast : row->normalLast;
        const float step = sensitive ? row->sensitiveStep : row->normalStep;
        for (float p : AccuracyPoints(first, last, step)) {
            std::string line = Build_AAT_Command(*row, p, sensitive);
            // What a run that never judged a port leaves behind must not read as a pass.
            Accuracy.AatPassed = false;
            Accuracy.AatFailCount = 0;
            Accuracy.GoodPorts = Accuracy.FlaggedPorts = Accuracy.AltGoodPorts = Accuracy.AltFlaggedPorts = 0;
            RunLauncher("Aat", line);
            const bool measured =
                ports > 0 && Accuracy.GoodPorts + Accuracy.FlaggedPorts + Accuracy.AltGoodPorts + Accuracy.AltFlaggedPorts > 0;
            points.push_back({p, Accuracy.AatFailCount, 0, measured});
            if (!measured) {
                AppendText1(" At Pressure " + PressureText(p) + " no port was measured " + kCrLf);
                ConsolePrint(" Auto Accuracy Test: At Pressure " + PressureText(p) + kNotMeasured);
            }
            if (!Accuracy.AatPassed || !measured) passed = false;
        }
    };
    run(false);
    if (testSensitive_->isChecked()) {
        AppendText1(std::string("      Build SD1, SD2, SD3 commands ") + kCrLf);
        ports = Build_Scan_Setup(testRange, 16, 64, " 1 ", aatTail);
        AppendText1(std::string("      Set pressure units, init PCU, rezero ") + kCrLf);
        Prepare_Calibration_Unit(testRange, true);
        run(true);
    }
    SetLogging(" OFF ");
    if (Recording()) {
        Record("  ACCURACY TEST RESULTS SUMMARY ");
        for (const PointResult& r : points)
            Record("     At Pressure " + PressureText(r.pressure) +
                   (r.measured ? " number of ports that failed accuracy = " + rt::NumText(r.accuracyFails)
                               : std::string(kNotMeasured)));
        Record("");
    }
    SetResultColour("AAT_Results", passed ? kPassedColour : kFailedColour);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
    AppendText1(std::string(kCrLf) + " Auto Accuracy Test - Complete " + kCrLf);
}

void Ostrel_Final_Test::Data_Scatter_Test_Click() {
    BeginCheck("Data_scatter_results", " Data Scatter Test ");
    Disable_Test_Buttons();
    std::vector<PointResult> points;
    SetResultColour("Data_scatter_results", kRunningColour);
    bool passed = true;
    SetText1(std::string(" Data Scatter & Accuracy Test: ") + kCrLf);
    Yield();
    const int16_t first = Find_First_Scanner(8);
    const float testRange = first > 0 ? FinalTest.ScannerRange[static_cast<size_t>(first)] : 0.0f;
    const std::optional<AccuracyRange> row = first > 0 ? AccuracyRangeFor(testRange) : std::nullopt;
    if (!row) {
        SayNotRun(" Data Scatter Test ", first, testRange);
        SetResultColour("Data_scatter_results", kFailedColour);
        // No closing line: Text1 ends on why the test did not run.
        EndCheck();
        Close_Record_File();
        Open_Record_File();
        Enable_Test_Buttons();
        return;
    }
    int32_t ports = Build_Scan_Setup(testRange, 8, 16, " 2 ", " 2   1 0  110  0  free pam  2 ;");
    Prepare_Calibration_Unit(testRange, false);
    Open_Accuracy_Log();
    // Ended early, the log is closed and a point's pressure set back to zero
    // (the point's own end does that), as at the test's own end.
    bool pointRunning = false;
    const OnEarlyEnd asAtTheEnd([&pointRunning] {
        if (pointRunning) ClosingDefaultUnitCommand("CA1 1 0.00  CALOUT ;");
        SetLogging(" OFF ");
    });
    AppendText1(std::string("      Beginning NORMAL Pressure Run ") + kCrLf);
    Yield();

    auto run = [&](bool sensitive) {
        const float first = sensitive ? row->sensitiveFirst : row->normalFirst;
        const float last = sensitive ? row->sensitiveLast : row->normalLast;
        const float step = sensitive ? row->sensitiveStep : row->normalStep;
        for (float p : AccuracyPoints(first, last, step)) {
            std::string line = Build_CAAT_Command(*row, p, sensitive, SystemSetup.MasterCrs);
            // What a run that never judged a port leaves behind must not read as a pass.
            Caat.CaatPassed = false;
            Caat.CaatAccuracyFailCount = Caat.CaatNoiseFailCount = 0;
            Caat.AccuracyGoodPorts = Caat.AccuracyFlaggedPorts = 0;
            pointRunning = true;
            RunLauncher("caat", line);
            pointRunning = false;
            const bool measured = ports > 0 && Caat.AccuracyGoodPorts + Caat.AccuracyFlaggedPorts > 0;
            points.push_back({p, Caat.CaatAccuracyFailCount, Caat.CaatNoiseFailCount, measured});
            if (!measured) {
                AppendText1(" At Pressure " + PressureText(p) + " no port was measured " + kCrLf);
                ConsolePrint(" Data Scatter Test: At Pressure " + PressureText(p) + kNotMeasured);
            }
            if (!Caat.CaatPassed || !measured) passed = false;
        }
    };
    run(false);
    if (testSensitive_->isChecked()) {
        AppendText1(std::string("      Build SD1, SD2, SD3 commands ") + kCrLf);
        ports = Build_Scan_Setup(testRange, 8, 16, " 2 ", " 2   1 0  140  0  free pam  3 ;");
        AppendText1(std::string("      Set pressure units, init PCU, rezero ") + kCrLf);
        Prepare_Calibration_Unit(testRange, false);
        AppendText1(std::string("      Beginning SENSITIVE Pressure Run ") + kCrLf);
        run(true);
    }
    SetLogging(" OFF ");
    if (Recording()) {
        Record("  DATA SCATTER & ACCURACY TEST RESULTS SUMMARY ");
        for (const PointResult& r : points) {
            const std::string p = PressureText(r.pressure);
            if (!r.measured) {
                Record("     At Pressure " + p + kNotMeasured);
                continue;
            }
            Record("     At Pressure " + p + " number of ports that failed accuracy = " + rt::NumText(r.accuracyFails));
            Record("     At Pressure " + p + " number of ports that failed scatter  = " + rt::NumText(r.scatterFails));
        }
        Record("");
        Record("");
    }
    SetResultColour("Data_scatter_results", passed ? kPassedColour : kFailedColour);
    AppendText1(std::string(kCrLf) + " Data Scatter Test - COMPLETE " + kCrLf);
    EndCheck();
    Close_Record_File();
    Open_Record_File();
    Enable_Test_Buttons();
}

}  // namespace trelwin
