/*
 * Drives a firmware update from the operator's choice to a unit that answers again. UpdateFirmware
 * waits for the flags in the shared Firmware state, then runs a single image or a command file of
 * several. An image is checked in full, sent record by record with one wanted reply per loader
 * command, and followed by a reset, a dropped connection, a reconnection of slot 1 and a poll
 * until the unit is ready. Failures travel as exceptions to UpdateFirmware, which shows them in
 * the status box, and Completion then clears the flags for the next choice.
 */
#include "trelwin/calibration/firmware_download.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/calibration/FirmDn.h"
#include "trelwin/calibration/SNIPAdd.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/scanner_discovery.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/calibration/cal_packets.h"

#include <QPushButton>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace trelwin {

namespace {

using cal::kTypeValueText;
using cal::kTypeFloatText;

constexpr int kReadyStatus = 154;
// A loader command is sent this often at most before the download fails: a
// unit that keeps refusing a line will not take it.
constexpr int kLoaderTries = 5;
// The ready poll gives up after this many busy answers (5 seconds apart) or
// this many answers of another kind.
constexpr int kMaxBusyAnswers = 120;
constexpr int kMaxOtherAnswers = 20;
// The line count of a download is a signed 16-bit number.
constexpr int kMaxFirmwareLines = 32767;
// Compared with a command-file entry after its outer blanks are removed; the match is exact,
// including case.
constexpr const char* kResetEntry = "*** RESET ***";

// The run cannot go on; what shows in the status box.
class FirmwareFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string LTrim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}
std::string RTrim(const std::string& s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

void Yield(int n = 1) {
    for (int i = 0; i < n; ++i) sys::doEvents();
}

// Waits the given seconds of the clock in force, keeping the window live.
void FirmwareWait(double seconds) {
    sys::Clock& c = sys::clock();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to
    // 0x00000010 it gives 32.
    const uint32_t start = c.tickCount();
    const auto ms = static_cast<uint32_t>(seconds * 1000.0);
    for (;;) {
        CheckWaitRequests();
        const uint32_t elapsed = c.tickCount() - start;
        if (elapsed >= ms) return;
        const uint32_t left = ms - elapsed;
        // Sleeps until an event or the end (a driven clock moves in slices).
        c.waitForEvents(c.waitSlice(left, 100));
        sys::doEvents();
    }
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Address bytes of each record type; -1 for a type that does not exist.
int AddressBytes(char type) {
    switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return -1;
    }
}

// Why the record is not well formed; empty when it is.
std::string RecordFault(const std::string& r, std::vector<int>& bytes) {
    // Leaves the decoded bytes in the caller's vector, with the byte count at index 0 and the
    // address from index 1, and ReadFirmwareImage takes the value of a count record from there.
    // Example: S9030000FC gives 03 00 00 FC.
    if (r.size() < 2 || r[0] != 'S') return "not an S record";
    const int addr = AddressBytes(r[1]);
    if (addr < 0) return "unknown record type S" + std::string(1, r[1]);
    const std::string hex = r.substr(2);
    if (hex.size() % 2 != 0) return "odd number of hex digits";
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int h = Hex(hex[i]), l = Hex(hex[i + 1]);
        if (h < 0 || l < 0) return "not a hex digit";
        bytes.push_back(h * 16 + l);
    }
    // The first byte counts what follows it, address, data and checksum, but not itself: in
    // S9030000FC it is 3 and four bytes were decoded.
    if (bytes.size() < 2 || static_cast<std::size_t>(bytes[0]) != bytes.size() - 1) return "byte count does not match";
    // The extra one is the checksum byte. This also guarantees that the address bytes exist for
    // the caller to read.
    if (bytes[0] < addr + 1) return "record too short for its address";
    int sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    // The checksum is the low byte of the inverted sum of count, address and data. For S5030002FA
    // the sum is 3 + 0 + 2 = 5, and its inverse ends in FA.
    if (((~sum) & 0xFF) != bytes.back()) return "checksum does not match";
    return {};
}

std::string Line(int number) { return "line" + rt::NumText(number); }

