/*
 * Fills SystemSetup from the set-up file. ReadSetupFile puts the defaults in place, then
 * SetupReader takes the lines in order and dispatches each by its keyword, writing straight into
 * SystemSetup, so what was read before a stop stays in force. DEVICE and IPADDRESS lines append
 * rows, and their order decides the row number and, with it, the connection slot. A handler that
 * returns false or a conversion that throws ends the reading; a refused or unknown line is only
 * logged. The command-line name is applied last, because it is built on the final BasePath.
 */
#include "trelwin/link/setup_file.h"

#include "platform/runtime/error.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/val.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/error_log.h"
#include "trelwin/link/reader_support.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/words.h"

#include <cmath>

namespace trelwin {

SetupTables SystemSetup;

namespace {

const char* const kSetupFileName = "OstrelSetup.txt";

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The next word of rest, taken off it.

// The next word, stripped and trimmed as the address and number words are.
std::string NextCleanWord(std::string& rest) { return rt::Trim(StripLeading(NextWord(rest))); }

// The address of a unit command: 100 to 999, whatever the sign.
int16_t UnitAddress(const std::string& word) {
    // Clamped as a double, before CInt, so a large number such as 40000 becomes 999 instead of
    // overflowing; 50 becomes 100 and -200 becomes 200.
    double crs = std::fabs(rt::Val(word));
    if (crs < 100) crs = 100;
    if (crs > 999) crs = 999;
    return rt::CInt(crs);
}

class SetupReader {
public:
    SetupReader(bool cmdLineX, const std::string& cmdLineName)
        : cmdLineX_(cmdLineX), cmdLineName_(cmdLineName) {}

    // Reads every line; false when reading stopped at an error.
    bool Read(const std::vector<std::string>& lines) {
        for (const std::string& raw : lines) {
            try {
                // Number conversions and path helpers throw on bad input, which ends the reading
                // here. Device converts all its words before it writes, so a line that throws
                // leaves no half-filled row.
                if (!Line(raw)) return false;
            } catch (const rt::RuntimeError& e) {
                ErrorLog::AppendDatedEntry(
                    {" Error in OstrelSetup.txt -- " + e.description() + ". Reading stopped at : ", raw});
                return false;
            }
        }
        return true;
    }

    // Runs at each FUNCTIONFILE line and once more after the last line; the second run picks up a
    // BASEPATH that stands below FUNCTIONFILE. A refused name leaves FunctionFile as it was.
    void ApplyCommandLineName() {
        if (!cmdLineX_) return;
        if (!sys::IsSafeNameComponent(cmdLineName_) || cmdLineName_.empty()) {
            ErrorLog::AppendDatedEntry({" Error in command line -- not a file name : ", cmdLineName_});
            return;
        }
        SystemSetup.FunctionFile = SystemSetup.BasePath + cmdLineName_ + ".mac";
    }

private:
    // One line; false when reading must stop.
    bool Line(const std::string& raw) {
        // Keywords match in any case, and arguments cut from this copy are upper case too; raw
        // stays untouched for the log and for the paths that keep their case.
        const std::string line = rt::Trim(rt::UCase(raw));
        if (line.empty()) return true;
        std::string rest = line;
        const std::string keyword = NextWord(rest);
        rest = rt::Trim(StripLeading(rest));

        if (!keyword.empty() && keyword[0] == '\'') return true;
        // END does not stop the reading: the lines after it are still taken.
        if (keyword == "END") return true;
        if (keyword == "NOAPPEND") {
            SystemSetup.NoAppend = true;
            return true;
        }
        if (keyword == "DEVICE") return Device(raw, rest);
        if (keyword == "IPADDRESS") return IpAddress(raw, rest);
        if (keyword == "SCANNER") {
            Scanner(rest);
            return true;
        }
        if (keyword == "MASTERCRS") {
            // Without a number this stores 0, while ZFT-PCU-CRS below keeps its default. Above
            // 32767 CInt throws and the reading stops.
            SystemSetup.MasterCrs = rt::CInt(rt::Val(rest));
            return true;
        }
        if (keyword == "BASEPATH" || keyword == "EQCALCS") {
            SystemSetup.BasePath = FolderText(rest);
            return true;
        }
        if (keyword == "ZFTPATH") {
            SystemSetup.ZFTPath = FolderText(CaseKeptArgument(raw));
            return true;
        }
        if (keyword == "MSDITPATH") {
            SystemSetup.MSDITPath = FolderText(CaseKeptArgument(raw));
            return true;
        }
        if (keyword == "ZFT-PCU-CRS") {
            if (!rest.empty()) SystemSetup.ZFTPcuCrs = rt::CInt(rt::Val(rest));
            return true;
        }
        if (keyword == "FUNCTIONFILE") {
            SystemSetup.FunctionFile = sys::NormalizePath(rest);
            ApplyCommandLineName();
            return true;
        }
        if (keyword == "CMDDESTFILE") {
            SystemSetup.CmdDestFile = sys::NormalizePath(rest);
            return true;
        }
        if (keyword == "LOWTHERMUPDATE") {
            SystemSetup.LowThermUpdate = rt::CLng(rt::Val(rest));
            return true;
        }
        // The number is not kept, but it is still converted, so one too large for CLng stops the
        // reading.
        if (keyword == "HIGHTHERMUPDATE") {
            (void)rt::CLng(rt::Val(rest));
            return true;
        }
        // Accepted without effect, so that they are not logged as unrecognized.
        if (keyword == "LABELFILE" || keyword == "EQNFILE" || keyword == "LOGFILE" ||
            keyword == "DATAFILE" || keyword == "FASTLOGFILE")
            return true;

        ErrorLog::AppendDatedEntry({" Error in JXTSetup.txt -- command not recognized : ", raw});
        return true;
    }

