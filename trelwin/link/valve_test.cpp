/*
 * Asks units for the positions of their calibration valves, and moves the valves to and fro to see
 * whether they follow. Each command goes through the same steps: send it, see from Routing whether
 * it went out, fetch the reply, decode it into Packets, and only then judge it. Routing and
 * Packets are shared by all commands, so one exchange must be finished and its result taken before
 * the next begins. The shift test and the position report both rest on the single-valve read,
 * which prints its own failure line.
 */
#include "trelwin/link/valve_test.h"

#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/default_values.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"

#include <array>
#include <cmath>

namespace trelwin {

namespace {

// The echo switch governs progress and result lines. Failure lines go through ConsolePrint without
// asking it, and the session log is written either way.
void EchoAppend(const std::string& text) {
    if (Defaults.ConsoleEcho) ConsoleAppend(text);
}

bool CommandWentOut() { return Routing.TcpSent || Routing.GpibSent; }

// A unit that refuses or fails a command answers with the error status or
// type 128; the decoder marks an unknown packet the same way.
bool ErrorReply() { return Packets.Header[1] == 128 || Packets.Header[2] == 128; }

// CV1 moves every valve of the default unit; true when the unit took it.
bool MoveValves(const std::string& command) {
    // The send works on a copy, so the messages below quote the command as it was built.
    std::string text = command;
    SendCmd(text);
    // Without this check the code would go on to wait for a reply to a command that never left.
    if (!CommandWentOut()) {
        ConsolePrint(" " + command + " was not sent");
        return false;
    }
    GetResponse();
    DecodePacket();
    if (ErrorReply()) {
        ConsolePrint(" " + command + " refused :" + (Packets.ResponseText.empty() ? "" : " " + rt::Trim(Packets.ResponseText)));
        return false;
    }
    return true;
}

void Report(int16_t unit, int16_t scanner) {
    int16_t position = 0;
    // Nothing more is printed on failure, because ReadLA1 has already said why.
    if (!ReadLA1(unit, scanner, position)) return;
    const std::string text = "For : crs =" + rt::NumText(unit) + ", scanner =" + rt::NumText(scanner) +
                             ", Valve is in " + (position != 0 ? " RUNPOS " : " CALPOS ");
    EchoAppend(text + "\r\n");
    SessionLogLine(text);
}

}  // namespace

std::string La1Command(int16_t unit, int16_t scanner) {
    // The scanner is packed into one negative argument: scanner 1 gives -(100 + 97) = -197 and
    // scanner 8 gives -897.
    return "LA1 " + rt::NumText(unit) + "  " + rt::NumText(-(100 * static_cast<int>(scanner) + 97)) + " ;";
}

bool ReadLA1(int16_t unit, int16_t scanner, int16_t& position) {
    // Set before anything can fail, so that no failing return leaves a 0 behind, which would read
    // as CALPOS.
    position = -1;
    std::string command = La1Command(unit, scanner);
    const int16_t row = LastDeviceRowForCrs(unit);
    // A unit with no row in the device table is addressed through slot 0.
    const int16_t slot = row > 0 ? SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevSlot] : 0;
    const std::string what = " Valve of crs =" + rt::NumText(unit) + ", scanner =" + rt::NumText(scanner);
    SendSocketCmd(command, slot);
    if (!CommandWentOut()) {
        ConsolePrint(what + " : LA1 was not sent");
        return false;
    }
    GetSocketResponse(slot);
    DecodePacket();
    const int type = static_cast<int>(Packets.Header[2]);
    if (ErrorReply() || (type != 4 && type != 8)) {
        std::string text = what + " : no position in the reply (type" + rt::NumText(type) + ")";
        if (!Packets.ResponseText.empty()) text += " " + rt::Trim(Packets.ResponseText);
        ConsolePrint(text);
        return false;
    }
    // The fraction is dropped and the one valve bit kept: a value of 80 (64 + 16) gives 64, and 16
    // gives 0. RUNPOS is thus 64, not 1, and callers compare with 0.
    position = static_cast<int16_t>(static_cast<long long>(std::floor(Packets.Header[4])) & kValveRunBit);
    return true;
}

