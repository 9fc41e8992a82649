#pragma once
// The reply display and the raw dumps: the last reply as one console line,
// and hexadecimal dumps of a reply to the console, the session log or a file.
#include "trelwin/link/console_flags.h"

#include <ostream>
#include <string>

namespace trelwin {

// The display reads its switches where they are kept: the console echo in
// Defaults (defaults.h), the logging switch and the session log in TextLogs
// (text_log.h) and the SHOWBUFFER switch through ShowBufferOn().

// Whether SHOWBUFFER is on: every printed reply is dumped too.
bool ShowBufferOn();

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