    // The argument of a path keyword as written: the line as read, without
    // its keyword and the separators after it (blanks at its end kept).
    static std::string CaseKeptArgument(const std::string& raw) {
        std::string rest = raw;
        NextWord(rest);
        return StripLeading(rest);
    }

    // A device row beyond the table stops the reading; one that would need a
    // connection slot of its own beyond the six there are is refused.
    bool RowAvailable(const std::string& raw) const {
        // Must pass before the next row number is used as an index: the address, query and source
        // arrays end at row 64.
        if (SystemSetup.DeviceCount >= kMaxDevices) {
            ErrorLog::AppendDatedEntry(
                {" Error in OstrelSetup.txt -- more than 64 devices. Reading stopped at : ", raw});
            return false;
        }
        return true;
    }

    // The caller leaves DeviceCount alone, so the next accepted line takes the row number the
    // refused one would have had.
    static void RefuseRow(const std::string& raw) {
        ErrorLog::AppendDatedEntry(
            {" Error in OstrelSetup.txt -- no connection slot left, device ignored : ", raw});
    }

    // The words are taken off rest in a fixed order: type, unit address, connection address, then
    // the second number for the two types that have one.
    bool Device(const std::string& raw, std::string rest) {
        if (!RowAvailable(raw)) return false;
        const int r = SystemSetup.DeviceCount + 1;

        bool noQuery = Contains(rest, "NOQUERY");
        const int16_t type = DeviceTypeCode(NextWord(rest));
        switch (type) {
            case kDevice5206Sp: case kDevice5206Ls: case kDevice5206Rp: case kDevice5238Fiu:
            case kDevicePelliomFiu: case kDevice524XPcu: case kDeviceUdp:
                noQuery = true;
                break;
            default:
                break;
        }
        int16_t crs = UnitAddress(NextWord(rest));
        // The unit address word has already been taken off, so these types still need one in the
        // line: "6X27 300 A4" gives unit address 0 and connection address "A4".
        if (type == kDevice6X27 || type == kDevice6X57 || type == kDevice604XPcu) crs = 0;
        const std::string address = NextCleanWord(rest);

        // A new address gets the slot numbered like its row; a known one gets the slot of the
        // first row that has it. That first row never shares, so its row number is its slot
        // number.
        int16_t slot = static_cast<int16_t>(r);
        int16_t shared = 0;
        for (int f = 1; f < r; ++f) {
            if (SystemSetup.DeviceIPAddress[f] == address) {
                slot = static_cast<int16_t>(f);
                shared = kSharedConnection;
                break;
            }
        }
        int16_t second = 0;
        if (type == kDevice524XPcu || type == kDevice604XPcu) second = rt::CInt(rt::Val(NextCleanWord(rest)));

        // A connection of its own is possible only in rows 1 to 6; from row 7 on, only rows that
        // share an earlier address are accepted.
        if (shared == 0 && r > kConnectionSlots) {
            RefuseRow(raw);
            return true;
        }
        if (Contains(address, "488ONLY")) SystemSetup.Gpib488Only = true;
        SystemSetup.DeviceCount = static_cast<int16_t>(r);
        auto& row = SystemSetup.DeviceTable[r];
        row[kDevType] = type;
        row[kDevCrs] = crs;
        row[kDevLrn] = second;
        row[kDevSlot] = slot;
        row[kDevShared] = shared;
        SystemSetup.DeviceIPAddress[r] = address;
        if (noQuery) SystemSetup.DeviceNoQuery[r] = true;
        KeepSource(r, raw);
        return true;
    }

