/*
 * Takes a console line through a calibration run, from opening the window to the finished table of
 * results. A launcher swaps the main window for the calibration window and calls the run, which
 * hands one CalRun through a fixed series of steps inside Guard. The steps and the window's
 * buttons meet in the Calibration globals: a click sets a flag there and a step waits for it.
 * Clearing CalRunActive or throwing CalAbort ends a run early. The order of steps matters, because
 * the backup must exist before the scan set-up and a range counts as finished only after its fit.
 */
#include "trelwin/calibration/cal_runs.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/calibration/MultiPointCalibration.h"
#include "trelwin/calibration/SensitiveCalibration.h"
#include "trelwin/calibration/cal_points.h"
#include "trelwin/calibration/cal_report.h"
#include "trelwin/calibration/coef_dump.h"
#include "trelwin/calibration/scanner_records.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/calibration/cal_packets.h"

#include <QCheckBox>
#include <QListWidget>

#include <memory>

namespace trelwin {

namespace {

using cal::kTypeValueText;
using cal::kTypeFloatText;
using cal::kTypeTable;
using cal::Crlf;

// WaitUnitReady accepts a reply as ready only when Header[1] equals this and the reply type is one
// of the two text types.
constexpr int kReadyStatus = 154;
constexpr uint32_t kFinalPollMs = 50;

// The scanner slot of scanner s of the run's device.
int16_t& ScannerSlot(int16_t row, int s) {
    // Rows and scanners both count from 1, so scanner 3 of row 1 is entry 3. A value above zero is
    // the scanner's port count, zero or less means no scanner. The row must already be in range;
    // ResetAndReconnect checks it for the multi-point run and the sensitive run uses row 1.
    return ScanMirror.ScannerTable[static_cast<std::size_t>((row - 1) * kScannersPerDevice + s)];
}

// Shows why the run stopped and waits for EXIT, which closes the window.
void StopAndWait(CalibrationWindow& w, const std::string& why) {
    w.AppendText2(Crlf() + " Calibration stopped:" + Crlf() + why + Crlf(2) + " Press EXIT to close this window." +
                  Crlf());
    // EXIT ends this wait by clearing CalRunActive. A FunctionAborted thrown meanwhile is left to
    // the caller, which is why Guard wraps its calls to this function in a try of their own.
    WaitUntil([] { return !Calibration.CalRunActive; }, kFinalPollMs);
}

// What every run does around its steps: EXIT at any wait ends it quietly, a
// step that cannot go on shows why and waits for EXIT.
void Guard(CalibrationWindow& w, const std::function<void()>& steps) {
    try {
        steps();
    } catch (const CalRunEnded&) {
    } catch (const CalAbort& e) {
        // An exception that leaves a handler is not caught by the other handlers of the same try,
        // so the wait needs its own.
        try {
            StopAndWait(w, e.what());
        } catch (const FunctionAborted&) {
            // An abort during the wait is a normal end once EXIT was pressed. Otherwise it goes on
            // to the caller, past the last CalYield of the run, and the Close object in Launch
            // brings the main window back.
            if (!w.ExitPressed()) throw;
        }
    } catch (const FunctionAborted& e) {
        // EXIT can also show itself as an abort of the exchange that was under way. Nothing is
        // shown then; without EXIT the abort is reported like a CalAbort.
        if (w.ExitPressed()) return;
        try {
            StopAndWait(w, std::string(" ") + e.what());
        } catch (const FunctionAborted&) {
            if (!w.ExitPressed()) throw;
        }
    }
}

// Keeps the run, and with it the window, alive after the results are shown. Returning at once
// would let Launch destroy the window together with the table.
void FinalWait() {
    WaitUntil([] { return !Calibration.CalRunActive; }, kFinalPollMs);
}

// ---- the multi-point run ----

int16_t SlotOfRow(int16_t row) { return SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot]; }

// Fills in the device row and unit address that the later steps build their commands from, then
// resets the unit and connects to it anew. It returns only with a connection; a bad row, a missing
// slot or a failed connect throws CalAbort.
void ResetAndReconnect(CalRun& run) {
    CalibrationWindow& w = run.window;
    w.AppendText2(" You must first select a DEVICE to Calibrate and then press the RESET button. " + Crlf());
    w.AppendText2(" This program will then: (a) reset the device, (b) reconnect to the device " + Crlf());
    w.AppendText2("                         (c) wait for the device to be ready, and " + Crlf());
    w.AppendText2("                         (d) present you with a list of scanners available " + Crlf());
    CalYield(2);
    // CalDevice holds 0 until the window's reset button copies the selected row of the device list
    // into it, and row 0 of that list is "None Selected".
    WaitForUser([] { return Calibration.CalDevice != 0; });
    const int16_t d = Calibration.CalDevice;
    // The row indexes DeviceTable just below and a row of ScannerTable later, so it must pass both
    // limits. With a DeviceCount of 3, row 4 ends the run before anything is sent.
    if (d < 1 || d > SystemSetup.DeviceCount || d > kScannerTableRows)
        throw CalAbort(" Device" + rt::NumText(d) + " cannot be calibrated here.");
    const int16_t slot = SlotOfRow(d);
    if (slot < 1 || slot >= kSlotCount) throw CalAbort(" Device" + rt::NumText(d) + " has no connection of its own.");
    run.deviceRow = d;
    run.unitAddress = SystemSetup.DeviceTable[static_cast<std::size_t>(d)][kDevCrs];

    std::string reply;
    SendTildeToSocket(TildeResetCommand(), reply, slot);
    w.SetText2(" Back from reset -- got " + ShowControls(reply) + Crlf());
    w.AppendText2(" Unit is being reset, socket will close, wait 10 seconds " + Crlf());
    CalYield();
    // Both flags go down before the new attempt, so the test after BX_connect cannot pass on a
    // value left from the connection that the reset closed.
    Startup.ConnectSucceeded = false;
    // This call takes the device row, while BX_connect takes the slot; the two numbers need not be
    // equal.
    BX_disconnect(d);
    Slots.BX_is_connected[static_cast<std::size_t>(slot)] = false;
    // There is a single connect attempt with no retry, so the whole time the unit needs after its
    // reset has to pass here.
    WaitSeconds(10.0f);
    w.AppendText2(" Attempt to reconnect to unit" + Crlf());
    CalYield();
    BX_connect(slot);
    if (Slots.BX_is_connected[static_cast<std::size_t>(slot)]) {
        Startup.ConnectSucceeded = true;
        w.AppendText2(" Selected unit CONNECTED - but not yet ready. " + Crlf());
        CalYield();
        return;
    }
    w.AppendText2(" CONNECT FAILED ");
    CalYield();
    throw CalAbort(" The unit could not be reconnected.");
}

// Polls the unit with the same command until the reply shows it ready. A refusal means it is still
// busy and costs a five second pause; any other reply that is not the ready one leads straight to
// the next poll.
void WaitUnitReady(CalRun& run) {
    CalibrationWindow& w = run.window;
    const int16_t slot = SlotOfRow(run.deviceRow);
    w.SetText2(" Vok Unit Connected, busy Reading Coefficients " + Crlf());
    CalYield();
    // Cleared before polling, so a run that ends during the wait leaves no value from an earlier
    // unit behind.
    Readiness.Is5206System[static_cast<std::size_t>(slot)] = false;
    int busy = 0;
    for (;;) {
        CheckRunActive();
        run.Send("LA4 100;");
        run.Read();
        const int type = static_cast<int>(Packets.Header[2]);
        if (type == kTypeRefused) {
            ++busy;
            w.SetText2(" Vok Unit Connected, busy Reading Coefficients " + Crlf() + rt::NumText(busy) +
                       " Wait 5 more seconds " + Crlf());
            CalYield();
            WaitSeconds(5.0f);
        } else if (static_cast<int>(Packets.Header[1]) == kReadyStatus &&
                   (type == kTypeFloatText || type == kTypeValueText)) {
            w.SetText2(" Back from Reset -- Vok Unit Connected and Ready! " + Crlf());
            CalYield();
            w.AppendText2(" Firmware version = " + rt::Format(Packets.Header[4], " ###0.## ") + Crlf());
            CalYield();
            // The number just shown as the firmware version also decides this flag: exactly 100
            // sets it, 100.5 does not.
            Readiness.Is5206System[static_cast<std::size_t>(slot)] = Packets.Header[4] == 100.0f;
            return;
        }
    }
}

// Returns the operator's choice indexed by scanner number, with entry 0 unused and false. Boxes
// count from 0, so scanner 1 belongs to box 0.
std::array<bool, 9> SelectScanners(CalRun& run, MultiPointCalibration& w) {
    const int16_t d = run.deviceRow;
    DiscoverScanners(d);
    CalYield();
    auto any = [&] {
        for (int s = 1; s <= kCalScanners; ++s)
            if (ScannerSlot(d, s) > 0) return true;
        return false;
    };
    // Discovery is repeated about once a second until a scanner turns up, with a check for EXIT in
    // each round. There is no limit on the number of rounds.
    while (!any()) {
        CheckRunActive();
        WaitSeconds(1.0f);
        DiscoverScanners(d);
        CalYield();
    }
    for (int s = 1; s <= kCalScanners; ++s) {
        if (ScannerSlot(d, s) <= 0) continue;
        w.ScannerBox(s - 1)->setEnabled(true);
        w.AppendText2(" Scanner # " + rt::NumText(s) + "  " + rt::NumText(ScannerSlot(d, s)) + " Detected " + Crlf());
        CalYield();
    }
    w.AppendText2(" You must select the scanners to be calibrated, and the unit of measure." + Crlf());
    w.SetUnitChoiceOpen(true);
    CalYield(2);
    std::array<bool, 9> chosen{};
    for (;;) {
        // Lowered in each round, so a unit picked before this point does not count. The click on a
        // unit is the signal that the boxes are ready to be read, which is why an empty choice
        // makes the operator pick the unit again.
        Calibration.UnitOfMeasureChosen = false;
        WaitForUser([] { return Calibration.UnitOfMeasureChosen; });
        CalYield(2);
        int count = 0;
        for (int s = 1; s <= kCalScanners; ++s) {
            // Only a box of a found scanner counts.
            chosen[static_cast<std::size_t>(s)] = w.ScannerBox(s - 1)->isChecked() && ScannerSlot(d, s) > 0;
            count += chosen[static_cast<std::size_t>(s)] ? 1 : 0;
        }
        if (count > 0) break;
        w.SetText2(" You must select AT LEAST ONE of the scanners to be calibrated, and the unit of measure." + Crlf(2));
        w.AppendText2(" You must also RE-Select Unit of Measure to continue. " + Crlf());
        CalYield();
    }
    w.SetUnitChoiceOpen(false);
    for (int i = 0; i < 8; ++i) w.ScannerBox(i)->setEnabled(false);
    // Checked before the backup button opens, so a run already ended by EXIT does not offer it.
    CheckRunActive();
    w.SetBackupEnabled(true);
    w.SetText2(" Scanners and Units are now selected. " + Crlf(2));
    w.AppendText2(" Next, you must back-up the scanners. " + Crlf());
    CalYield();
    return chosen;
}

// Writes one coefficient file per chosen scanner, then sends the scanners to the calibration
// position. A failed dump throws, so SetUpScan is not reached.
void BackupScanners(CalRun& run, const std::array<bool, 9>& chosen) {
    WaitForUser([] { return Calibration.BackupRequested; });
    for (int s = 1; s <= kCalScanners; ++s) {
        if (!chosen[static_cast<std::size_t>(s)]) continue;
        const std::string cmd = "DUMP-JXT-COEFFS-SCANNER-TO-DISK  " + rt::NumText(run.unitAddress) + " " +
                                rt::NumText(s) + "   1  ";
        ShowMainWindow();
        CalYield();
        // Lowered before each dump, because the flag left by the previous scanner would otherwise
        // hide a dump that stopped halfway.
        CoefDump.CoefDumpDone = false;
        DumpCoefficients(cmd);
        CalYield();
        // The dump marks itself done as its last step, also when it refused:
        // only a written file is a backup, and no store goes ahead without one.
        if (!CoefDump.CoefDumpDone) throw CalAbort(" The backup of scanner" + rt::NumText(s) + " did not finish.");
        if (!CoefDump.CoefDumpWritten)
            throw CalAbort(" The backup of scanner" + rt::NumText(s) +
                           " wrote no coefficient file; no new coefficients will be stored.");
        HideMainWindow();
        CalYield();
    }
    CalYield();
    run.window.SetText2(" Shifting scanners to cal pos - 10 sec " + Crlf());
    CalYield();
    run.Exchange("CV1 CALPOS 10;");
    CalYield();
}

// Builds the scan definition from the chosen scanners, enters it in the local mirror and then
// sends it to the unit, so that both hold the same ports. The unit of measure follows last.
void SetUpScan(CalRun& run, const std::array<bool, 9>& chosen) {
    const std::string a = rt::NumText(run.unitAddress);
    const int16_t d = run.deviceRow;
    run.Exchange("CV1 calpos 10 ;");
    std::string sd1 = "SD1 " + a + "  ";
    std::string sd3 = "SD3 " + a + "  1   ";
    std::array<int16_t, 9> ports{};
    for (int s = 1; s <= kCalScanners; ++s) {
        if (!chosen[static_cast<std::size_t>(s)]) continue;
        const int16_t n = ScannerSlot(d, s);
        ports[static_cast<std::size_t>(s)] = n;
        sd1 += " ( " + rt::NumText(s) + rt::NumText(n) + " 1 )";
        // Ports are numbered by scanner times 100 plus position: scanner 2 with 64 ports gives
        // 201-264.
        sd3 += rt::PlainText(s * 100 + 1) + "-" + rt::PlainText(s * 100 + n) + "  ";
    }
    sd1 += " ;";
    sd3 += " ;";
    run.window.AppendText2(sd1 + Crlf());
    CalYield();
    // The calibration units serving the ranges stay as they were set up.
    ClearPIT();
    Parse_SD1_Command(sd1);
    // Puts back the value RunMultiPointCal saved before the steps began.
    ScanMirror.RangeCrs = run.rangeCrs;
    run.rec.Row = LastDeviceRowForCrs(run.unitAddress);
    if (run.rec.Row == 0) run.rec.Row = 1;
    run.Exchange(sd1);
    run.Exchange("SD2 " + a + "  1  125   0    20  0   FREE PAM  2 ;");
    run.Exchange(sd3);
    CalYield();
    run.Exchange("SD5 " + a + "  -1   0 ;");
    int16_t u = Calibration.CalUnitCode;
    // Codes 1 to 12 are the units; anything else, such as 0, falls back to 1, which also keeps the
    // index into UnitFactorTable in range.
    if (u < 1 || u > 12) u = 1;
    CalYield();
    Calibration.czconversionfactor = 1.0f;
    Calibration.czconversionfactor = UnitFactorTable[static_cast<std::size_t>(u)].factor;
    run.Exchange("PC4  1 " + rt::NumText(u) + " ;");
}

// Computes the results from the points in run.rec, shows them, and then marks the range as
// finished. The notes gathered by the computation come after the table.
void Finish(CalRun& run, bool multiPoint) {
    std::vector<std::string> notes;
    CalibrationWindow& w = run.window;
    if (multiPoint) {
        w.SetStoreEnabled(true);
        CalYield(4);
        ComputeNewCoefficients(run.rec, &notes);
        ShowCoefficientTable(w, run.rec);
        LogCalibrationReport(run.rec);
    } else {
        w.SetManualEnabled(true);
        CalYield();
        ComputeNewSensitivities(run.rec, &notes);
        ShowSensitivityTable(w, run.rec);
    }
    for (const std::string& n : notes) w.AppendText2(n + Crlf());
    // The store button refuses a range without this mark, so it is set after the fit and not
    // before.
    Calibration.RangeCalDone[static_cast<std::size_t>(run.rec.LogicalRange)] = true;
    w.CalibratedRange = run.rec.LogicalRange;
    FinalWait();
}

// ---- the sensitive-range run ----

void ReadScannerHeaders(CalRun& run) {
    const std::string m = rt::NumText(SystemSetup.MasterCrs);
    std::string sd1 = "SD1 " + m + " ";
    int count = 0;
    for (int s = 1; s <= kCalScanners; ++s) {
        const int16_t n = ScannerSlot(1, s);
        // Present scanners are numbered without gaps: with scanners 1 and 3 found, they get 1 and
        // 2, and scanner 2 keeps 0.
        run.rec.ScannerSeq[static_cast<std::size_t>(s)] = 0;
        if (n <= 0) continue;
        run.rec.ScannerSeq[static_cast<std::size_t>(s)] = static_cast<int16_t>(++count);
        // The scanner number is sent negated here, unlike in SetUpScan: scanner 3 with 64 ports
        // gives -3 and 64.
        sd1 += " ( " + rt::NumText(-s) + rt::NumText(n) + " 1 )";
    }
    run.Exchange(sd1 + " ;");
    for (int s = 1; s <= kCalScanners; ++s) {
        const int16_t n = ScannerSlot(1, s);
        if (n <= 0) continue;
        // A scanner that does not have 64 ports is asked for as 32. Each Send is followed by its
        // Read, so after the last one Packets and Replies hold the answer to OP3 and not to an
        // earlier command.
        run.Send("SD1 " + m + "  " + rt::NumText(-s) + (n == 64 ? " 64 1;" : " 32 1;"));
        run.Read();
        run.Send("SD2 " + m + " 1   1 0 1 0 FREE SEQ  1 ;");
        run.Read();
        run.Send("SD3 " + m + " 1 " + rt::NumText(s * 100 + 1) + " ;");
        run.Read();
        run.Send("SD5 " + m + " 1   0  0 ;");
        run.Read();
        run.Send("OP3 " + m + " -1 ;");
        run.Read();
        const auto si = static_cast<std::size_t>(s);
        ScannerHeader h;
        // Only a table reply holds a header; another reply leaves the scanner
        // without one (it is then not calibrated).
        if (static_cast<int>(Packets.Header[2]) == kTypeTable) h = DecodeScannerHeader(Replies.ResponseString.substr(0, 500));
        // Without a table reply this stores the header as constructed, and the old sensitivity
        // below comes from that same header.
        Calibration.ScannerHeaders[si] = h;
        Calibration.OldSens[si] = h.xfactor;
    }
}

}  // namespace

