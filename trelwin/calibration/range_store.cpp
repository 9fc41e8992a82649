/*
 * Sends the new coefficients of one logical range to a unit and then has it store them. The accept
 * functions run the matching send function first and go on to the store command when that step has
 * set the window's CoeffsSent. Failures travel as text: an empty verdict means the reply was
 * taken, and the first non-empty one ends the sending and is shown to the operator. Replies are
 * read from the shared Packets and Routing state, so one exchange has to be judged and used before
 * the next begins. Events are handled between the steps, so other handlers may run in the middle.
 */
#include "trelwin/calibration/range_store.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "trelwin/calibration/CalibrationWindow.h"
#include "trelwin/calibration/cal_fit.h"
#include "trelwin/console/box_number.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/calibration/cal_packets.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace trelwin {

namespace {

using cal::kTypeTable;

// Handlers may run in here, so shared state read before a call can be different after it.
void Yield(int n = 1) {
    for (int i = 0; i < n; ++i) sys::doEvents();
}

// How a command fared: empty when its reply was taken, else why not.
std::string Judge(const std::string& sent, bool wentOut, int wantType) {
    // The route comes first: without one no reply was read, and Packets says nothing about this
    // command.
    if (!wentOut) return " The command was not sent (no route): " + sent;
    const int type = static_cast<int>(Packets.Header[2]);
    if (type == kTypeRefused) return " The unit refused: " + sent + kCrLf + " error : " + Packets.ResponseText;
    // A wantType of 0 takes any reply that is not a refusal.
    if (wantType != 0 && type != wantType)
        return " Unexpected reply (type" + rt::NumText(type) + ") to: " + sent;
    return "";
}

// Sends text to device row `row` and reads and decodes its reply; the verdict.
std::string ExchangeRow(std::string text, int16_t row, int wantType) {
    const std::string sent = text;
    SendDeviceCmd(text, row);
    // One of the two routes is enough. With neither, the wait for a reply is skipped.
    const bool out = Routing.TcpSent || Routing.GpibSent;
    if (out) {
        GetDeviceResponse(row);
        DecodePacket();
    }
    return Judge(sent, out, wantType);
}

// The same through the default unit's command path.
std::string ExchangeDefault(std::string text, int wantType) {
    const std::string sent = text;
    SendCmd(text);
    const bool out = Routing.TcpSent || Routing.GpibSent;
    if (out) {
        GetResponse();
        DecodePacket();
    }
    return Judge(sent, out, wantType);
}

// CoeffsSent stays false, as CheckedRange left it, and that keeps the accept functions from going
// on to the store command.
void ReportSendFailure(CalibrationWindow& window, const std::string& why) {
    window.SetText2(" Coefficients were NOT all sent - nothing will be stored. " + std::string(kCrLf) + kCrLf + why +
                    kCrLf);
    Yield();
}

// Steps 1 to 6 of the check: the range of the box and whether this window's
// run has new coefficients for it; 0 after a message.
int CheckedRange(CalibrationWindow& window) {
    // Both are reset before the first check, so a return with 0 cannot leave CoeffsSent standing
    // from an earlier run.
    window.SetStoreEnabled(false);
    window.CoeffsSent = false;
    // A box that holds no logical range ("13", "1.5", "1,5") is named to the
    // operator and nothing is sent from it; the range is the number the box's
    // rule read ("&H5" is 5).
    const std::string typed = window.LogicalRangeText();
    // A blank box stays 0 and gets the message below, while a box that BoxWholeNumber turns down
    // returns without it.
    int range = 0;
    if (!rt::Trim(typed).empty()) {
        const std::optional<int32_t> v = BoxWholeNumber(typed, "Logical Range", kLogicalRangeNumbers);
        if (!v) return 0;
        range = *v;
    }
    if (range == 0) {
        window.SetText2(" Logical Range MUST be specified. " + std::string(kCrLf) + kCrLf);
        window.AppendText2(" Enter a Logical Range ( 1 - 12 ) and re-try, or EXIT." + std::string(kCrLf));
        return 0;
    }
    // The range indexes the table directly, so the limits in kLogicalRangeNumbers must stay inside
    // RangeCalDone.
    if (!Calibration.RangeCalDone[static_cast<std::size_t>(range)]) {
        window.SetText2(" There are no NEW Cz Cs Coefficients for this LRN in memory. " + std::string(kCrLf) + kCrLf);
        window.AppendText2(" Please perform a multi-point calibration or EXIT." + std::string(kCrLf));
        return 0;
    }
    return range;
}

void ReportSent(CalibrationWindow& window) {
    window.SetText2(" Coefficients for this Logical Range have been sent to the Ostrel. " + std::string(kCrLf) + kCrLf);
    window.AppendText2(" They have NOT been stored in the scanner." + std::string(kCrLf) + kCrLf);
    window.AppendText2(
        " We recommend that you exit and test ( i.e. accuracy demonstration ) before storing to the scanner." +
        std::string(kCrLf));
    Yield();
    // Set last, after the messages and the yield. The accept functions test this flag before they
    // send the store command.
    window.CoeffsSent = true;
}

// A row outside 0 to kMaxDevices + 1, such as -1, gives address 0 instead of reading beyond the
// table.
int16_t UnitAddressOfRow(int row) {
    return row >= 0 && row <= kMaxDevices + 1 ? SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevCrs] : 0;
}