void ShiftTest(const std::string& line) {
    if (Defaults.ConsoleEcho) {
        ConsoleReplace("\r\n SHIFT TEST NOW RUNNING \r\n\r\n");
        sys::doEvents();
    }
    // Entry 0 is unused so that the entries count from 1. The three arrays run side by side, and a
    // scanner entry of 0 means there is nothing to follow there.
    std::array<int16_t, kShiftTestEntries + 1> scanner{};
    std::array<int, kShiftTestEntries + 1> calCount{};
    std::array<int, kShiftTestEntries + 1> runCount{};

    std::string rest = rt::UCase(line);
    // Passes over the command word itself.
    NextWord(rest);
    const int16_t cycles = WordNumber(NextWord(rest));
    const int16_t unit = WordNumber(NextWord(rest));
    const std::string fourth = NextWord(rest);
    // The fourth word chooses the list. "SHIFT-TEST 2 111 111 1 9" reads scanners 1 and 9 of unit
    // 111; "SHIFT-TEST 3 111" has no fourth word, so the master unit and the scanners marked in
    // ScannerTable are used.
    int16_t positionUnit = fourth.empty() ? 0 : WordNumber(fourth);
    if (positionUnit > 0) {
        // More scanner words than the list holds are not followed.
        for (int i = 1; i <= kShiftTestEntries; ++i) {
            const std::string w = NextWord(rest);
            if (w.empty()) break;
            scanner[static_cast<std::size_t>(i)] = WordNumber(w);
        }
    } else {
        positionUnit = SystemSetup.MasterCrs;
        for (int i = 1; i <= kShiftTestEntries; ++i)
            if (ScanMirror.ScannerTable[static_cast<std::size_t>(i)] > 0) scanner[static_cast<std::size_t>(i)] = static_cast<int16_t>(i);
    }

    // The moves go to unit while the positions are read from positionUnit, and the two may differ.
    const std::string calpos = "CV1 CALPOS " + rt::NumText(unit) + " ;";
    const std::string runpos = "CV1 RUNPOS " + rt::NumText(unit) + " ;";
    // With 0 cycles nothing is sent, and the counts of 0 then equal the cycles, which reports O.K.
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        // A move the unit did not take is not counted as followed, whatever
        // the valves show.
        if (MoveValves(calpos)) {
            for (int i = 1; i <= kShiftTestEntries; ++i) {
                const auto k = static_cast<std::size_t>(i);
                int16_t position = 0;
                // The order of the tests matters: an empty entry sends no command, and the
                // position is looked at only after a read that succeeded.
                if (scanner[k] > 0 && ReadLA1(positionUnit, scanner[k], position) && position == 0) ++calCount[k];
            }
        }
        if (MoveValves(runpos)) {
            for (int i = 1; i <= kShiftTestEntries; ++i) {
                const auto k = static_cast<std::size_t>(i);
                int16_t position = 0;
                // A failed read leaves -1, which is also not 0, so the result of ReadLA1 is what
                // keeps it from counting as RUNPOS.
                if (scanner[k] > 0 && ReadLA1(positionUnit, scanner[k], position) && position != 0) ++runCount[k];
            }
        }
    }

    if (positionUnit > 0) {
        for (int i = 1; i <= kShiftTestEntries; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (scanner[k] <= 0) continue;
            // A valve must follow every move both ways. One stuck in CALPOS for 3 cycles counts 3
            // and 0 and is flagged; a refused move or a failed read lowers a count too.
            const bool flagged = calCount[k] != cycles || runCount[k] != cycles;
            const std::string counts = rt::NumText(calCount[k]) + rt::NumText(runCount[k]);
            const char* verdict = flagged ? " ************ " : " O.K. ";
            EchoAppend(" Scanner" + rt::NumText(scanner[k]) + " shift counts = " + counts + verdict + "\r\n");
            SessionLogText(" Scanner " + rt::NumText(scanner[k]) + " shift counts = ");
            SessionLogText(counts);
            SessionLogLine(verdict);
            sys::doEvents();
            sys::doEvents();
        }
    }
    EchoAppend("Shift Test Completed\r\n\r\n");
    SessionLogLine("Shift Test Completed");
    SessionLogLine("");
}

void ReadValvePosition(const std::string& line) {
    std::string rest = rt::UCase(line);
    NextWord(rest);
    const int16_t unit = WordNumber(NextWord(rest));
    const int16_t scanner = WordNumber(NextWord(rest));
    if (unit != 0) {
        // A unit named in the command is asked directly, without a look at ScannerTable or at the
        // range of unit numbers.
        Report(unit, scanner);
        return;
    }
    // Only the first rows have ScannerTable slots.
    const int rows = std::min<int>(SystemSetup.DeviceCount, kScannerTableRows);
    for (int r = 1; r <= rows; ++r) {
        const int16_t crs = SystemSetup.DeviceTable[static_cast<std::size_t>(r)][kDevCrs];
        if (crs <= 100 || crs >= 200) continue;
        // Each device row owns kScannersPerDevice entries in a run: with 8 to a device, scanner 2
        // of row 2 is entry 8 + 2 = 10.
        for (int s = 1; s <= kScannersPerDevice; ++s)
            if (ScanMirror.ScannerTable[static_cast<std::size_t>((r - 1) * kScannersPerDevice + s)] > 0)
                Report(crs, static_cast<int16_t>(s));
    }
}

}  // namespace trelwin