// Sends a loader command until the wanted acceptance, a bounded number of times.
void LoaderExchange(const std::string& command, const std::string& want, const std::string& what) {
    std::string reply;
    for (int attempt = 0; attempt < kLoaderTries; ++attempt) {
        // SendTilde gets a fresh copy on each try, so a resend carries exactly the same command.
        std::string text = command;
        SendTilde(text, reply);
        if (reply == want) return;
        // With slot 1 disconnected, further tries are pointless, so the failure is reported at
        // once with the last reply.
        if (!Slots.BX_is_connected[1]) break;
    }
    throw FirmwareFailed(" The unit did not accept " + what + " (reply \"" + ShowControls(reply) + "\")");
}

// Repeats LA4 until the unit answers with the ready status and a value. A refusal counts as busy
// and costs a wait of 5 seconds, so 120 of them allow about 10 minutes before the 121st fails the
// run. Answers of another kind have a count of their own and fail at the 21st.
void ReadyPoll(FirmDn& w, const std::string& busyText) {
    // Cleared first, so that a poll that fails leaves no answer from an earlier run standing.
    Readiness.Is5206System[1] = false;
    int busy = 0;
    int other = 0;
    for (;;) {
        std::string cmd = "LA4 100;";
        SendCmd(cmd);
        // Without this check a poll that did not go out would be judged by whatever reply Packets
        // still holds.
        if (!Routing.TcpSent && !Routing.GpibSent) throw FirmwareFailed(" The ready poll was not sent (no route for LA4).");
        GetResponse();
        DecodePacket();
        const int type = static_cast<int>(Packets.Header[2]);
        if (type == kTypeRefused) {
            if (++busy > kMaxBusyAnswers) throw FirmwareFailed(" The unit stayed busy; it did not report ready.");
            w.SetStatusText(busyText + kCrLf + rt::NumText(busy) + " Wait 5 more seconds " + kCrLf);
            Yield();
            FirmwareWait(5.0);
        } else if (static_cast<int>(Packets.Header[1]) == kReadyStatus && (type == kTypeValueText || type == kTypeFloatText)) {
            w.AppendStatus(std::string(" Vok Unit Connected and Ready! ") + kCrLf);
            Yield();
            w.AppendStatus(" Version = " + rt::Format(Packets.Header[4], " ###0.## ") + kCrLf);
            Yield();
            // The version in Header[4] decides the flag: exactly 100 sets it, another value leaves
            // it false.
            Readiness.Is5206System[1] = Packets.Header[4] == 100.0f;
            return;
        } else if (++other > kMaxOtherAnswers) {
            throw FirmwareFailed(" The unit did not answer the ready poll.");
        }
    }
}

// Tries the connection once. Failure throws, so callers may go straight on to ReadyPoll;
// Startup.ConnectSucceeded, which Drop cleared, is set again only after success.
void Reconnect(FirmDn& w) {
    BX_connect(1);
    if (!Slots.BX_is_connected[1]) {
        w.SetStatusText("Firmware Update: CONNECT FAILED ");
        Yield();
        throw FirmwareFailed(" The unit could not be reconnected.");
    }
    Startup.ConnectSucceeded = true;
    w.SetStatusText("Firmware Update: unit CONNECTED ");
    Yield();
}

// Every configured scanner unit is reset, as a new image may need the whole
// chain to start again; only slot 1 is reconnected afterwards.
void ResetUnit() {
    std::string reply;
    // The reply is not examined here; whether slot 1 came back is settled later by Reconnect and
    // ReadyPoll.
    SendTildeAll(TildeResetCommand(), reply);
}

// Marks slot 1 as disconnected before the wait begins, so code that runs from the event loop
// meanwhile does not take it for connected. Command2 is enabled once the wait has passed, before a
// reconnection is tried.
void Drop(double seconds, FirmDn& w) {
    Startup.ConnectSucceeded = false;
    BX_disconnect(1);
    Slots.BX_is_connected[1] = false;
    FirmwareWait(seconds);
    w.Command2()->setEnabled(true);
}

// Handles a reset entry in a command file. It returns only after ReadyPoll has succeeded, so the
// next image starts on a unit that has reported ready; a failure on the way throws and ends the
// whole command file.
void ResetBetweenFiles(FirmDn& w, const std::string& entry) {
    FirmwareWait(10.0);
    ResetUnit();
    w.SetStatusText(std::string(" Firmware Update: Unit is being reset, socket will close, wait 180 seconds ") + kCrLf +
                    entry + kCrLf);
    Yield();
    Drop(180.0, w);
    w.SetStatusText(std::string("Firmware Update: Attempt to reconnect to unit") + kCrLf);
    Yield();
    w.SetStatusText("Firmware Update: attempting to connect ");
    Reconnect(w);
    w.SetStatusText(std::string(" Vok Unit Connected, waiting for ready ") + kCrLf);
    Yield();
    ReadyPoll(w, " Vok Unit Connected, but busy -- not yet ready ");
}

