/*
 * Finds the scanners of each unit by probing with SD1 and counting the channel codes of an OP5
 * reply into ScanMirror.ScannerTable, then builds the default SD1, SD2, SD3 and SD5 commands from
 * those counts. Discovery has to come before the default set-up, which stops early for a row with
 * empty slots. Whether a command went out is read from the shared Routing flags, and a reply is
 * decoded into shared packet state before HeaderField is asked, so one exchange must finish before
 * the next begins.
 */
#include "trelwin/link/scanner_discovery.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/events.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/default_values.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace trelwin {

namespace {

using rt::NumText;

constexpr int kStatusSd1 = 11;   // status byte of the reply to SD1
constexpr int kStatusOp5 = 135;  // status byte of the reply to OP5

const std::array<int16_t, 9>& Row(int row) {
    if (row < 0 || row >= static_cast<int>(SystemSetup.DeviceTable.size()))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    return SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
}

// Scanner slot of scanner i of device row d; 0 for rows without slots.
int ScannerSlot(int d, int i) {
    // Eight slots per row: scanner 1 of row 2 gives (2 - 1) * 8 + 1 = 9.
    return d >= 1 && d <= kScannerTableRows ? (d - 1) * kScannersPerDevice + i : 0;
}

// The slot is used as given, so it must come from ScannerSlot or from a loop over 1 to 64.
int16_t& Table(int slot) { return ScanMirror.ScannerTable[static_cast<std::size_t>(slot)]; }

std::string ScanSetText(int set, int value) {
    const ScanSetValue& v = Defaults.DefaultScanSets[static_cast<std::size_t>(set)][static_cast<std::size_t>(value)];
    // NumText puts a blank before a positive number and none before a negative one; the spacing of
    // the command texts built here relies on that.
    if (const auto* n = std::get_if<int16_t>(&v)) return NumText(*n);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return std::string();
}

// Sends to the device row and reads replies until one with the given status
// byte; false when the command was not sent.
bool SendAndAwait(std::string text, int16_t row, int status) {
    // Part of bringing the unit up: the readiness setting bounds it.
    const WaitDeadline deadline(Readiness.ReadyTimeoutMs, ReadinessTimeoutLine(Row(row)[kDevSlot]),
                                "readiness time-out");
    SendDeviceCmd(text, row);
    if (!Routing.TcpSent && !Routing.GpibSent) {
        ConsolePrint(" Not sent, no reply to wait for: " + text);
        return false;
    }
    // Replies with another status byte, such as late ones to earlier commands, are decoded and
    // passed over. The deadline above is what bounds this loop.
    do {
        GetDeviceResponse(row);
        DecodePacket();
        sys::doEvents();
    } while (HeaderField(1) != status);
    return true;
}

}  // namespace

bool SendSetUpCommand(std::string& text, int16_t slot) {
    SendSocketCmd(text, slot);
    // The send reports through these shared flags, so they are read before another send can change
    // them.
    return Routing.TcpSent || Routing.GpibSent;
}

void TakeSetUpReply(const std::string& text, int16_t slot) {
    // Takes the next reply whatever its status byte, unlike SendAndAwait, so commands and replies
    // must stay paired in order.
    GetSocketResponse(slot);
    DecodePacket();
    // A set-up the unit refused is not in force: said, not passed over.
    if (HeaderField(2) == kTypeRefused)
        ConsolePrint(" Default set-up command refused by the unit : " + text + " -- " +
                     rt::Trim(ShowControls(Packets.ResponseText)));
}

void SetUpExchange::Resync(int16_t, int16_t slot) { ResyncSocket(slot); }

void SetUpExchange::Exchange(int16_t, std::string& text, int16_t slot) {
    // A command that went out on no link has no reply to read.
    if (SendSetUpCommand(text, slot)) TakeSetUpReply(text, slot);
}

void DefaultInitsForDevice(int16_t d) {
    SetUpExchange exchange;
    DefaultInitsForDevice(d, exchange);
}

