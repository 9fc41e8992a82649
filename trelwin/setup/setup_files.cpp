#include "trelwin/setup/setup_files.h"

#include "platform/runtime/strings.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/reader_support.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/utilities.h"

#include <fstream>
#include <optional>
#include <set>

namespace trelwin::setup {

namespace {

const char* const kSetupFileName = "OstrelSetup.txt";
const char* const kUserInfoFileName = "UserInfo.txt";

// Types the reader marks for connection without discovery by themselves; the
// others keep their "NOQUERY" marker only when the file carries it.
bool AlwaysNoQuery(int type) {
    switch (type) {
        case kDevice5206Sp: case kDevice5206Ls: case kDevice5206Rp: case kDevice5238Fiu:
        case kDevicePelliomFiu: case kDevice524XPcu: case kDeviceUdp:
            return true;
        default:
            return false;
    }
}

bool CarriesLrn(int type) { return type == kDevice524XPcu || type == kDevice604XPcu; }

std::string PadRight(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string FirstWordUpper(const std::string& raw, std::string& rest) {
    rest = rt::UCase(raw);
    std::string word;
    GetToken(rest, word);
    return word;
}

// The device LRN box of a row as the dialog filled it from the row's line.
std::string LrnBoxAsRead(const DeviceSource& s) { return CarriesLrn(s.type) ? SignedText(s.lrn) : std::string(" N/A "); }

// The row is as its line of the set-up file left it: every box of the row,
// the device LRN box (which only a type click copies into the table)
// included. A row of a type the dialog does not know shows as "Not Used"
// and cannot be edited.
bool Unedited(int r, const std::array<std::string, kDialogDeviceRows>& lrnFields) {
    if (r > SystemSetup.DeviceCount) return false;
    const DeviceSource& s = SystemSetup.DeviceSources[static_cast<std::size_t>(r)];
    const auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
    if (s.line.empty() || row[kDevType] != s.type) return false;
    if (s.type == kDeviceUnknown) return true;
    if (r <= kDialogDeviceRows && rt::Trim(lrnFields[static_cast<std::size_t>(r - 1)]) != rt::Trim(LrnBoxAsRead(s)))
        return false;
    return row[kDevCrs] == s.crs && row[kDevLrn] == s.lrn &&
           SystemSetup.DeviceIPAddress[static_cast<std::size_t>(r)] == s.address;
}

bool FromIpAddressLine(const DeviceSource& s) {
    std::string rest;
    return FirstWordUpper(s.line, rest) == "IPADDRESS";
}

bool GpibOnlyLine(const DeviceSource& s) { return rt::UCase(s.line).find("488ONLY") != std::string::npos; }

bool HasGpibOnlyMarker(const std::string& text) { return rt::UCase(text).find("488ONLY") != std::string::npos; }

// A row that came from an IPADDRESS line, in that form again when the form
// still gives the row back: an Ostrel unit at 110 + its place in the file and
// an address of one word. That form carries the GPIB-only marker with the
// dotted address beside it, and a row without the marker keeps switching
// GPIB-only mode off as its line did.
std::optional<std::string> IpAddressForm(int r, int place) {
    const auto i = static_cast<std::size_t>(r);
    const DeviceSource& s = SystemSetup.DeviceSources[i];
    const auto& row = SystemSetup.DeviceTable[i];
    if (!FromIpAddressLine(s) || row[kDevType] != kDeviceOstrel || row[kDevCrs] != 110 + place) return std::nullopt;
    const std::string address = rt::Trim(SystemSetup.DeviceIPAddress[i]);
    std::string rest = address, word;
    GetToken(rest, word);
    if (word.empty() || word != address) return std::nullopt;
    const bool gpibOnly = GpibOnlyLine(s);
    std::string line = "IPADDRESS " + address;
    if (SystemSetup.DeviceNoQuery[i] && !gpibOnly) line += " NOQUERY";
    if (gpibOnly) line += " 488ONLY";
    return line;
}

bool ScannerWritten(int n) {
    if (n < 1 || n > kMaxDevices) return false;
    const int row = (n - 1) / 8 + 1;
    return ScanMirror.ScannerTable[n] >= 1 && SystemSetup.DeviceTable[row][kDevType] > 0;
}

}  // namespace

std::string SignedText(int64_t n) { return (n < 0 ? "-" : " ") + std::to_string(n < 0 ? -n : n); }

const std::string& DeviceTypeWriterName(int code) {
    static const std::array<std::string, 14> kNames = {
        "",        "Ostrel",  "5206-SP", "Pelliom-SP", "5206-LS",  "5206-RP",    "5238-FIU",
        "Pelliom-FIU", "524x-PCU", "6x27", "6x57",     "604x-PCU", "UDP-DEVICE", "GWN"};
    static const std::string kNone;
    return code >= 0 && code < 14 ? kNames[static_cast<std::size_t>(code)] : kNone;
}

std::string DefaultLrnField(int row) {
    const auto& r = SystemSetup.DeviceTable[static_cast<std::size_t>(row)];
    return CarriesLrn(r[kDevType]) ? SignedText(r[kDevLrn]) : std::string(" N/A ");
}

namespace {

// How a device line leaves GPIB-only mode as the reader goes through it.
enum class ModeEffect { None, On, Off };

// The address word the reader takes from a device line.
std::string AddressOf(const std::string& line) {
    std::string rest;
    const std::string keyword = FirstWordUpper(line, rest);
    std::string word;
    if (keyword == "IPADDRESS") {
        GetToken(rest, word);
    } else {
        for (int i = 0; i < 3; ++i) GetToken(rest, word);  // type, unit address, address
    }
    return rt::Trim(word);
}

ModeEffect ModeEffectOf(const std::string& line) {
    std::string rest;
    const std::string keyword = FirstWordUpper(line, rest);
    if (keyword == "IPADDRESS") return HasGpibOnlyMarker(rest) ? ModeEffect::On : ModeEffect::Off;
    if (keyword == "DEVICE" && HasGpibOnlyMarker(AddressOf(line))) return ModeEffect::On;
    return ModeEffect::None;
}

// One device line to write, with the forms its row may take instead when
// the lines as written would change GPIB-only mode.
struct DeviceLine {
    std::string text;
    // The row's address as the reader takes it from the line; the reader
    // gives a DEVICE line whose address an earlier line has the connection of
    // that line.
    std::string address;
    // A row that came from an IPADDRESS line, as a DEVICE line with its own
    // address, which leaves the mode as it is; empty when there is none.
    std::string neutral;
    // A row that came from an IPADDRESS line with the marker, as a DEVICE
    // line that carries the marker in its address field (its dotted address
    // is not used while the mode is on); empty when there is none.
    std::string marked;
};

// The writer's DEVICE line of row r with the given address field.
std::string WriterDeviceLine(int r, const std::string& address,
                             const std::array<std::string, kDialogDeviceRows>& lrnFields) {
    const auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
    const int type = row[kDevType];
    const std::string lrn = r <= kDialogDeviceRows ? lrnFields[static_cast<std::size_t>(r - 1)] : DefaultLrnField(r);
    std::string line = "DEVICE      " + PadRight(DeviceTypeWriterName(type), 13) + "  " + SignedText(row[kDevCrs]) +
                       "     " + address + "     " + lrn + "    ";
    // The marker is not the dialog's to drop: the unit would be looked up
    // among the discovered ones at the next start.
    if (SystemSetup.DeviceNoQuery[static_cast<std::size_t>(r)] && !AlwaysNoQuery(type)) line += "NOQUERY";
    return line;
}

// The device lines of the rows, each row in the form that gives it back as
// it stands: an unedited row as its line was, a row from an IPADDRESS line
// in that form while it gives the row back, else the writer's DEVICE line.
std::vector<DeviceLine> DeviceLines(const std::array<std::string, kDialogDeviceRows>& lrnFields) {
    std::vector<DeviceLine> lines;
    int place = 0;  // device lines written so far
    for (int r = 1; r <= kMaxDevices; ++r) {
        const auto i = static_cast<std::size_t>(r);
        const int type = SystemSetup.DeviceTable[i][kDevType];
        const DeviceSource& source = SystemSetup.DeviceSources[i];
        // Written back as read: the markers, an empty address, a type this
        // program does not know, and the IPADDRESS form (its own connection
        // whatever the address) are all in the line. An IPADDRESS line moved
        // up by a row taken out would give its unit another address.
        const bool ipForm = FromIpAddressLine(source);
        DeviceLine line;
        if (Unedited(r, lrnFields) && (place + 1 == r || !ipForm)) {
            line.text = source.line;
        } else {
            if (type <= 0) continue;
            if (const auto form = IpAddressForm(r, place + 1))
                line.text = *form;
            else
                line.text = WriterDeviceLine(r, SystemSetup.DeviceIPAddress[i], lrnFields);
        }
        ++place;
        const std::string address = rt::Trim(SystemSetup.DeviceIPAddress[i]);
        if (ipForm && type > 0 && !address.empty() && !HasGpibOnlyMarker(address)) {
            line.neutral = WriterDeviceLine(r, address, lrnFields);
            if (GpibOnlyLine(source)) line.marked = WriterDeviceLine(r, "488ONLY", lrnFields);
        }
        line.address = AddressOf(line.text);
        lines.push_back(std::move(line));
    }
    return lines;
}

bool ModeOf(const std::vector<DeviceLine>& lines) {
    bool on = false;
    for (const DeviceLine& l : lines) {
        const ModeEffect e = ModeEffectOf(l.text);
        if (e != ModeEffect::None) on = e == ModeEffect::On;
    }
    return on;
}

bool IsDeviceLine(const std::string& line) {
    std::string rest;
    return FirstWordUpper(line, rest) == "DEVICE";
}

// Whether the line at `at` written in `form` (a DEVICE line) keeps the
// connection of its row and leaves the later rows theirs: the reader gives a
// DEVICE line the connection of the first earlier line with its address.
bool KeepsConnections(const std::vector<DeviceLine>& lines, std::size_t at, const std::string& form) {
    const std::string address = AddressOf(form);
    for (std::size_t j = 0; j < at; ++j)
        if (lines[j].address == address) return false;
    if (address == lines[at].address) return true;
    for (std::size_t j = at + 1; j < lines.size(); ++j)
        if (IsDeviceLine(lines[j].text) && (lines[j].address == lines[at].address || lines[j].address == address))
            return false;
    return true;
}

void Rewrite(std::vector<DeviceLine>& lines, std::size_t at, const std::string& form) {
    lines[at].text = form;
    lines[at].address = AddressOf(form);
}

// Makes the lines leave GPIB-only mode as `mode` says where the rows allow
// it, each row keeping its own connection and address: only the lines after
// the last one that sets the mode as wanted are rewritten, in a form that
// leaves the mode alone. A mode that no line carries any more is carried by
// the last row that came from an IPADDRESS line with the marker, in the one
// form that can carry it (its dotted address, unused in that mode, is not
// written).
void KeepMode(std::vector<DeviceLine>& lines, bool mode) {
    const ModeEffect want = mode ? ModeEffect::On : ModeEffect::Off;
    const ModeEffect undo = mode ? ModeEffect::Off : ModeEffect::On;
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (ModeEffectOf(lines[i].text) == want) last = static_cast<std::ptrdiff_t>(i);
    if (last < 0 && mode) {
        for (std::size_t i = lines.size(); i-- > 0;) {
            if (!lines[i].marked.empty() && KeepsConnections(lines, i, lines[i].marked)) {
                Rewrite(lines, i, lines[i].marked);
                last = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
        if (last < 0) return;
    }
    for (std::size_t i = static_cast<std::size_t>(last + 1); i < lines.size(); ++i)
        if (ModeEffectOf(lines[i].text) == undo && !lines[i].neutral.empty() &&
            KeepsConnections(lines, i, lines[i].neutral))
            Rewrite(lines, i, lines[i].neutral);
}

}  // namespace

std::string SetupFileText(const std::array<std::string, kDialogDeviceRows>& lrnFields,
                          const std::vector<std::string>& previousLines) {
    // The file keeps the GPIB-only mode it was read with, unless the operator
    // typed the marker into an address box.
    bool mode = SystemSetup.Gpib488Only;
    for (int r = 1; r <= SystemSetup.DeviceCount && r <= kMaxDevices; ++r) {
        const auto i = static_cast<std::size_t>(r);
        if (SystemSetup.DeviceTable[i][kDevType] > 0 && HasGpibOnlyMarker(SystemSetup.DeviceIPAddress[i]) &&
            !HasGpibOnlyMarker(SystemSetup.DeviceSources[i].address))
            mode = true;
    }
    std::vector<DeviceLine> lines = DeviceLines(lrnFields);
    // A row written anew, or one taken out, can move the line that set the mode.
    if (ModeOf(lines) != mode) KeepMode(lines, mode);
    std::string text;
    for (const DeviceLine& line : lines) text += line.text + "\r\n";
    for (int n = 1; n <= kMaxDevices; ++n) {
        if (!ScannerWritten(n)) continue;
        const auto i = static_cast<std::size_t>(n);
        text += "SCANNER     " + SignedText(n) + "   " + SignedText(ScanMirror.ScannerTable[i]) + "  " +
                SignedText(SystemSetup.ScannerUse[i]) + "   " + SignedText(SystemSetup.ScannerLrn[i]) + "  \r\n";
    }
    for (const std::string& raw : previousLines) {
        std::string rest;
        const std::string keyword = FirstWordUpper(raw, rest);
        if (keyword == "DEVICE" || keyword == "IPADDRESS") continue;
        if (keyword == "SCANNER") {
            std::string word;
            GetToken(rest, word);
            const double n = rt::Val(word);
            if (n >= 1 && n <= kMaxDevices && ScannerWritten(static_cast<int>(rt::CInt(n)))) continue;
        }
        if (rt::Trim(raw).empty()) continue;
        text += raw + "\r\n";
    }
    return text;
}

bool ReplaceProgramFile(const std::string& name, const std::string& text) {
    const std::string folder = sys::ProgramFolder();
    // Keep the letter case of the file already there: on a case-sensitive
    // file system another spelling would leave two files side by side.
    const TextReadResult existing = ReadTextLines(sys::PathJoin(folder, name));
    const std::string path = existing.path.empty() ? sys::PathJoin(folder, name) : existing.path;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    if (out) out.flush();
    if (!out) {
        ErrorLog::AppendDatedEntry({" Error writing " + name + " -- file not saved. "});
        return false;
    }
    return true;
}

bool WriteSetupFile(const std::array<std::string, kDialogDeviceRows>& lrnFields) {
    const TextReadResult existing = ReadTextLines(sys::PathJoin(sys::ProgramFolder(), kSetupFileName));
    return ReplaceProgramFile(kSetupFileName, SetupFileText(lrnFields, existing.lines));
}

std::string UserInfoText(const UserInfoForm& form) {
    std::string text;
    auto line = [&text](const std::string& s) { text += s + "\r\n"; };
    line("BASEPATH " + form.basePath);
    line("BASEFILE " + form.baseFile);
    line(std::string("FILE-PER-POINT  ") + (form.filePerPoint ? " TRUE " : " FALSE "));
    line(std::string("FILE-PER-QVS  ") + (form.filePerQvs ? " TRUE " : " FALSE "));
    line("UNIT-INDEX " + SignedText(form.unitIndex));
    line(std::string("THERM-RATE ") + (form.thermRateOne ? " ONE " : " BEST "));
    line("INTERNAL-SPEED  GEN-1 ");
    for (int i = 0; i < kDialogSetupRows; ++i) {
        const SetupRowForm& row = form.rows[static_cast<std::size_t>(i)];
        const std::string index = SignedText(i) + "  ";
        line("SETUP-NAME  " + index + row.name);
        line("RATE-INDEX  " + index + SignedText(row.ratePosition));
        if (row.ratePosition >= 1)
            line("DATA-TIME  " + index + row.timeText);
        else
            line("DATA-POINTS  " + index + row.pointsText);
        line("DO-TEMP  " + index + (row.recordTemp ? "1" : "0"));
    }
    return text;
}

bool WriteUserInfo(const UserInfoForm& form) { return ReplaceProgramFile(kUserInfoFileName, UserInfoText(form)); }

}  // namespace trelwin::setup