// Runs the loader sequence in its fixed order: 2001, 2002, one 2003 per record, 2004. Each step
// needs its own acceptance code before the next goes out. An exception from a step leaves at once,
// so neither 2004 nor the reset follows a record that was not accepted.
void Download(FirmDn& w, const std::vector<FirmwareLine>& image, int fileLines) {
    const std::string& name = Firmware.FirmwareFileName;
    w.SetStatusText(std::string(" Begin Firmware Update ") + kCrLf);
    LoaderExchange("~ 2001", "A01", "\"~ 2001\"");
    w.SetStatusText(std::string("Firmware Update in progress (step 1): ~ 2001 cmd ok ") + kCrLf +
                    "  ( This step takes about 15 seconds )" + kCrLf + name + kCrLf);
    Yield();
    LoaderExchange("~ 2002 1", "A02", "\"~ 2002 1\"");
    w.SetStatusText(std::string("Firmware Update in progress (step 2): ~ 2002 cmd ok ") + kCrLf + name + kCrLf);
    Yield();
    std::size_t next = 0;
    // Counts file lines rather than records, so the progress shown matches line numbers in the
    // file and refusals name the right line.
    for (int count = 1; count <= fileLines; ++count) {
        if (count % 100 == 0) {
            w.SetStatusText("Firmware Update in progress (Programming): " + rt::NumText(count) + kCrLf +
                            Firmware.FirmwareFileName + kCrLf);
            Yield();
        }
        if (next >= image.size() || image[next].number != count) continue;
        const std::string& text = image[next++].text;
        // The command ends with the length of the record text, including trailing blanks that were
        // kept; NumText supplies the separating blank. S9030000FC goes out as "~ 2003 S9030000FC
        // 10".
        LoaderExchange("~ 2003 " + text + rt::NumText(static_cast<int>(text.size())), "A03", Line(count));
    }
    LoaderExchange("~ 2004", "A06", "\"~ 2004\"");
    w.SetStatusText(std::string("Firmware Update in progress: ~ 2004 cmd ok ") + kCrLf + name + kCrLf);
    Yield();
    if (!Firmware.FirmwareNoReset) {
        ResetUnit();
        w.SetStatusText(std::string(" Firmware Update: Unit is being reset, socket will close, wait 10 seconds ") +
                        kCrLf + name + kCrLf);
        Yield();
    }
    Yield();
}

// fileLines covers every line of the file, comments and empty lines included, and is the upper
// bound of the loop in Download.
struct CheckedImage {
    std::vector<FirmwareLine> lines;
    int fileLines = 0;
};

// Turns both kinds of file trouble into FirmwareFailed before a loader command has gone out for
// this image. A file without S lines passes with no records, and Download then sends 2001, 2002
// and 2004 alone.
CheckedImage CheckImage(const std::string& path) {
    std::string why;
    const auto lines = ReadFirmwareTextLines(path);
    if (!lines) throw FirmwareFailed(" Firmware file cannot be read: " + path);
    auto image = ReadFirmwareImage(path, why);
    if (!image) throw FirmwareFailed(" Firmware file REFUSED, nothing was sent: " + path + kCrLf + " " + why);
    return {std::move(*image), static_cast<int>(lines->size())};
}

// Runs after a single image whether or not a reset was sent, so the connection is renewed in both
// cases.
void FinalReconnect(FirmDn& w) {
    Drop(30.0, w);
    w.SetStatusText(std::string("Firmware Update: Attempt to reconnect to unit") + kCrLf);
    Yield();
    Reconnect(w);
    w.SetStatusText(std::string(" Vok Unit Connected, busy Reading Coefficients ") + kCrLf);
    Yield();
    ReadyPoll(w, " Vok Unit Connected, busy Reading Coefficients ");
    Yield();
}