void DefaultInitsForDevice(int16_t d, SetUpExchange& exchange) {
    const auto& row = Row(d);
    const int16_t c = row[kDevCrs];
    const int16_t slot = row[kDevSlot];
    ConsolePrint(" Default Inits for Device " + NumText(d));
    // The resynchronisation and the lowering of both flags happen even for rows that get no scan
    // definition below.
    exchange.Resync(d, slot);
    ConsoleFlags.AutoClose = false;
    ConsoleFlags.AutoStop = false;
    if (c <= 100) return;

    std::string text = "SD1 " + NumText(c);
    bool present = false;
    for (int i = 1; i <= kScannersPerDevice; ++i) {
        const int k = ScannerSlot(d, i);
        if (k == 0) break;
        const int16_t p = Table(k);
        if (p <= 0) continue;
        // A scanner marked as not used still counts as present, so the set-up goes on without it,
        // if need be with a bare "SD1  111 ;".
        present = true;
        int16_t& use = SystemSetup.ScannerUse[static_cast<std::size_t>(k)];
        // Use 0 is unset, 2 normal and 3 sensitive; a use of 1 is left out. Unset becomes 2 here,
        // which the SD3 loop below needs, as it takes uses from 2 up.
        if (use == 0 || use == 2 || use == 3) {
            if (use == 0) {
                use = 2;
                SystemSetup.ScannerLrn[static_cast<std::size_t>(k)] = 1;
            }
            // Scanner 2 with 64 ports adds " (  2 64 1 )", or " ( -2 64 1 )" when it is sensitive.
            const int n = use == 3 ? -i : i;
            text += " ( " + NumText(n) + NumText(p) + " 1 )";
        }
    }
    text += " ;";
    if (!present) return;
    ConsolePrint(text);
    // Mirrored before the exchange, so the parser sees the text before the sender completes it in
    // place. This also has to precede the SD3 commands, whose codes are looked up among the
    // channel positions that SD1 fills.
    Parse_SD1_Command(text);
    exchange.Exchange(d, text, slot);

    for (int s = 1; s <= 3; ++s) {
        text = "SD2 " + NumText(c) + NumText(s) + "  " + " ( " + ScanSetText(s, 1) + " " + ScanSetText(s, 2) + " ) " +
               " ( " + ScanSetText(s, 3) + " " + ScanSetText(s, 4) + " ) " + ScanSetText(s, 5) + ScanSetText(s, 6) +
               ScanSetText(s, 7) + " ;";
        Parse_SD2_Command(text);
        exchange.Exchange(d, text, slot);
        ConsolePrint(text);

        text = "SD3 " + NumText(c) + NumText(s) + "  ";
        // Scanner 2 with 64 ports adds "201-264". The trimming drops the leading blanks of
        // NumText, which would split the range. The slot cannot be 0 here, since a row without
        // slots has already returned.
        for (int i = 1; i <= kScannersPerDevice; ++i) {
            const int k = ScannerSlot(d, i);
            if (SystemSetup.ScannerUse[static_cast<std::size_t>(k)] >= 2 && Table(k) > 0)
                text += rt::Trim(NumText(i * 100 + 1)) + "-" + rt::Trim(NumText(i * 100 + Table(k))) + "  ";
        }
        text += " ;";
        Parse_SD3_Command(text);
        exchange.Exchange(d, text, slot);
        ConsolePrint(text);
    }

    // The closing semicolon is added by the sender, and printing after the exchange shows the
    // completed text.
    text = "SD5 " + NumText(c) + " -1 5000 ";
    exchange.Exchange(d, text, slot);
    ConsolePrint(text);
}

bool GetsDefaultSetUp(int16_t row) {
    const int16_t type = Row(row)[kDevType];
    return type == kDeviceOstrel || type == kDevicePelliomFiu || type == kDeviceGwn;
}

void DefaultInitsAll() {
    const int last = std::min<int>(SystemSetup.DeviceCount, kMaxDevices);
    for (int d = 1; d <= last; ++d)
        if (GetsDefaultSetUp(static_cast<int16_t>(d))) DefaultInitsForDevice(static_cast<int16_t>(d));
    // Lowered after the last row, because SD1 is mirrored only while the flag is set. A later SD1
    // needs a ClearPIT first.
    ScanMirror.ScanTablesCleared = false;
}

