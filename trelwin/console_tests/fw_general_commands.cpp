// Sub-test 8: the scan-definition, acquisition and read-out commands answer
// with the right code, type and value, and the read-out comes in the right
// packets for each data format.
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/console_tests/firmware_run.h"
#include "trelwin/console_tests/timing_support.h"

#include <optional>
#include <utility>
#include <vector>

namespace trelwin::fwtest {

namespace {

// Sends a fixed script of commands to the unit and checks the replies for code, type and value.
// The groups run one after another on a single FirmwareRun, which carries the pass flag and the
// current label. An acquisition needs SetUp first; AD1 then starts it, OD1 brings the first packet
// as its own reply and CheckNext takes the rest in order. Guards around these stretches stop the
// acquisition or restore the output format when a run ends early.
const char* const kRawSingle = "SD2 111 1    1 0 1 0 FREE PAM 1 ;";
const char* const kRawSingleNarrow = "SD2 111 1   1 0 1 0 FREE PAM 1 ;";
const char* const kRawAveraged = "SD2 111 1    64 0 1 0 FREE PAM 1 ;";
const char* const kEuFormat2 = "SD2 111 1    64 0 1 0 FREE PAM 2 ;";
const char* const kEuFormat3 = "SD2 111 1    64 0 1 0 FREE PAM 3 ;";

// One command with the reply it must get. In the SD rows a refusal is type 128 with a negative
// value, while type 4 can still carry a non-zero value, such as the 94 and 99 of SD1.
struct Row {
    const char* command;
    int16_t code, type;
    double value;
};

void Rows(FirmwareRun& run, const std::vector<Row>& rows) {
    for (const Row& r : rows) run.Check(r.command, r.code, r.type, r.value);
}

// An acquisition ended early: stopped with its output, as the block's last
// reply leaves the unit, and said.
void StopAcquisitionAndOutput() {
    timing::StopBufferedAcquisition();
    SayEarlyEndSent("\"AD0 ;\" and \"OD0 ;\"", "stop the unit's acquisition and its output");
}

// Set-up block S(d, f).
void SetUp(FirmwareRun& run, const char* definition, const char* sd5) {
    // The port list has to fit the scanner: connector 1 with 64 ports gives addresses 101 to 164.
    // OD0 comes last so that output is off until Acquire has started the acquisition and asks for
    // data with OD1.
    Rows(run, {{"SD1 111 1 64 1 ;", 11, 4, 0},
               {definition, 12, 4, 0},
               {"SD3 111 1  101-164 ;", 13, 4, 0},
               {sd5, 15, 4, 0},
               {"OD0 ;", 110, 4, 0}});
}

// Acquisition block A(t1, t2). Ended early, the acquisition and its output
// are stopped, as the block's last reply leaves the unit.
void Acquire(FirmwareRun& run, int16_t t1, int16_t t2) {
    const OnEarlyEnd stop(StopAcquisitionAndOutput);
    run.Check("AD1 1;", 101, 4, 0);
    // With t1 17 and t2 16 the replies are 251/17, 251/16, 250/16 and then 111/4. Code 250 marks
    // the last data packet, and 111 follows it without a further command.
    run.Check("OD1 ;", 251, t1, 0);
    run.CheckNext(251, t2, 0);
    run.CheckNext(250, t2, 0);
    run.CheckNext(111, 4, 0);
}

void Group(FirmwareRun& run, const char* label) {
    run.PrintBlankLine();
    run.CurrentLabel = label;
    run.PrintLabel();
}

// One OD4 case: first is the OD4 111 value before the acquisition, second the OD4 100 value once
// AD1 is answered. series holds the code and type of the replies from OD1 on and must not be
// empty, because RunOd4 takes its front.
struct Od4Run {
    const char* label;
    const char* definition;
    double first, second;
    std::vector<std::pair<int16_t, int16_t>> series;
};

void RunOd4(FirmwareRun& run, const Od4Run& r) {
    run.CurrentLabel = r.label;
    run.PrintLabel();
    SetUp(run, r.definition, "SD5 111 -1 0 ;");
    run.Check("OD4 100  0 ;", 114, 8, 20000000);
    run.PrintBlankLine();
    run.Check("OD4 111  1 ;", 114, 8, r.first);
    // Held in an optional so that the guard can be dropped once OD0 is answered, before the last
    // OD4 reading.
    std::optional<OnEarlyEnd> stop;
    stop.emplace(StopAcquisitionAndOutput);
    run.Check("AD1 1;", 101, 4, 0);
    // Read after AD1 but before OD1 fetches a packet. The first case expects 19995540, which is
    // 4460 below the idle 20000000.
    run.Check("OD4 100  0 ;", 114, 8, r.second);
    run.Check("OD1 ;", r.series.front().first, r.series.front().second, 0);
    for (std::size_t i = 1; i < r.series.size(); ++i) run.CheckNext(r.series[i].first, r.series[i].second, 0);
    run.Check("OD4 100  0 ;", 114, 8, 20000000);
    run.Check("OD0 ;", 110, 4, 0);
    stop.reset();
    run.Check("OD4 100  0 ;", 114, 8, 20000000);
    run.PrintBlankLine();
}

// The scan-definition commands SD1, SD2 and SD3, each with its value out of range.
void TestDefinitionCommands(FirmwareRun& run) {
    Group(run, "testing SD1 command ");
    Rows(run, {{"SD1 111 1 64 1 ;", 11, 4, 0},
               {"SD1 111 1 60 1 ;", 11, 128, -103},
               {"SD1 111 1 64 1   2 32 1 ;", 11, 4, 94},
               {"SD1 111 3 64 1   4 32 1 ;", 11, 4, 99}});
    LetEventsRun();

    Group(run, "testing SD2 command ");
    // Puts connector 1 back first, since the SD1 group ended on connectors 3 and 4. A number below
    // its range must give -6 and one above it -7, as 0 and 6 do for the setup number; an unknown
    // trigger or mode gives -11, as a word or as a number.
    Rows(run, {{"SD1 111 1 64 1 ;", 11, 4, 0},
               {"SD2 111 1   1 0 1 0 FREE PAM 1 ;", 12, 4, 0},
               {"SD2 111 0   1 0 1 0 FREE PAM 1 ;", 12, 128, -6},
               {"SD2 111   6   1 0 1 0 FREE PAM 1 ;", 12, 128, -7},
               {"SD2 111 1   0 0 1 0 FREE PAM 1 ;", 12, 128, -6},
               {"SD2 111 1   128 0 1 0 FREE PAM 1 ;", 12, 128, -7},
               {"SD2 111 1   1 0 -1 0 FREE PAM 1 ;", 12, 128, -6},
               {"SD2 111 1   1 0 70000 0 FREE PAM 1 ;", 12, 128, -7},
               {"SD2 111 1   1 0 1 0  FREE PAM 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  ITRIG PAM 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  ATRIG PAM 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  0 PAM 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  1 PAM 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  2 PAM 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  27 PAM 1 ;", 12, 128, -11},
               {"SD2 111 1   1 0 1 0  GLOP PAM 1 ;", 12, 128, -11},
               {"SD2 111 1   1 0 1 0  FREE  PAM 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  FREE SEQ 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  FREE PAM 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  FREE 0 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  FREE 1 1 ;", 12, 4, 0},
               {"SD2 111 1   1 0 1 0  FREE GLOP 1 ;", 12, 128, -11},
               {"SD2 111 1   1 0 1 0  FREE 27 1 ;", 12, 128, -11}});
    LetEventsRun();

    Group(run, "testing SD3 command ");
    // With 64 ports on connector 1, 101-164 fits, 101-172 runs past the last port and gives -19,
    // and 16-72 starts below the first address and gives -18.
    Rows(run, {{"SD1 111 1 64 1 ;", 11, 4, 0},
               {kRawSingle, 12, 4, 0},
               {"SD3 111 1  101-164 ;", 13, 4, 0},
               {"SD3 111 1  101-172 ;", 13, 128, -19},
               {"SD3 111 1  16-72 ;", 13, 128, -18},
               {"SD3 111 1  101-164 ;", 13, 4, 0}});
}

// OD4 for each data format, before and during an acquisition.
void TestOd4(FirmwareRun& run) {
    Group(run, "testing OD4 command ");
    // Each first value is 24 more than 64 ports times the bytes per value: 64 * 2 + 24 = 152, 64 *
    // 3 + 24 = 216, and 64 * 4 + 24 = 280 for the EU floats. Format 2 expects a single data
    // packet, so its series has no 251.
    const Od4Run od4[] = {
        {"     OD4 -- Single Point Raw Data -- 2 byte ", kRawSingle, 152, 19995540, {{251, 17}, {251, 16}, {250, 16}, {111, 4}}},
        {"     OD4 -- Averaged Raw Data -- 3 byte ", kRawAveraged, 216, 19995412, {{251, 17}, {251, 17}, {250, 17}, {111, 4}}},
        {"     OD4 -- EU data -- Format 2 ", kEuFormat2, 280, 19995564, {{250, 19}, {111, 4}}},
        {"     OD4 -- EU data -- Format 3 ", kEuFormat3, 280, 19995284, {{251, 19}, {251, 19}, {250, 19}, {111, 4}}},
    };
    for (const Od4Run& r : od4) RunOd4(run, r);
}

// An acquisition in each output format of OD9, ended with the natural one.
void TestOutputFormats(FirmwareRun& run) {
    Group(run, "testing OD9 command ");
    struct Od9Run {
        const char* label;
        const char* format;
        const char* single;
        int16_t singleType;
        int16_t averagedType;
    };
    // Ended early, the output format is set back to the natural one, as at
    // the end of the group.
    std::optional<OnEarlyEnd> restore;
    restore.emplace([] {
        ClosingDefaultUnitCommand("OD9 0 ;");
        SayEarlyEndSent("\"OD9 0 ;\"", "set the unit's output format back to the natural one");
    });
    // Formats 0 and 17 must give the same types, 16 for single-point and 17 for averaged data;
    // format 19 turns both into 19.
    const Od9Run od9[] = {
        {"     OD9 format 0 -- natural ", "OD9 0 ;", kRawSingle, 16, 17},
        {"     OD9 format 17 -- natural ", "OD9 17 ;", kRawSingle, 16, 17},
        {"     OD9 format 19 -- IEEE-Float ", "OD9 19 ;", kRawSingleNarrow, 19, 19},
    };
    for (const Od9Run& r : od9) {
        run.CurrentLabel = r.label;
        run.PrintLabel();
        run.Check(r.format, 119, 4, 0);
        const bool floats = r.singleType == 19;
        SetUp(run, r.single, "SD5 111 -1 0 ;");
        // Single-point data still opens with a packet of type 17 before those of type 16; with
        // floats the opening packet is 19 as well.
        Acquire(run, floats ? 19 : 17, r.singleType);
        SetUp(run, kRawAveraged, "SD5 111 -1 0 ;");
        Acquire(run, floats ? 19 : 17, r.averagedType);
        SetUp(run, kEuFormat3, "SD5 111 -1 0 ;");
        Acquire(run, 19, 19);
    }
    run.Check("OD9 0 ;", 119, 4, 0);
    restore.reset();
}

}  // namespace

void GeneralCommandTest(FirmwareRun& run) {
    run.AllPassed = true;
    LetEventsRun();
    ConsoleReplace("Testing General Commands for Proper Response code, type, and value.\r\n");
    LetEventsRun();

    TestDefinitionCommands(run);

    Group(run, "testing OD0 - AD1 - OD1 commands ");
    SetUp(run, kRawSingle, "SD5 111 -1 1 ;");
    Acquire(run, 17, 16);

    TestOd4(run);

    Group(run, "testing LA4 command ");
    run.CurrentLabel = "     LA4 command  ";
    run.PrintLabel();
    Rows(run, {{"LA4 100 ;", 154, 8, 100}, {"LA4 111 ;", 154, 8, 10}});

    TestOutputFormats(run);

    run.PrintBlankLine();
    LetEventsRun();
}

}  // namespace trelwin::fwtest
