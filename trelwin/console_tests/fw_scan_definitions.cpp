// Sub-tests 1, 2 and 3: how the unit accepts and refuses SD1, SD2 and SD3.
#include "platform/runtime/numtext.h"
#include "platform/runtime/printzone.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/console_tests/firmware_run.h"

#include <vector>

namespace trelwin::fwtest {

namespace {

using rt::NumText;
using rt::PlainText;

// Sweeps the arguments of SD1, SD2 and SD3 across their limits and checks that the unit accepts or
// refuses each text as expected. Begin resets the pass flag and prints the header, and End turns
// that flag into the closing line and the run's overall result. ScannerPresent and ScannerPorts in
// the FirmwareRun link the sub-tests: the first and third fill them by probing the connectors,
// while the second only reads them, so what it sends depends on an earlier probe.
std::string K(int k) { return NumText(k); }

// Fits SD1 replies only, because it asks for code 11. A type 4 reply with a non-zero value does
// not count as accepted.
bool Accepted(const FirmwareRun& run) { return run.RespValue == 0 && run.RespCode == 11 && run.RespType == 4; }

// Frame steps 1 to 3 of a sub-test.
void Begin(FirmwareRun& run, const std::string& header, const std::string& title) {
    run.AllPassed = true;
    LetEventsRun();
    run.ReopenResultFile();
    run.HeadLines(header);
    LetEventsRun();
    ConsoleReplace(title);
    LetEventsRun();
}

// The closing line, then the result file on disk.
void End(FirmwareRun& run, const std::vector<std::string>& passed, const std::string& failed) {
    if (run.AllPassed) {
        for (const std::string& l : passed) run.Line(l);
    } else {
        // Set on failure and not cleared here, so it outlasts AllPassed, which the next Begin sets
        // back to true.
        run.RunFailed = true;
        run.Line(failed);
    }
    run.ReopenResultFile();
}

// Which connectors carry a scanner: a port count of seven must be refused.
void DetectScanners(FirmwareRun& run, bool firstSubTest) {
    if (firstSubTest) {
        run.ScannerPresent.fill(false);
        run.ScannerPorts.fill(0);
    }
    for (int c = 1; c <= 8; ++c) {
        run.ScannerPresent[c] = false;
        run.CurrentCommand = "SD1 111 " + K(c) + (firstSubTest ? "  7     1 ;" : "  7  1 ;");
        run.SendAndDecode();
        run.Judged();
        if (run.RespCode != 11 || run.RespType != 128) continue;
        // Which refusals count as a scanner depends on the sub-test: -103 in the first, -105 in
        // the third, and -18 in both, though the first also records -18 as a failure.
        if (run.RespValue == -103) {
            if (firstSubTest) {
                run.ScannerPresent[c] = true;
                run.Line("Expecting Wrong Number of Ports - Scanner " + K(c) + " PASSED.");
            }
        } else if (run.RespValue == -18) {
            run.ScannerPresent[c] = true;
            if (firstSubTest) {
                run.Line("OLD VERSION OF FIRMWARE -- wrong Error Code " + K(c) + " *********** ");
                run.Fail();
            }
        } else if (run.RespValue == -105) {
            if (!firstSubTest) run.ScannerPresent[c] = true;
        }
    }
}

// Tries 16, 32, 48 and 64 ports on each connector with a scanner. Every accepted count overwrites
// the one before, so the largest stays: if 16 and 32 are accepted and the rest refused, the result
// is 32. The third sub-test starts from 8, which remains when none of the four is accepted.
void SearchPortCounts(FirmwareRun& run, bool firstSubTest) {
    for (int c = 1; c <= 8; ++c) {
        if (!run.ScannerPresent[c]) continue;
        if (!firstSubTest) run.ScannerPorts[c] = 8;
        for (int m = 16; m <= 64; m += 16) {
            run.CurrentCommand = "SD1 111 " + K(c) + "   " + K(m) + "  1 ;";
            run.SendAndDecode();
            if (Accepted(run)) {
                run.ScannerPorts[c] = static_cast<int16_t>(m);
                if (firstSubTest) run.Line("JXT Scanner of " + K(m) + " detected on connector " + K(c) + ".");
            }
        }
    }
}

// Builds one group per scanner found; connectors 1 and 3 with 64 and 32 ports give ( 1, 64, 1 ) (
// 3, 32, 1 ), spacing aside. Sensitive mode differs only in the negative connector number. With no
// scanner the list is empty.
std::string DefinitionList(const FirmwareRun& run, bool sensitive) {
    std::string list;
    for (int c = 1; c <= 8; ++c)
        if (run.ScannerPresent[c])
            list += " ( " + K(sensitive ? -c : c) + ", " + NumText(run.ScannerPorts[c]) + ", 1 )";
    return list;
}

void DefineMode(FirmwareRun& run, bool sensitive) {
    run.CurrentCommand = "SD1 111 " + DefinitionList(run, sensitive) + " ;";
    run.SendAndDecode();
    run.Judged();
    if (Accepted(run)) {
        run.Line(sensitive ? "Sensitive Mode PASSED." : "Normal Mode PASSED.");
    } else {
        run.Line(rt::PrintLine()
                     .add(run.CurrentCommand)
                     .add(" GENERATED ERROR = " + NumText(run.RespValue) + "   ************************************")
                     .str());
        run.Fail();
    }
}

// Rule R of the SD2 sweeps.
void CheckRuleR(FirmwareRun& run, const std::string& command, int v) {
    // Accepts 1 to 127, so the sweeps to 135 cross both limits. v must not be negative, since -1
    // would fall through to the accepted case.
    if (v == 0) run.Check(command, 12, 128, -6);
    else if (v >= 128) run.Check(command, 12, 128, -7);
    else run.Check(command, 12, 4, 0);
}

// The limit itself is accepted, and so is 0. In steps of 1000 up to 66000 with limit 65000, only
// the last value must be refused.
void CheckUpTo(FirmwareRun& run, const std::string& command, int v, int limit) {
    if (v > limit) run.Check(command, 12, 128, -7);
    else run.Check(command, 12, 4, 0);
}

// Port addresses c * 100 + p of connectors 1 to 8 with ports 1 to 64.
std::string Address(int c, int p) { return PlainText(c * 100 + p); }

}  // namespace

void ScanDefinitionTest1(FirmwareRun& run) {
    Begin(run, " Firmware Test - Testing SD1 - ", "Testing SD1 command");
    DetectScanners(run, true);
    SearchPortCounts(run, true);
    DefineMode(run, false);
    DefineMode(run, true);
    End(run, {"SD1 TESTING Passed "}, "SD1 TESTING Ended ****  Errors Detected *************************************");
}

void ScanDefinitionTest2(FirmwareRun& run) {
    Begin(run, " Firmware Test - Testing SD2 - ", "Testing SD2 command");
    // Starts from 64 ports on all eight connectors, then appends the counts found by an earlier
    // probe, so that the SD2 sweeps have a scanner definition to refer to.
    run.CurrentCommand = "SD1 111 1-8 64 1";
    for (int c = 1; c <= 8; ++c)
        if (run.ScannerPresent[c]) run.CurrentCommand += " " + K(c) + " " + NumText(run.ScannerPorts[c]) + " 1 ";
    run.SendAndDecode();

    for (int k = 1; k <= 6; ++k) {
        const std::string cmd = "SD2 111 " + K(k) + " 1 0 1 0 FREE PAM 1;";
        if (k <= 5) run.Check(cmd, 12, 4, 0);
        else run.Check(cmd, 12, 128, -7);
    }
    for (int k = 1; k <= 4; ++k)
        for (int v = 0; v <= 135; ++v) CheckRuleR(run, "SD2 111 " + K(k) + "  " + K(v) + " 0 1 0 FREE PAM 1;", v);
    // The range starts at 64 and is judged by its end alone: 64-0 must give -6 and 64-128 must
    // give -7, while a falling range such as 64-1 must be accepted.
    for (int v = 0; v <= 135; ++v) CheckRuleR(run, "SD2 111 " + K(1) + "  64-" + PlainText(v) + "   0 1 0 FREE PAM 1;", v);
    for (int k = 1; k <= 4; ++k)
        for (int v = 0; v <= 135; ++v)
            CheckRuleR(run, "SD2 111 " + K(k) + "  " + PlainText(v) + "-" + PlainText(v) + "   0 1 0 FREE PAM 1;", v);
    for (int k = 1; k <= 4; ++k)
        for (int v = 0; v <= 66000; v += 1000)
            CheckUpTo(run, "SD2 111 " + K(k) + "   64 " + K(v) + " 10 0 FREE PAM 1;", v, 65000);
    for (int k = 1; k <= 4; ++k)
        for (int v = 0; v <= 66000; v += 1000)
            CheckUpTo(run, "SD2 111 " + K(k) + "   64  0  " + K(v) + " 0 FREE PAM 1;", v, 65000);
    for (int k = 1; k <= 4; ++k)
        for (int v = 0; v <= 601000; v += 1000)
            CheckUpTo(run, "SD2 111 " + K(k) + "   64  0  100 " + K(v) + " FREE PAM 1;", v, 600000);
    static const char* const kTriggers[] = {"   64  0  100  0  FREE PAM 1;", "   64  0  100  0  ITRIG PAM 1;",
                                            "   64  0  100  0  ATRIG PAM 1;", "   64  0  100  0  0 PAM 1;",
                                            "   64  0  100  0  1 PAM 1;",     "   64  0  100  0  2 PAM 1;"};
    for (int k = 1; k <= 4; ++k)
        for (const char* tail : kTriggers) run.Check("SD2 111 " + K(k) + tail, 12, 4, 0);
    // These tails stop before the last number so that the loops below can add it: first 1 alone,
    // then 1 to 3.
    static const char* const kModes[] = {"   64  0  100  0  FREE SEQ ", "   64  0  100  0  FREE PAM ",
                                         "   64  0  100  0  0 0 ", "   64  0  100  0  0 1 "};
    for (int k = 1; k <= 4; ++k)
        for (const char* mode : kModes) run.Check("SD2 111 " + K(k) + mode + "1;", 12, 4, 0);
    for (int k = 1; k <= 4; ++k)
        for (int v = 1; v <= 3; ++v)
            for (const char* mode : kModes) run.Check("SD2 111 " + K(k) + mode + K(v) + ";", 12, 4, 0);
    End(run, {"SD2 TESTING Passed "},
        "SD2 TESTING Ended WITH ERRORS *************************************************** ");
}

void ScanDefinitionTest3(FirmwareRun& run) {
    Begin(run, " Firmware Test - Testing SD3 - ", "Testing SD3 command");
    DetectScanners(run, false);
    SearchPortCounts(run, false);
    run.Check("SD1 111 " + DefinitionList(run, false) + " ;", 11, 4, 0);
    for (int k = 1; k <= 4; ++k) run.Check("SD2 111 " + K(k) + "  127 0 1000 0 FREE PAM 2;", 12, 4, 0);
    for (int k = 1; k <= 4; ++k) {
        std::string cmd = "SD3 111 " + K(k) + "  ";
        for (int c = 1; c <= 8; ++c)
            if (run.ScannerPresent[c]) cmd += Address(c, 1) + "-" + Address(c, run.ScannerPorts[c]) + " ";
        run.Check(cmd + " ;", 13, 4, 0);
    }
    for (int k = 1; k <= 4; ++k) {
        std::string cmd = "SD3 111 " + K(k) + "  ";
        // Single addresses are listed for connectors 1 to 5 only, at most 5 * 64 = 320 ports,
        // which stays under the 370 reached by the last sweep.
        for (int c = 1; c <= 5; ++c)
            if (run.ScannerPresent[c])
                for (int p = 1; p <= run.ScannerPorts[c]; ++p) cmd += Address(c, p) + " ";
        run.Check(cmd + " ;", 13, 4, 0);
    }
    for (int k = 1; k <= 4; ++k) {
        std::string cmd = "SD3 111 " + K(k) + "  ";
        for (int c = 5; c >= 1; --c)
            if (run.ScannerPresent[c])
                for (int p = run.ScannerPorts[c]; p >= 1; --p) cmd += Address(c, p) + " ";
        run.Check(cmd + " ;", 13, 4, 0);
    }
    // From here on the definition no longer follows the scanners found: eight connectors of 64
    // ports are defined, so the fixed lists up to 864 are valid.
    run.Check("SD1 111 1-8 64 1 ;", 11, 4, 0);
    for (int k = 1; k <= 4; ++k) run.Check("SD2 111 " + K(k) + "  127 0 1000 0 FREE PAM 2;", 12, 4, 0);
    for (int k = 1; k <= 4; ++k) run.Check("SD3 111 " + K(k) + " 101-864 ;", 13, 4, 0);
    auto ranges = [](int upTo) {
        std::string s;
        for (int c = 1; c <= upTo; ++c) s += Address(c, 1) + "-" + Address(c, 64) + " ";
        return s;
    };
    for (int k = 1; k <= 4; ++k) run.Check("SD3 111 " + K(k) + " " + ranges(8) + " ;", 13, 4, 0);
    for (int k = 1; k <= 4; ++k)
        for (int j = 1; j <= 8; ++j) run.Check("SD3 111 " + K(k) + " " + ranges(j) + " ;", 13, 4, 0);
    // Port lists of growing length, rising and falling, up to 370 ports.
    std::vector<int> rising;
    // Holds 8 * 64 = 512 addresses in order, with 101 at index 0 and 201 at index 64.
    for (int c = 1; c <= 8; ++c)
        for (int p = 1; p <= 64; ++p) rising.push_back(c * 100 + p);
    for (bool falling : {false, true}) {
        std::string list;
        // The list grows by one address per command. Rising, it ends at index 369, address 650;
        // falling, it starts at 864 and reaches 764 at l = 65. The bound must not exceed the 512
        // entries, or the falling index would wrap below zero.
        for (int l = 1; l <= 370; ++l) {
            const int a = falling ? rising[rising.size() - static_cast<std::size_t>(l)] : rising[static_cast<std::size_t>(l - 1)];
            list += PlainText(a) + " ";
            run.Check("SD3 111  1  " + list + " ;", 13, 4, 0);
        }
    }
    // The 370 in this text is typed in, so it has to change together with the loop bound. The
    // warning is printed only when the sub-test passes.
    End(run,
        {"WARNING --------- BUG-001 NOT FIXED --- SD3 tested only to 370 ports !!!!! ", "SD3 TESTING Passed "},
        "SD3 TESTING Ended with errors *******************************************************");
}

}  // namespace trelwin::fwtest
