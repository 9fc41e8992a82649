/*
 * Builds the names and contents of the set-up, warm-up and coefficient back-up files, and writes
 * the first two. Text is put together in memory first, then WriteWhole replaces the file in one
 * go. For the back-up file there are only the name, the count and the line text, so appending is
 * up to the caller. The name builders use a serial as given, so UnfitFieldText or UnsafeNamePart
 * has to be asked beforehand.
 */
#include "trelwin/calunit/setup_files.h"

#include "platform/runtime/format.h"
#include "platform/runtime/strings.h"
#include "platform/system/files.h"
#include "trelwin/link/text_lines.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/line_end.h"

#include <algorithm>
#include <fstream>

namespace trelwin::calunit {

namespace {

// The pattern is not regular: 121 to 127 are in the list, 221 to 227 are not.
constexpr int16_t kLegalCrs[] = {111, 113, 115, 117, 121, 123, 125, 127, 211, 213, 215, 217};

// The existing file of that name in any letter case, else the name as given.
std::string ExistingOrNew(const std::string& path) { return sys::FindCaseInsensitive(path).value_or(path); }

bool WriteWhole(const std::string& path, const std::string& text) {
    // Binary mode keeps the CR LF ends as they were built. Truncation removes the tail of a longer
    // old file.
    std::ofstream out(ExistingOrNew(path), std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing before the state is read brings out errors that would otherwise wait in the buffer
    // until the file closes. A failed open also ends up as false.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

bool IsLegalCrs(int16_t crs) { return std::find(std::begin(kLegalCrs), std::end(kLegalCrs), crs) != std::end(kLegalCrs); }

std::string SetupFileName(const std::string& basePath, int16_t firstCrs) {
    return basePath + "SETUP" + rt::PlainText(firstCrs) + ".DAT";
}

std::string SetupFileText(const CalibrationSetup& s) {
    std::string t;
    auto line = [&t](const std::string& text) { t += text + kCrLf; };
    line(std::string("LINEPRINTER= ") + " OFF ");
    line("CONVERSIONFACTOR= " + num(s.conversionFactor));
    line("HUMIDITY= " + num(s.humidity));
    line("TEMP= " + num(s.temperature));
    line("BAROMETRIC= " + num(s.barometric));
    line(std::string("INPUT= ") + " TRUEP   ");
    line("NPCUS= " + num(s.unitCount));
    // The bound keeps the index inside the slots of units, whatever the count says.
    for (int k = 1; k <= std::min<int>(s.unitCount, kMaxUnits); ++k) {
        const PcuSetup& u = s.units[static_cast<std::size_t>(k)];
        // No separator is added after the serial, because num puts a blank before a value of zero
        // or more. CRS 111 with serial "12345 " and full scale 100 starts "PCUDAT=  111   12345
        // 100".
        std::string unit = (u.type == kTypeTarvix ? "QUARTZDAT= " : "PCUDAT= ") + num(u.crs) + "   " + u.serial +
                           num(u.fullScale) + "   " + u.dataFile + "   " + num(u.type) + " " + num(u.mode);
        if (u.type != kTypeTarvix) unit += "   " + num(u.transducerCode);
        line(unit);
        line("ORDER= " + u.orderNumber);
    }
    line("TECHID= " + s.technicianId);
    line("STARTTP= " + s.warmUpStart);
    line("TPEND= " + s.warmUpEnd);
    line("COMPORT= " + num(int16_t{2}));
    line("END");
    return t;
}

bool WriteSetupFile(const std::string& basePath, const CalibrationSetup& setup) {
    // The unit in slot 1 names the file, so it must be filled in first.
    return WriteWhole(SetupFileName(basePath, setup.units[1].crs), SetupFileText(setup));
}

std::optional<std::string> UnsafeNamePart(const std::string& text) {
    if (sys::IsSafeNameComponent(text)) return std::nullopt;
    return std::string("it holds a path separator or \"..\"");
}

std::optional<std::string> UnfitFieldText(const std::string& text) {
    std::string core = text;
    // Just one blank is taken off. A second one at the end counts as a blank inside the text and
    // is refused.
    if (!core.empty() && core.back() == ' ') core.pop_back();
    // Tested before the search for blanks, so a text of blanks alone is reported as empty.
    if (core.find_first_not_of(" \t") == std::string::npos) return std::string("it is empty");
    if (core.find_first_of(" \t,") != std::string::npos) return std::string("it holds a blank, a tab or a comma");
    return UnsafeNamePart(text);
}

std::string WarmUpFileName(const std::string& basePath, const std::string& serial) {
    // A blank at the end of the serial stays in the name, so reading needs the very same text as
    // creating did.
    return basePath + "W" + serial + ".DAT";
}

std::string CreateWarmUpFile(const std::string& basePath, const std::string& serial) {
    const std::string stamp = rt::TimeText() + "    " + rt::DateText();
    return WriteWhole(WarmUpFileName(basePath, serial), stamp + kCrLf) ? stamp : std::string();
}

WarmUpRead ReadWarmUpStart(const std::string& basePath, const std::string& serial, std::string& start) {
    const TextReadResult file = ReadTextLines(WarmUpFileName(basePath, serial));
    if (file.status == TextReadStatus::NotFound) return WarmUpRead::NotFound;
    if (file.status != TextReadStatus::Ok) return WarmUpRead::Failed;
    // The first field: the line up to a comma.
    const std::string first = file.lines.empty() ? std::string() : file.lines.front();
    // Without a comma, find gives npos and the whole line is taken. An empty file gives an empty
    // start and still returns Ok, while the two returns above leave start untouched.
    start = first.substr(0, first.find(','));
    return WarmUpRead::Ok;
}

std::string BackUpFileName(const std::string& basePath, const std::string& serial) {
    return basePath + "P" + serial + ".COF";
}

int BackUpCoefficientCount(int16_t transducerCode) {
    // These counts are not those of HassParameterCount, which gives 20 and 28 for the same two
    // codes.
    if (transducerCode == kHassThirdOrder) return 40;
    if (transducerCode == kHassFourthOrder) return 53;
    return 28;
}

std::string BackUpLine(int16_t crs, int n, float value) {
    return " PC3 " + num(crs) + num(n) + "  " + num(value) + ";";
}

}  // namespace trelwin::calunit
