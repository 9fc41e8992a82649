#pragma once
// The reply display and the raw dumps: the last reply as one console line,
// and hexadecimal dumps of a reply to the console, the session log or a file.
#include <functional>
#include <ostream>
#include <string>

namespace trelwin {

// The flags and the session log the display writes by. The main window wires
// them to the console echo, the logging state and the SHOWBUFFER flag; until
// then the console echo is on, logging and the dumps off.
struct DumpContext {
    std::function<bool()> ConsoleEcho = [] { return true; };
    std::function<bool()> LogEnabled = [] { return false; };
    std::function<bool()> ShowBuffer = [] { return false; };
    std::function<void(const std::string&)> WriteSessionLine = [](const std::string&) {};
};

DumpContext& Dumps();

// One dump line of up to 16 bytes of buffer from index first (0-based), of
// which count - first are inside the dump: hexadecimal part, two blanks,
// character part.
std::string HexDumpLine(const std::string& buffer, int first, int count);

// The last reply's status and text as one console line (and the session log,
// and a dump while SHOWBUFFER is on).
void PrintBuffer();

// Dumps the first count characters of buffer to the console and the session log.
void HexDmp(const std::string& buffer, int count);

// The same dump into an open text file (CR LF line ends); the console gets it
// too while the echo is on; the session log does not.
void HexDmp2(const std::string& buffer, int count, std::ostream& file);

}  // namespace trelwin