void RunMultiPointCal(MultiPointCalibration& window, const std::string& line) {
    CalRun run(window, line, false);
    // Saved before any step, since SetUpScan parses a new definition into the scan mirror and
    // restores the value from here.
    run.rangeCrs = ScanMirror.RangeCrs;
    ClearStopRequest();
    // Must be up before the first wait, because the waits of a run end as soon as it is down.
    Calibration.CalRunActive = true;
    CalYield();
    window.SetText2(" Multi-Point Cal of JXT scanners." + Crlf(2));
    Guard(window, [&] {
        ResetAndReconnect(run);
        WaitUnitReady(run);
        const auto chosen = SelectScanners(run, window);
        BackupScanners(run, chosen);
        SetUpScan(run, chosen);
        EnterCalParameters(run);
        RequirePositions(run);
        // A run with its numbers on the command line uses the reference unit; one whose parameters
        // come from the window (UserMode) goes without it.
        if (!run.rec.UserMode) ReferenceUnit(run);
        ClearCalTables(run);
        ReadOldCoefficients(run);
        CheckRunActive();
        TakePoints(run);
        Finish(run, true);
    });
    CalYield();
}

void RunSensitiveCal(SensitiveCalibration& window, const std::string& line) {
    CalRun run(window, line, true);
    ClearStopRequest();
    Calibration.CalRunActive = true;
    CalYield();
    // This run has no device choice: it works on row 1 and the master address, so the reset,
    // readiness and scanner choice steps are left out.
    run.deviceRow = 1;
    run.unitAddress = SystemSetup.MasterCrs;
    run.rec.Row = 1;
    Guard(window, [&] {
        EnterCalParameters(run);
        CheckRunActive();
        // Clears the results of an earlier run. A scanner that gets no new value keeps 1.0 and the
        // false mark, which the table shows as "not calibrated".
        for (int s = 1; s <= kCalScanners; ++s) {
            Calibration.NewSens[static_cast<std::size_t>(s)] = 1.0f;
            Calibration.NewSensValid[static_cast<std::size_t>(s)] = false;
        }
        RequirePositions(run);
        if (!run.rec.UserMode) ReferenceUnit(run);
        ReadScannerHeaders(run);
        ReadOldCoefficients(run);
        CheckRunActive();
        TakePoints(run);
        Finish(run, false);
    });
    CalYield();
}