void DiscoverScanners(int16_t d) {
    const auto& row = Row(d);
    const int16_t c = row[kDevCrs];
    if (c < 101 || c > 163) return;
    if (row[kDevType] == kDevicePelliomFiu && c == 115) return;
    // Rows past the eighth have no ScannerTable slots to record scanners in.
    if (ScannerSlot(d, 1) == 0) return;
    // The OP5 codes are counted up from these zeros, and a failed discovery leaves the row empty
    // instead of keeping old counts.
    for (int i = 1; i <= kScannersPerDevice; ++i) Table(ScannerSlot(d, i)) = 0;
    ConsolePrint(" Scanner Discovery for Device #" + NumText(d) + " CRS = " + NumText(c));

    bool found = false;
    // Stops at the first scanner that accepts a port count, since the one OP5 below covers the
    // whole unit. At most 8 * 3 = 24 probes go out.
    for (int sc = 1; sc <= kScannersPerDevice && !found; ++sc) {
        for (const char* ports : {" 16 1 ;", " 32 1 ;", " 64 1 ;"}) {
            if (!SendAndAwait("SD1 " + NumText(c) + NumText(sc) + ports, d, kStatusSd1)) return;
            if (HeaderField(2) == kTypeComplete && HeaderField(4) == 0) {
                found = true;
                break;
            }
            // A refusal leads on to the next port count; another reply type gives up on this
            // scanner and moves to the next.
            if (HeaderField(2) != kTypeRefused) break;
        }
    }
    if (!found) {
        ConsolePrint(" SD1 Failed to detect ANY scanners on this Device. ");
        ConsolePrint();
        return;
    }

    const std::string op5 = "OP5 " + NumText(c) + " 5;";
    if (!SendAndAwait(op5, d, kStatusOp5)) return;
    if (HeaderField(2) == kTypeRefused) {
        ConsolePrint(op5);
        std::string dump;
        for (int i = 1; i <= 8; ++i) dump += NumText(i) + "  " + NumText(HeaderField(i));
        ConsolePrint(dump);
        return;
    }
    if (HeaderField(5) == 0) {
        ConsolePrint("** No Scanners Detected **");
        return;
    }
    // Only the values the reply carried (counted in its own element size by
    // the decode), and only whole, finite codes of this row's scanners: a NaN
    // fails every comparison, so the test is for what is in range.
    const double rows = HeaderField(5);
    const int n = static_cast<int>(std::clamp<double>(rows, 0.0, static_cast<double>(Packets.ValueCount)));
    int refused = 0;
    for (int v = 1; v <= n; ++v) {
        const double code = Packets.PacketData[static_cast<std::size_t>(v)];
        // Code 205 gives scanner 2. A fractional or non-finite code becomes 0 and fails the range
        // test, which also keeps the later cast to int within range.
        const double scanner = std::isfinite(code) && code == std::floor(code) ? std::floor(code / 100.0) : 0.0;
        if (!(scanner >= 1 && scanner <= kScannersPerDevice)) {
            ++refused;
            continue;
        }
        // One code is one channel, so codes 101, 102 and 201 leave 2 in the slot of scanner 1 and
        // 1 in that of scanner 2.
        ++Table(ScannerSlot(d, static_cast<int>(scanner)));
    }
    if (refused > 0)
        ConsolePrint(" OP5 reply: " + NumText(refused) + " channel codes outside scanners 1 to 8 ignored");
    for (int i = 1; i <= kScannersPerDevice; ++i) {
        const int k = ScannerSlot(d, i);
        if (Table(k) > 0)
            ConsolePrint(" Dev = " + NumText(d) + " Scanner # " + NumText(i) + "  " + NumText(Table(k)) + " Detected ");
    }
}

void ClearScannerTable() {
    for (int k = 1; k <= 64; ++k) Table(k) = 0;
}

ScannerRow ScannersOf(int16_t row) {
    ScannerRow out{};
    for (int i = 1; i <= kScannersPerDevice; ++i)
        if (const int k = ScannerSlot(row, i); k > 0) out[static_cast<std::size_t>(i - 1)] = Table(k);
    // A copy of the counts, so it can be kept and handed to SetScanners later.
    return out;
}

void SetScanners(int16_t row, const ScannerRow& scanners) {
    for (int i = 1; i <= kScannersPerDevice; ++i)
        if (const int k = ScannerSlot(row, i); k > 0) Table(k) = scanners[static_cast<std::size_t>(i - 1)];
}

void DiscoverAllScanners() {
    // The whole table is cleared first, because DiscoverScanners returns early for some rows and
    // would leave their old counts standing.
    ClearScannerTable();
    const int last = std::min<int>(SystemSetup.DeviceCount, kMaxDevices);
    for (int d = 1; d <= last; ++d) DiscoverScanners(static_cast<int16_t>(d));
}

}  // namespace trelwin
