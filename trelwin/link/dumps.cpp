/*
 * Turns the last reply into one line of text and formats raw bytes as hexadecimal dumps.
 * PrintBuffer builds the reply line and, with SHOWBUFFER on, hands the whole reply to HexDmp. Both
 * dump routines cut the count down to the buffer and take their lines from HexDumpLine, so
 * console, session log and file show the same layout. Console output goes through EchoLine, which
 * drops it while the echo is off.
 */
#include "trelwin/link/dumps.h"

#include "platform/system/events.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/default_values.h"
#include "trelwin/link/reply_tables.h"
#include "trelwin/link/routing_table.h"
#include "trelwin/link/text_log.h"

#include <algorithm>

namespace trelwin {

// The switch has one home; this is its only reader in the link.
bool ShowBufferOn() { return ConsoleFlags.ShowBuffer; }

namespace {

constexpr int kBytesPerLine = 16;
constexpr char kHex[] = "0123456789ABCDEF";

void EchoLine(const std::string& line) {
    if (Defaults.ConsoleEcho) {
        ConsolePrint(line);
        sys::doEvents();
    }
}

// The dump never reads past the buffer it is given, whatever count says.
int DumpCount(const std::string& buffer, int count) {
    return std::clamp(count, 0, static_cast<int>(buffer.size()));
}

// Rounds up, so a part line gets its own line: 16 bytes give 1, 17 give 2.
int LineCount(int count) { return count <= 0 ? 0 : (count + kBytesPerLine - 1) / kBytesPerLine; }

}  // namespace

std::string HexDumpLine(const std::string& buffer, int first, int count) {
    std::string hex, chars;
    hex.reserve(3 * kBytesPerLine);
    chars.reserve(kBytesPerLine);
    for (int k = first; k < first + kBytesPerLine; ++k) {
        // Blanks stand in for the missing bytes, which keeps each line at 48 + 2 + 16 = 66
        // characters and the character part in the same columns.
        if (k >= count || k >= static_cast<int>(buffer.size())) {
            hex += "   ";
            chars += ' ';
            continue;
        }
        const auto c = static_cast<unsigned char>(buffer[static_cast<std::size_t>(k)]);
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
        hex += ' ';
        // Codes 32 to 127 are copied as they are, 127 included; the rest become a dot.
        chars += c >= 32 && c <= 127 ? static_cast<char>(c) : '.';
    }
    return hex + "  " + chars;
}

void PrintBuffer() {
    // A command that did not go out has no reply: the buffer still holds an
    // older one, which must not pass for its answer.
    if (!Routing.TcpSent && !Routing.GpibSent) {
        const std::string text = " PRINTBUFFER : the last command was not sent, there is no reply to show";
        EchoLine(text);
        SessionLogLine(text);
        return;
    }
    const std::string& rs = Replies.ResponseString;
    const int code0 = rs.empty() ? 0 : static_cast<unsigned char>(rs[0]);
    const int type = rs.size() < 2 ? 0 : static_cast<unsigned char>(rs[1]);
    std::string text;
    if (type == 4) text = "Command Complete : ";
    else if (type == 128) text = "Error in previous command - command type  " + std::to_string(code0) + " : ";
    // The text starts after 8 leading bytes. A shorter reply makes n negative and must not reach
    // substr, which throws when the start lies past the end.
    const int n = std::min<int>(Replies.ResponseLength, static_cast<int>(rs.size())) - 8;
    if (n > 0) {
        std::string part = rs.substr(8, static_cast<std::size_t>(n));
        // One closing NUL is dropped; a second one stays in the text.
        if (!part.empty() && part.back() == '\0') part.pop_back();
        text += part;
    }
    EchoLine(text);
    SessionLogLine(text);
    if (ShowBufferOn() && Replies.ResponseLength > 0) HexDmp(rs, Replies.ResponseLength);
}

void HexDmp(const std::string& buffer, int count) {
    EchoLine("");
    SessionLogLine("");
    const int n = DumpCount(buffer, count);
    for (int line = 0; line < LineCount(n); ++line) {
        const std::string text = HexDumpLine(buffer, line * kBytesPerLine, n);
        EchoLine(text);
        SessionLogLine(text);
    }
}

void HexDmp2(const std::string& buffer, int count, std::ostream& file) {
    EchoLine("");
    file << "\r\n";
    const int n = DumpCount(buffer, count);
    for (int line = 0; line < LineCount(n); ++line) {
        const std::string text = HexDumpLine(buffer, line * kBytesPerLine, n);
        file << text << "\r\n";
        EchoLine(text);
    }
    sys::doEvents();
}

}  // namespace trelwin
