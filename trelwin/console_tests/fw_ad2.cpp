// Sub-test 4 (the AD2 throughput of eight scanners) and the AD2 group of the
// ALL sequence (packet counts of one AD2 over packet counts and temperature
// intervals).
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/routing.h"
#include "trelwin/console_tests/firmware_run.h"

namespace trelwin::fwtest {

namespace {

using rt::NumText;

// The counters follow pairs of response code and packet kind: ez is 251 with 13, tx is 251 with
// 11, px is 250 with 10. Sixteen bits suffice for the sweep, whose largest packet count is 9038.
struct Counts {
    int16_t ez = 0, tx = 0, px = 0;
};

// Sends "AD2 1;" and reads until the closing reply, counting the packets of
// each kind.
Counts Acquisition(FirmwareRun& run, bool headerOnly) {
    Counts n;
    LetEventsRun();
    run.CurrentCommand = "AD2 1;";
    // Ended early, the acquisition is stopped: the unit is left idle, as
    // after its closing reply.
    const OnEarlyEnd stop([] {
        // The guard is set up before the send, so an exception from the send itself or from any
        // later read also stops the unit.
        StopDefaultUnitStream();
        SayEarlyEndSent("\"AD0 ;\"", "stop the unit's acquisition");
    });
    run.Send();
    // A 102 left over from an earlier acquisition would end the loop before its first read and
    // leave this one's packets waiting.
    run.RespCode = 0;
    while (run.RespCode != 102) {
        if (headerOnly) run.ReadAndDecodeHeader();
        else run.ReadAndDecode();
        // A command that did not go out has no stream to wait for.
        if (!run.LastSent) break;
        const int kind = static_cast<int>(Packets.Header[10]);
        // Code and kind must both agree. Other replies, the closing 102 included, are read but not
        // counted.
        if (run.RespCode == 251 && kind == 13) ++n.ez;
        else if (run.RespCode == 251 && kind == 11) ++n.tx;
        else if (run.RespCode == 250 && kind == 10) ++n.px;
    }
    return n;
}

void ThroughputSetUp(FirmwareRun& run, int ports) {
    const std::string p = NumText(ports);
    run.Check("SD1 111 1-8" + p + " 1 ;", 11, 4, 0);
    // The 10000 here is the frame count that Measure divides by the elapsed time, so the two
    // numbers must change together.
    for (int k = 1; k <= 4; ++k) run.Check("SD2 111 " + NumText(k) + " 1 0 10000 0 FREE PAM 1;", 12, 4, 0);
    std::string list;
    // Built with to_string because NumText puts a blank in place of the sign, which would split
    // the range. For 32 ports the list runs from 101-132 to 801-832.
    for (int c = 1; c <= 8; ++c) list += " " + std::to_string(c * 100 + 1) + "-" + std::to_string(c * 100 + ports);
    for (int k = 1; k <= 4; ++k) run.Check("SD3 111 " + NumText(k) + list + " ;", 13, 4, 0);
    run.Check("SD5 111  -1  0 ;", 15, 4, 0);
}

// One timed acquisition and its line. The time is taken from the
// performance counter; an acquisition that took no measurable time has no
// throughput and fails.
void Measure(FirmwareRun& run, int ports, float limit) {
    sys::Clock& clock = sys::clock();
    // A frequency set in Defaults takes precedence; the clock's own is asked only when that one is
    // zero or negative.
    const int64_t frequency = Defaults.PerfFrequency > 0 ? Defaults.PerfFrequency : clock.perfFrequency();
    const int64_t start = clock.perfCounter();
    Acquisition(run, true);
    const int64_t end = clock.perfCounter();
    const double elapsed = static_cast<double>(end - start) / static_cast<double>(frequency);
    // For example, 10000 frames in 20 seconds give 500. The zero branch also keeps the division
    // from running on an elapsed time of zero.
    const float raw = elapsed > 0 ? static_cast<float>(10000.0 / elapsed) : 0.0f;
    // LastSent is needed because an unsent AD2 leaves the read loop almost at once, and that tiny
    // elapsed time would look like a very high rate. A rate equal to the limit passes.
    const bool passed = elapsed > 0 && run.LastSent && raw >= limit;
    if (!passed) run.Fail();
    const std::string line = " 8x" + std::to_string(ports) + " raw throughput = " + NumText(raw) +
                             (passed ? " PASSED " : " FAILED ********************");
    run.Line(line);
    ConsolePrint(line);
}

void ClosingLine(FirmwareRun& run) {
    run.Line();
    run.Line(run.AllPassed ? " AD2 Test # 001 Passed " : " AD2 Test # 001 FAILED  **************************** ");
    run.Line();
}

// Steps grow with n: by 1 up to 50, then by 7, 77 and 1001. The tests run from the largest range
// down so that a value lifted into the next range is not raised twice: 99 becomes 106 and stays
// there. The last step, 9038 to 10039, ends the sweep and still fits 16 bits.
int16_t NextN(int16_t n) {
    if (n >= 1000 && n < 10000) n = static_cast<int16_t>(n + 1001);
    if (n >= 100 && n < 1000) n = static_cast<int16_t>(n + 77);
    if (n >= 50 && n < 100) n = static_cast<int16_t>(n + 7);
    if (n < 50) n = static_cast<int16_t>(n + 1);
    return n;
}

// Tries 78 packet counts for each of the 21 values of t, with a full set-up and acquisition every
// time. It changes only part of what BaseSetUp sent, so that must run first.
void Sweep(FirmwareRun& run, int variant) {
    for (int16_t t = 0; t <= 20; ++t) {
        for (int16_t n = 1; n < 10000; n = NextN(n)) {
            ShowStatus(NumText(t) + "  " + NumText(n));
            LetEventsRun();
            run.Check("SD2 111 1 1 0 " + NumText(n) + " 100 FREE PAM 1;", 12, 4, 0);
            run.Check("SD2 111 1 1 0 " + NumText(n) + (variant == 1 ? " 0" : " 5") + " FREE PAM 1;", 12, 4, 0);
            run.Check("SD3 111 1 101-864 ;", 13, 4, 0);
            run.Check("SD5 111 -1 " + NumText(t), 15, 4, 0);
            // This is n / t rounded up, and at least one: n = 57 with t = 5 expects 12, n = 50
            // with t = 10 expects 5. Testing t == 0 first keeps the division from being reached
            // with zero.
            const int16_t expectedTx = t == 0 || n < t ? int16_t{1} : static_cast<int16_t>(n / t + (n % t ? 1 : 0));
            ShowStatus(NumText(n) + " " + NumText(t) + " " + NumText(expectedTx));
            LetEventsRun();
            LetEventsRun();
            const Counts got = Acquisition(run, false);
            // All three counts must match. A match shows only in the status box, while a mismatch
            // also goes to the result file and console, and the sweep carries on.
            if (got.ez == 1 && got.tx == expectedTx && got.px == n) {
                ShowStatus("N data packets " + NumText(n) + " worked ");
                LetEventsRun();
            } else {
                const std::string line = "AD2 Test: setup n_packets = " + NumText(n) + " and n_temps = " + NumText(t) +
                                         " ******* got nez = " + NumText(got.ez) + " ntx = " + NumText(got.tx) +
                                         " - " + NumText(expectedTx) + " npx = " + NumText(got.px) + " ******* ";
                run.Line(line);
                ConsolePrint(line);
                // A wrong packet count is a failure of the test.
                run.Fail();
                LetEventsRun();
            }
        }
    }
}

void BaseSetUp(FirmwareRun& run) {
    run.Check("SD1 111 1-8 64 1 ;", 11, 4, 0);
    for (int k = 1; k <= 4; ++k) run.Check("SD2 111 " + NumText(k) + "  64 0 100 500 FREE PAM 1;", 12, 4, 0);
    for (int k = 1; k <= 4; ++k) run.Check("SD3 111 " + NumText(k) + " 101-864 ;", 13, 4, 0);
}

}  // namespace

// AllPassed is set before the first check because the closing line reports everything judged since
// then, set-up replies as well as both rates. Each port count needs its own set-up directly before
// its measurement.
void ThroughputTest(FirmwareRun& run) {
    LetEventsRun();
    run.AllPassed = true;
    run.ReopenResultFile();
    run.HeadLines(" Firmware Test - Testing AD2:  Throughput 8x32 and 8x64 ");
    ConsolePrint(" AD2 Test # 1 - Throughput");
    ThroughputSetUp(run, 32);
    Measure(run, 32, 650.0f);
    ThroughputSetUp(run, 64);
    Measure(run, 64, 325.0f);
    ClosingLine(run);
}

void Ad2Group(FirmwareRun& run) {
    run.AllPassed = true;
    LetEventsRun();
    ConsoleReplace("Testing AD2 command \r\n");

    LetEventsRun();
    run.AllPassed = true;
    run.ReopenResultFile();
    run.HeadLines(" Firmware Test - Testing AD2:  AD2_test_001  ");
    ConsolePrint(" AD2 Test # 1");
    BaseSetUp(run);
    Sweep(run, 1);
    ClosingLine(run);

    LetEventsRun();
    ConsolePrint(" AD2 Test # 2");
    // The first sweep ended with its own SD2, SD3 and SD5 values in place, the last with n = 9038,
    // so the base is sent again before the second variant. Mismatches there reach the run's
    // verdict through Fail.
    BaseSetUp(run);
    Sweep(run, 2);
}

}  // namespace trelwin::fwtest
