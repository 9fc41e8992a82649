#pragma once
// What the set-up and configuration programs share of their unit work: the
// one exchange (send to the default unit, read, decode), the revision read
// from an LA4 reply, the range command PC1, the conversion rows CV0 and the
// message of a system processor with old software.
#include <cstdint>
#include <string>

namespace trelwin::calunit {

class ProgramConsole;

// The system processor's address.
inline constexpr int16_t kSystemAddress = 100;
// The reply code of a module's LA3 reply.
inline constexpr int kCodeLa3 = 153;

// SendCmd, GetResponse, DecodePacket.
void Exchange(const std::string& command);
// Header(i) of the last reply, and its text.
float ReplyHeader(int i);
const std::string& ReplyText();
// True when the last reply is an acknowledge packet.
bool Acknowledged();

// The revision in a module's LA4 reply text: the number after the first
// "version" (without the word, from the 7th character); above 100 it is 2.29.
float RevisionFromReply(const std::string& text);

// "PC1 " + num(crs) + " " + num(last digit) + " DIFF 0.001 " (mode 1; else
// " ABS 0.001 ") + num(full scale as a whole number) + " ;". False when the
// full scale does not fit the command's 16-bit field.
bool RangeCommand(int16_t crs, int16_t mode, double fullScale, std::string& command);
bool FullScaleFits(double fullScale);

// The conversion commands of one unit by its revision and type, sent in
// order. A revision below 2.065 is not supported: the set-up program sends
// "CV0 " + num(crs) + " 0   0 ;" and shows "THIS PCU IS NOT SUPPORTED ",
// the configuration program shows "PCU NOT SUPPORTED" and sends nothing.
enum class ConversionForm { SetUp, Configuration };
void SendConversionRows(ProgramConsole& w, int16_t crs, float revision, int16_t type, ConversionForm form);

// The old-software message of the system check, ending with the line that
// the program stops.
void ShowOldSoftware(ProgramConsole& w);

// The error block of an unacknowledged PC1; detail is the reply's text (the
// set-up program) or an empty line (the configuration program).
void ShowRangeError(ProgramConsole& w, const std::string& detail);

}  // namespace trelwin::calunit