// Steps 4 to 7 of the click, with the store command's reply judged.
bool Store(CalibrationWindow& window, const std::string& command,
           const std::function<std::string(const std::string&)>& exchange) {
    // The button is turned off here and not turned on again; the caller decides that from the
    // result or regardless of it.
    window.SetStoreEnabled(false);
    Yield();
    window.SetText2(" Storing Coefficients into JXT Scanner(s) - please wait " + std::string(kCrLf) + kCrLf);
    Yield();
    window.SetText1(command + kCrLf);
    Yield(2);
    // The caller supplies the command path: a device row for multi-point, the default unit for the
    // sensitive range.
    const std::string why = exchange(command);
    Yield();
    if (!why.empty()) {
        window.SetText2(" The coefficients were NOT stored. " + std::string(kCrLf) + kCrLf + why + kCrLf);
        return false;
    }
    window.SetText2(" Coefficients Have Been Stored into JXT Scanner(s) " + std::string(kCrLf) + kCrLf);
    Yield();
    window.AppendText2(" Process Complete.");
    return true;
}

}  // namespace

std::string CoefficientForm(float v) {
    std::string s = rt::Format(v, " ####0.000000000  ");
    // Each pass moves the minus one place to the right until no blank follows it, so "-
    // 1.250000000" becomes " -1.250000000".
    for (std::size_t at; (at = s.find("- ")) != std::string::npos;) s.replace(at, 2, " -");
    return s;
}

// Works port by port: OP3 reads the port's present coefficients, and SD4 writes them back with the
// first two replaced by the fitted zero and span.
void SendNewMultiPointCoefficients(CalibrationWindow& window, const std::function<int()>& selectedRow) {
    const int range = CheckedRange(window);
    if (range != 0) {
        // The row is read once, so the ports in the loop go to the same device even if the
        // selection changes during a yield.
        const int row = selectedRow();
        const int16_t a = UnitAddressOfRow(row);
        int sent = 0;
        std::string why;
        // The ports as they were fitted, by channel: what the data positions
        // name now may be another layout than the run's. Taken first, as the
        // yields below let other handlers run.
        std::vector<std::pair<int32_t, FittedPort>> ports;
        // The key is the device row and the channel.
        for (const auto& [key, port] : Calibration.FittedPorts)
            if (key.first == row && port.LogicalRange == range) ports.emplace_back(key.second, port);
        for (const auto& [c, port] : ports) {
            why = ExchangeRow("OP3 " + rt::NumText(a) + " -1 " + rt::NumText(c) + " ;", static_cast<int16_t>(row),
                              kTypeTable);
            // Values 3 to 23 are copied from this reply below, so a shorter one must not reach the
            // SD4 command.
            if (why.empty() && Packets.ValueCount < 23)
                why = " The unit did not report the 23 coefficients of port" + rt::NumText(c);
            if (!why.empty()) break;
            std::string line = "SD4 " + rt::NumText(a) + " -1 " + rt::NumText(c) + "  " +
                               CoefficientForm(port.Zero) + CoefficientForm(port.Span);
            // Zero and span fill places 1 and 2, and these 21 values complete the 23. The line
            // must be finished before the next exchange, which decodes its own reply into Packets.
            for (int k = 3; k <= 23; ++k) line += CoefficientForm(Packets.PacketData[static_cast<std::size_t>(k)]);
            line += " ;";
            window.SetText2(line + kCrLf);
            Yield(2);
            why = ExchangeRow(line, static_cast<int16_t>(row), 0);
            ++sent;
            // Ports already sent are not taken back; the failure message and the unset CoeffsSent
            // hold off the store command.
            if (!why.empty()) break;
        }
        // A refused port was counted too, so this message is left for the case where no fitted
        // port matched the row and range.
        if (why.empty() && sent == 0) why = " No port of this logical range has new coefficients.";
        if (why.empty()) ReportSent(window);
        else ReportSendFailure(window, why);
    }
    // Reached on failure and for range 0 as well, so the operator can try again.
    window.SetStoreEnabled(true);
    Yield();
}