namespace {

// Shared by both launchers; Window selects the window class and whether the set-up after EXIT is
// sent.
template <typename Window, typename Run>
void Launch(std::string& line, Run run) {
    // Works on an upper-cased copy, so the caller's line keeps its spelling.
    std::string upper = rt::UCase(line);
    // Ties the window to the scope of Launch. The destructor also runs when an exception leaves
    // the run, so the main window comes back in that case too.
    struct Close {
        std::unique_ptr<Window> window = std::make_unique<Window>();
        ~Close() {
            window.reset();
            ClearStopRequest();
            ShowMainWindow();
            sys::doEvents();
        }
    } open;
    open.window->show();
    HideMainWindow();
    sys::doEvents();
    run(*open.window, upper);
    // The default scan definitions EXIT asks for go out once the run is
    // over, never in the middle of a reply the run waits for.
    if (open.window->ExitPressed()) {
        // A stop request left over from the run must not reach the set-up that follows.
        ClearStopRequest();
        // The console comes back first, with its Stop; a unit that has gone
        // silent holds the set-up only for a short while.
        open.window->hide();
        ShowMainWindow();
        sys::doEvents();
        if constexpr (std::is_same_v<Window, MultiPointCalibration>) {
            ClosingSetUp("Default scan set-up after EXIT", false);
        }
        sys::doEvents();
    }
}

}  // namespace

void GoMultiPointCal(std::string& line) { Launch<MultiPointCalibration>(line, RunMultiPointCal); }
void GoSensitiveCal(std::string& line) { Launch<SensitiveCalibration>(line, RunSensitiveCal); }

void WireCalibrationRuns() {
    // The run receives the whole line, keyword included, for example "MULTI-POINT-CAL 1 15 0 5 10
    // 15".
    SetLauncher("GoMultiPointCal", {"MULTI-POINT-CAL"}, GoMultiPointCal);
    SetLauncher("GoSensitiveCal", {"SENSITIVE-CAL"}, GoSensitiveCal);
}

}  // namespace trelwin