void CommandFileRun(FirmDn& w) {
    const auto lines = ReadFirmwareTextLines(Firmware.FirmwareCommandFile);
    if (!lines) throw FirmwareFailed(" Command file cannot be read: " + Firmware.FirmwareCommandFile);
    std::vector<std::string> entries;
    for (const std::string& raw : *lines) {
        // Trimmed at both ends because the entry is used as a path and compared exactly with the
        // reset text. Lines that are empty or start with an apostrophe are dropped.
        const std::string entry = RTrim(LTrim(raw));
        if (entry.empty() || entry[0] == '\'') continue;
        entries.push_back(entry);
    }
    // Every image is checked before the first one goes out.
    std::vector<CheckedImage> images;
    // Images are stored in entry order without the reset entries, and an exception from one check
    // ends the run while nothing has been sent.
    for (const std::string& e : entries)
        if (e != kResetEntry) images.push_back(CheckImage(sys::NormalizePath(e)));
    // Counts images, not entries. For the entries a, reset, b the images are a and b, so at is 1
    // when b is reached.
    std::size_t at = 0;
    for (const std::string& e : entries) {
        // Looked at again before each entry, as the flag can change while events are handled; the
        // image under way is finished first.
        if (!Firmware.FirmwareCommandFileMode) break;
        // Download takes the name for its status lines from this shared field.
        Firmware.FirmwareFileName = e;
        Yield();
        if (e == kResetEntry) {
            ResetBetweenFiles(w, e);
        } else {
            Download(w, images[at].lines, images[at].fileLines);
            ++at;
            Yield();
        }
    }
    Yield();
}

// Runs after success and failure alike and prepares the next pass of the loop in UpdateFirmware.
void Completion(FirmDn& w, bool ran, bool ok) {
    // Without this the wait in UpdateFirmware would end at once and the same choice would run
    // again.
    Firmware.FirmwareStartChosen = false;
    Firmware.FirmwareNoReset = false;
    Yield(5);
    if (ran)
        w.AppendStatus(std::string(kCrLf) + (ok ? " Firmware Update Completed. " : " Firmware Update FAILED. ") + kCrLf +
                       kCrLf);
    w.AppendStatus(std::string(kCrLf) + " You may exit -- or again choose Directory and File(s). " + kCrLf);
    Yield();
    ClearPIT();
    // Skipped when the run ended without a connection, for example after a failed reconnection. An
    // aborted set-up is reported in the box and does not change the verdict printed above.
    if (Slots.BX_is_connected[1]) {
        try {
            DiscoverAllScanners();
            DefaultInitsAll();
        } catch (const FunctionAborted& e) {
            w.AppendStatus(std::string(" Scan set-up after the update failed: ") + e.what() + kCrLf);
        }
    }
    // Left set, this flag would make the next single-image choice run as a command file.
    Firmware.FirmwareCommandFileMode = false;
}

}  // namespace

