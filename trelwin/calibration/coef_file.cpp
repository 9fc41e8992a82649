/*
 * Builds the text of a coefficient script in blocks and turns such a script back into commands.
 * The header, port and trailer blocks draw on one CoefFileValues, so channels F and L and the
 * trailer port N1 agree across them. For reading, ReadCrLfLines loads the bytes, SplitCrLfLines
 * cuts them and CoefFileCommands joins continued lines. JudgePortReply works on the shared Packets
 * instead, so it has to run after a port's reply is decoded and before another packet replaces it.
 * The builders do not call the serial and text checks; that is left to their callers.
 */
#include "trelwin/calibration/coef_file.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/system/files.h"
#include "trelwin/link/packets.h"
#include "trelwin/calibration/cal_packets.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

namespace trelwin {

namespace {

using cal::kTypeTable;

using rt::NumText;

const std::string kDq = "\"";

// Nothing is escaped here: a quote or line break inside text would end the field early, which is
// what TextFieldFitsFile tests for.
std::string Quoted(const std::string& text, const char* tail) { return kDq + text + kDq + tail; }

constexpr float kOp3Code = 133;   // status byte of an OP3 reply

}  // namespace

// The sum is formed in double and narrowed by CInt at the end: scanner 2 gives 201.
int16_t CoefFileValues::F() const { return rt::CInt(100.0 * S + 1); }
// Scanner 2 with 16 ports gives 201 + 16 - 1 = 216.
int16_t CoefFileValues::L() const { return rt::CInt(static_cast<double>(F()) + header.nports - 1); }
int16_t CoefFileValues::N1() const { return rt::CInt(static_cast<double>(header.nports) + 1); }

std::string CoefficientField(float value) {
    // Widening shows the float's real value, so 1.1f prints as 1.100000024.
    return rt::PadLeft(rt::Format(static_cast<double>(value), "####0.000000000"), 15);
}

std::string CoefFileName(const std::string& basePath, const std::string& serial, const std::string& dateText) {
    return basePath + "E" + serial + "-" + dateText + "A" + ".COF";
}

std::string CompareFileName(const std::string& basePath, const std::string& serial) {
    return basePath + "E" + serial + ".CMP";
}

bool SerialFitsFileName(const std::string& serial) {
    if (serial.empty()) return false;
    // The unsigned char matters: std::isalnum is undefined for a negative char value. Dots and
    // slashes fail the test, so a serial cannot change the directory or add an extension.
    for (unsigned char c : serial)
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
    return true;
}

bool TextFieldFitsFile(const std::string& text) { return text.find_first_of("\r\n\"") == std::string::npos; }

// NumText puts a blank before a non-negative number, which is why "( " + NumText(-S) + n comes out
// as "( -2 16" with no separator written. The SD3 line carries no ";" and CoefFileCommands still
// ends a command there.
std::vector<std::string> HeaderBlock(const CoefFileValues& v) {
    const ScannerHeader& h = v.header;
    const std::string a = NumText(v.A), n = NumText(h.nports), f = NumText(v.F());
    return {
        "#",
        "# Coefficient Load file for QVS scanner # " + h.SerialNumber,
        "#     Created by JXT System Vuzudez Software    ",
        "#",
        "# In current setup, this is scanner number " + NumText(v.R),
        "# Number of ports = " + n + "  Full scale PSI = " + NumText(h.fspx),
        "#",
        "SD1 " + a + " ( " + NumText(static_cast<int16_t>(-v.S)) + n + " 1 ) ;",
        "SD2 " + a + " 1   1 0 1 0 FREE SEQ 1;",
        "SD3 " + a + " 1 " + f,
        "#",
        "#   Port 0 == Scanner Header Data ",
        "#",
        "SD4 " + a + "  -1  " + f + " +",
        "( " + NumText(h.xfactor) + "  " + NumText(h.headrev) + " )  +",
        "( " + NumText(h.fact1) + "  " + NumText(h.fact2) + "  " + n + "  " + NumText(h.fspx) + " )  +",
        Quoted(h.ModelText, "  +"),
        Quoted(h.SerialText, "  +"),
        Quoted(h.DateText, "  +"),
        Quoted("EOH=", "  ;"),
        "#",
        "SD5 " + a + " 1  -3  0 ;",
        "SD5 " + a + " 1  -2  0 ;",
        "SD5 " + a + " 1   1  0 ;",
        "SD5 " + a + " 1   0  0 ;",
        "OP3 " + a + " -1 ;",
        "#",
        "#  end of header ",
        "#",
    };
}

// Follows the header block's pattern, but SD3 and SD4 name channel L and the SD5 lines name N1
// where the header has F and 0. For scanner 2 with 16 ports that is 216 and 17 against 201 and 0.
std::vector<std::string> TrailerBlock(const CoefFileValues& v) {
    const std::string a = NumText(v.A), n = NumText(v.header.nports), l = NumText(v.L()), n1 = NumText(v.N1());
    return {
        "#",
        "#   Port 'nports + 1' == Scanner Trailer Data ",
        "#",
        "SD1 " + a + " ( " + NumText(static_cast<int16_t>(-v.S)) + n + " 1 ) ;",
        "SD2 " + a + " 1   1 0 1 0 FREE SEQ 1;",
        "SD3 " + a + " 1 " + l + " ;",
        "#",
        "SD4 " + a + "  -1  " + l + " +",
        Quoted(v.trailer.DocText, " + "),
        Quoted(v.trailer.MocText, " + "),
        Quoted(v.trailer.SecText, " + "),
        Quoted("EOT=", "  ;"),
        "SD5 " + a + " 1 -3 " + n1 + " ;",
        "SD5 " + a + " 1 -2 " + n1 + " ;",
        "SD5 " + a + " 1  1 " + n1 + " ;",
        "SD5 " + a + " 1  0  " + n1 + " ;",
        "OP3 " + a + " -1 ;",
        "#",
        "#  end of trailer ",
        "#",
    };
}

// S stands here with its own sign, while the header and trailer blocks negate it. The substr(1)
// drops the blank NumText puts before L, so the range reads "201-216" and not "201- 216"; this
// relies on L not being negative.
std::vector<std::string> PortSectionOpening(const CoefFileValues& v) {
    const std::string a = NumText(v.A), l = NumText(v.L());
    return {
        "SD1 " + a + " ( " + NumText(v.S) + NumText(v.header.nports) + " 1 ) ;",
        "SD2 " + a + " 1   1 0 1 0 FREE SEQ 1;",
        "SD3 " + a + " 1 " + NumText(v.F()) + "-" + l.substr(1) + " ;",
        "# ",
    };
}

std::vector<std::string> PortCommentLines(int16_t c) { return {"# ", "#   Port Number " + NumText(c), "# "}; }

// Gives ten lines: the SD4 opening and one per group. The group sizes must add up to
// kPortCoefficients (23), because they alone bound the index into values.
std::vector<std::string> PortCommandLines(int16_t a, int16_t c, const PortCoefficientValues& values) {
    // Nine groups of 2, 4, 4, 2, 2, 2, 2, 2 and 3 coefficients.
    static constexpr int kGroups[] = {2, 4, 4, 2, 2, 2, 2, 2, 3};
    std::vector<std::string> lines{"SD4 " + NumText(a) + " -1 " + NumText(c) + " +"};
    // Runs on across the groups and is not reset, so the coefficients keep their array order.
    std::size_t k = 0;
    for (std::size_t g = 0; g < std::size(kGroups); ++g) {
        std::string line = "(  ";
        for (int i = 0; i < kGroups[g]; ++i, ++k) line += (i ? "   " : "") + CoefficientField(values[k]);
        // Every group but the last ends in "+" to continue the command; the last one closes it
        // with ";".
        line += g + 1 < std::size(kGroups) ? " )  +" : " )  ;";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> EndBlock(int16_t a, const std::string& verdict) {
    const std::string t = NumText(a);
    return {
        "SD5 " + t + " 1 -3 ;", "SD5 " + t + " 1 -2 ;", "SD5 " + t + " 1  1 ;", "SD5 " + t + " 1  0 ;",
        "OP3 " + t + " -1 ;",   "#",      "#  end of file ", "#", "#", verdict, "#",
    };
}

std::string CompareVerdict(int16_t count) {
    return count == 0 ? "#  Compare PASSED " : "#  Compare FAILED - count = " + NumText(count);
}

std::vector<std::string> SplitCrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A CR LF at the very end adds no empty line, while two in a row give an empty line between
    // them. A CR or LF on its own stays in its line.
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::optional<std::vector<std::string>> ReadCrLfLines(const std::string& path) {
    const auto found = sys::FindCaseInsensitive(path);
    if (!found || !sys::FileExists(*found)) return std::nullopt;
    // Binary mode keeps the CR LF pairs and any zero bytes as they are in the file. The pointer
    // closes the file on every return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(found->c_str(), "rb"), std::fclose);
    if (!f) return std::nullopt;
    std::string text;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; without this check a partly
    // read file would pass for a whole one.
    if (std::ferror(f.get())) return std::nullopt;
    return SplitCrLfLines(text);
}

std::vector<std::vector<std::string>> CoefFileCommands(const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> open;
    for (const std::string& line : lines) {
        // Tested before the continuation rule, so a comment between two continued lines is dropped
        // without ending the command.
        if (line.empty() || line[0] == '#') continue;
        open.push_back(line);
        const std::string t = rt::RTrim(line);
        if (!t.empty() && t.back() == '+') continue;
        // A moved-from vector has no specified content, so it is cleared before the next command
        // collects in it.
        commands.push_back(std::move(open));
        open.clear();
    }
    // A file that stops after a "+" line still yields its last, incomplete command.
    if (!open.empty()) commands.push_back(std::move(open));
    return commands;
}

PortReplyJudgement JudgePortReply() {
    const float code = Packets.Header[1];
    const float type = Packets.Header[2];
    // The kind is settled first, since the count and values mean coefficients only in an OP3
    // table. Both numbers are small integers, which a float holds exactly.
    if (code != kOp3Code || type != kTypeTable) {
        std::string why = type == 128 ? " was refused by the unit" : " was answered by a reply of another kind";
        why += " (code" + NumText(code) + ", type" + NumText(type) + ")";
        const std::string text = rt::Trim(Packets.ResponseText);
        // The unit's text stays on its line.
        if (type == 128 && !text.empty() && text.find_first_of("\r\n") == std::string::npos) why += ": " + text;
        return {PortReply::OtherKind, why};
    }
    // Must come before the loop below, which would otherwise read entries this reply did not fill.
    // More than 23 values are accepted and the extra ones ignored.
    if (Packets.ValueCount < kPortCoefficients)
        return {PortReply::Short, " was answered with" + NumText(static_cast<int16_t>(Packets.ValueCount)) + " of its" +
                                      NumText(static_cast<int16_t>(kPortCoefficients)) + " coefficients"};
    // PacketData is read from index 1, so the coefficients are entries 1 to 23. Infinities are
    // turned down along with NaN.
    for (std::size_t k = 1; k <= kPortCoefficients; ++k)
        if (!std::isfinite(Packets.PacketData[k]))
            return {PortReply::NotANumber, " gave a coefficient that is not a number"};
    return {};
}

}  // namespace trelwin