    // The short form of a device line: the unit address is 110 plus the row number, so row 3 gets
    // 113. Addresses are not compared, so a repeated one still takes a slot of its own.
    bool IpAddress(const std::string& raw, std::string rest) {
        if (!RowAvailable(raw)) return false;
        const int r = SystemSetup.DeviceCount + 1;
        if (r > kConnectionSlots) {
            RefuseRow(raw);
            return true;
        }
        SystemSetup.DeviceCount = static_cast<int16_t>(r);
        auto& row = SystemSetup.DeviceTable[r];
        row[kDevType] = kDeviceOstrel;
        row[kDevCrs] = static_cast<int16_t>(110 + r);
        row[kDevLrn] = 0;
        row[kDevSlot] = static_cast<int16_t>(r);
        SystemSetup.DeviceNoQuery[r] = Contains(rest, "NOQUERY");
        if (Contains(rest, "488ONLY")) {
            SystemSetup.Gpib488Only = true;
            SystemSetup.DeviceNoQuery[r] = true;
        } else {
            // Unlike a DEVICE line, which can only switch the mode on, an accepted IPADDRESS line
            // without the word switches it off again.
            SystemSetup.Gpib488Only = false;
        }
        SystemSetup.DeviceIPAddress[r] = NextCleanWord(rest);
        KeepSource(r, raw);
        return true;
    }

    // Copies from the row and address tables, so it must run after both are filled.
    static void KeepSource(int r, const std::string& raw) {
        const auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
        SystemSetup.DeviceSources[static_cast<std::size_t>(r)] =
            DeviceSource{raw, row[kDevType], row[kDevCrs], row[kDevLrn], SystemSetup.DeviceIPAddress[r]};
    }

    static void Scanner(std::string rest) {
        const int16_t n = rt::CInt(rt::Val(NextWord(rest)));
        // Error 9 is "Subscript out of range"; Read catches it and stops. 65 itself is valid, as
        // the scanner tables have 66 entries.
        if (n < 0 || n > kMaxScanners) throw rt::RuntimeError(9);
        NextWord(rest);  // the number discovery found; the table is discovery's own
        const int16_t use = rt::CInt(rt::Val(NextWord(rest)));
        const int16_t lrn = rt::CInt(rt::Val(NextWord(rest)));
        SystemSetup.ScannerUse[n] = use;
        SystemSetup.ScannerLrn[n] = lrn;
    }

    bool cmdLineX_;
    std::string cmdLineName_;
};

}  // namespace

int16_t DeviceTypeCode(const std::string& word) {
    static const char* const kWords[] = {"OSTREL", "5206-SP", "PELLIOM-SP", "5206-LS", "5206-RP",
                                         "5238-FIU", "PELLIOM-FIU", "524X-PCU", "6X27", "6X57",
                                         "604X-PCU", "UDP-DEVICE", "GWN"};
    // The code is the word's position plus one ("UDP-DEVICE" at index 11 gives 12), so the list
    // must keep the order of DeviceType, and the 13 must grow with it.
    for (int i = 0; i < 13; ++i)
        if (word == kWords[i]) return static_cast<int16_t>(i + 1);
    return kDeviceUnknown;
}

void ReadSetupFile(bool cmdLineX, const std::string& cmdLineName) {
    const int32_t lowThermUpdate = SystemSetup.LowThermUpdate;  // kept from run start
    SystemSetup.reset();
    SystemSetup.LowThermUpdate = lowThermUpdate;
    const std::string folder = sys::ProgramFolder();
    SystemSetup.BasePath = FolderText(folder);
    SystemSetup.FunctionFile = sys::PathJoin(folder, "General.txt");
    SystemSetup.CmdDestFile = sys::PathJoin(folder, "cmddest.txt");
    // Row 1 is filled while DeviceCount stays 0, so there is a device even without a file; the
    // first device line accepted overwrites it.
    auto& row1 = SystemSetup.DeviceTable[1];
    row1[kDevType] = kDeviceOstrel;
    row1[kDevCrs] = 111;
    row1[kDevLrn] = 0;
    row1[kDevSlot] = 1;
    row1[kDevShared] = 0;
    SystemSetup.DeviceIPAddress[1] = kDefaultDeviceAddress;
    ConsoleFlags.AutoClose = false;

    const TextReadResult file = ReadTextLines(sys::PathJoin(folder, kSetupFileName));
    if (!ReportUnreadable(file, kSetupFileName)) return;
    SetupReader reader(cmdLineX, cmdLineName);
    // After a stop the name is not applied here, though a FUNCTIONFILE line read before it has
    // already applied it.
    if (!reader.Read(file.lines)) return;
    reader.ApplyCommandLineName();
}

}  // namespace trelwin