std::optional<std::vector<std::string>> ReadFirmwareTextLines(const std::string& path) {
    const auto found = sys::FindCaseInsensitive(path);
    if (!found || !sys::FileExists(*found)) return std::nullopt;
    // The pointer closes the file on each way out of the function.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(found->c_str(), "rb"), std::fclose);
    if (!f) return std::nullopt;
    std::string text;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
    // A read error yields nothing rather than the part read so far, which could pass for a shorter
    // file.
    if (std::ferror(f.get())) return std::nullopt;
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            // CR LF is one line end; counted as two it would add an empty line and shift the line
            // numbers. "a", CR LF, CR LF, "b" gives three lines, the middle one empty.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // Keeps a last line that has no line end; a file that does end with one gains no empty line.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

// Walks the lines once with three pieces of state: the records so far, the number of data records
// and whether a termination record was seen. The first fault ends the walk and is reported with
// its line number.
std::optional<std::vector<FirmwareLine>> ReadFirmwareImage(const std::string& path, std::string& why) {
    const auto lines = ReadFirmwareTextLines(path);
    if (!lines) {
        why = "the file cannot be read";
        return std::nullopt;
    }
    if (lines->size() > static_cast<std::size_t>(kMaxFirmwareLines)) {
        why = "more than" + rt::NumText(kMaxFirmwareLines) + " lines";
        return std::nullopt;
    }
    std::vector<FirmwareLine> image;
    std::vector<int> bytes;
    int dataRecords = 0;
    bool ended = false;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string text = LTrim((*lines)[i]);
        // Lines that do not start with a capital S after leading blanks are treated as remarks,
        // lower-case "s9" included.
        if (text.empty() || text[0] != 'S') continue;
        auto fail = [&](const std::string& what) {
            why = Line(number) + ": " + what;
            return std::nullopt;
        };
        // The checks use the text without trailing blanks, while the stored line keeps them.
        const std::string record = RTrim(text);
        if (const std::string fault = RecordFault(record, bytes); !fault.empty()) return fail(fault);
        const char type = record[1];
        if (ended) return fail("record after the termination record");
        // Fails when exactly one side holds: a first record that is not S0, or an S0 after the
        // first. An S0 at the start makes both sides true and passes.
        if (image.empty() != (type == '0')) return fail(image.empty() ? "the first record is not a header (S0)" : "a second header record");
        if (type == '1' || type == '2' || type == '3') ++dataRecords;
        if (type == '5' || type == '6') {
            int count = 0;
            const int addr = AddressBytes(type);
            // Reads the count with the high byte first: bytes 00 02 give 0 * 256 + 2 = 2, and 01
            // 02 give 258. It must equal the data records met up to this line.
            for (int k = 1; k <= addr; ++k) count = count * 256 + bytes[static_cast<std::size_t>(k)];
            if (count != dataRecords) return fail("count record says" + rt::NumText(count) + ", the file holds" + rt::NumText(dataRecords));
        }
        if (type == '7' || type == '8' || type == '9') ended = true;
        image.push_back({number, text});
    }
    // An image without records needs no termination record.
    if (!image.empty() && !ended) {
        why = "no termination record (S7, S8 or S9) at the end";
        return std::nullopt;
    }
    return image;
}

void UpdateFirmware(FirmDn& w) {
    Yield(2);
    for (;;) {
        // An EXIT clicked during a run is honoured here, after Completion has finished.
        if (Firmware.FirmwareExitChosen) return;
        WaitUntil([] { return Firmware.FirmwareStartChosen || Firmware.FirmwareExitChosen; }, 100);
        // Left before anything was sent: nothing to set up again on the units.
        if (Firmware.FirmwareExitChosen && !Firmware.FirmwareStartChosen) return;
        Yield();
        bool ran = false;
        bool ok = false;
        w.SetRunning(true);
        try {
            // Tested first, so a command file is not sent as if it were an image when the start
            // flag is set too.
            if (Firmware.FirmwareCommandFileMode) {
                ran = true;
                CommandFileRun(w);
            } else if (Firmware.FirmwareStartChosen) {
                ran = true;
                const CheckedImage image = CheckImage(Firmware.FirmwareFileName);
                Download(w, image.lines, image.fileLines);
                FinalReconnect(w);
            }
            // Reached only when nothing was thrown, so each caught failure leaves ok false for
            // Completion.
            ok = true;
        } catch (const FirmwareFailed& e) {
            w.AppendStatus(std::string(kCrLf) + " Firmware Update STOPPED: " + kCrLf + e.what() + kCrLf);
        } catch (const FunctionAborted& e) {
            // A reply that did not come, a connection the unit closed; an end
            // of the program or the operator's Stop goes on up.
            if (EndIsRequested() || StopIsRequested()) {
                // The rethrow skips the SetRunning call below the handlers, so the window is
                // released here.
                w.SetRunning(false);
                throw;
            }
            w.AppendStatus(std::string(kCrLf) + " Firmware Update STOPPED: " + kCrLf + " " + e.what() + kCrLf);
        }
        w.SetRunning(false);
        Completion(w, ran, ok);
    }
}

void GoUpdateFirmware(std::string&) {
    // The destructor also runs when UpdateFirmware throws, so the main window comes back in that
    // case too. The firmware window is destroyed before the main one is shown.
    struct Close {
        std::unique_ptr<FirmDn> window = std::make_unique<FirmDn>();
        ~Close() {
            window.reset();
            ShowMainWindow();
            sys::doEvents();
        }
    } open;
    open.window->show();
    HideMainWindow();
    sys::doEvents();
    UpdateFirmware(*open.window);
}

void WireFirmware() {
    SetLauncher("GoUpdateFirmware", {"UPDATE-FIRMWARE"}, GoUpdateFirmware);
    SetLauncher("Start_SNIPAdd", {"IP-ADDRESS-CHANGE"}, Start_SNIPAdd);
}

}  // namespace trelwin