void SendNewSensitiveCoefficients(CalibrationWindow& window) {
    const int range = CheckedRange(window);
    if (range != 0) {
        const std::string a = rt::NumText(SystemSetup.MasterCrs);
        const std::string q = "\"";
        int sent = 0;
        std::string why;
        // The test on `why` ends this loop after a failure, since the break further down leaves
        // just the inner one.
        for (int s = 1; s <= kCalScanners && why.empty(); ++s) {
            const int n = ScanMirror.ScannerTable[static_cast<std::size_t>(s)];
            const auto si = static_cast<std::size_t>(s);
            // A scanner is passed over when its table entry is not positive or this run gave it no
            // new sensitivity.
            if (n <= 0 || !Calibration.NewSensValid[si]) continue;
            const ScannerHeader& h = Calibration.ScannerHeaders[si];
            // Scanner 2 gives 201.
            const std::string f = rt::NumText(s * 100 + 1);
            // The order is that of DecodeScannerHeader, with the new sensitivity in the place of
            // xfactor and the table's n in the place of nports. The three texts already carry
            // their MOD=, SER= and DOM= keys.
            const std::string header = "SD4 " + a + "  -1  " + f + "( " + rt::NumText(Calibration.NewSens[si]) + "  " +
                                       rt::NumText(h.headrev) + " ) ( " + rt::NumText(h.fact1) + "  " +
                                       rt::NumText(h.fact2) + "  " + rt::NumText(n) + "  " + rt::NumText(h.fspx) +
                                       " ) " + q + h.ModelText + q + "  " + q + h.SerialText + q + "  " + q +
                                       h.DateText + q + "  " + q + "EOH=" + q + "  ;";
            const std::string commands[8] = {
                "SD1 " + a + " ( " + rt::NumText(-s) + rt::NumText(n) + " 1 ) ;",
                "SD2 " + a + " 1   1 0 1 0 FREE SEQ 1;",
                "SD3 " + a + " 1 " + f,
                header,
                "SD5 " + a + " 1  -3  0 ;",
                "SD5 " + a + " 1  -2  0 ;",
                "SD5 " + a + " 1   1  0 ;",
                "SD5 " + a + " 1   0  0 ;",
            };
            // The eight commands go out in this order, and the first one not taken ends the run.
            for (const std::string& c : commands) {
                why = ExchangeDefault(c, 0);
                Yield();
                if (!why.empty()) break;
            }
            ++sent;
        }
        if (why.empty() && sent == 0) why = " No scanner has a new sensitivity.";
        if (why.empty()) ReportSent(window);
        else ReportSendFailure(window, why);
    }
    window.SetStoreEnabled(true);
    Yield();
}

void AcceptAndStoreMultiPoint(CalibrationWindow& window, const std::function<int()>& selectedRow) {
    const int row = selectedRow();
    window.SetStoreEnabled(false);
    Yield();
    SendNewMultiPointCoefficients(window, selectedRow);
    Yield(2);
    // The send step has already shown the reason and turned the button on again.
    if (!window.CoeffsSent) return;
    const std::string command = "SD5 " + rt::NumText(UnitAddressOfRow(row)) + " 1  -1 ;";
    const bool stored = Store(window, command, [row](const std::string& c) {
        return ExchangeRow(c, static_cast<int16_t>(row), 0);
    });
    // After a completed store the button stays off; a failed one may be tried again.
    window.SetStoreEnabled(!stored);
    Yield();
}

void AcceptAndStoreSensitive(CalibrationWindow& window) {
    window.SetStoreEnabled(false);
    Yield();
    SendNewSensitiveCoefficients(window);
    Yield(2);
    if (!window.CoeffsSent) return;
    const std::string command = "SD5 " + rt::NumText(SystemSetup.MasterCrs) + " 1  -1 ;";
    Store(window, command, [](const std::string& c) { return ExchangeDefault(c, 0); });
    // Unlike the multi-point store, this turns the button on again whatever the result.
    window.SetStoreEnabled(true);
    Yield();
}

}  // namespace trelwin
