#pragma once
// The unframed short commands of a unit: tilde commands ("~ " and a
// four-digit code) and the console's lower-case q and w lines, answered by a
// few characters instead of a response packet.
#include <cstdint>
#include <string>

namespace trelwin {

// The text as sent: while it holds a carriage return, the first one becomes
// a blank and the text is trimmed of leading and trailing blanks.
std::string CleanTildeText(std::string text);

// "~ 1240 " and "~ 1243 " with the guard word of the settings.
std::string TildeResetCommand();
std::string TildeCommitCommand();

// Sends the cleaned text (left in text) on slot 1; reply: one character, or
// three after "A" or "N".
void SendTilde(std::string& text, std::string& reply);
// Sends the cleaned text (left in text) on slot 1; reply: the first four bytes.
void SendTildeGetFour(std::string& text, std::string& reply);
// Sends a cleaned copy on the slot; reply: one character, three after "N";
// then drops whatever else has arrived on the slot.
void SendTildeToSocket(const std::string& text, std::string& reply, int16_t slot);
// Its two halves: the cleaned text sent on the slot (false when the send
// failed), and the reply taken, the rest of what has arrived dropped.
bool SendTildeText(const std::string& text, int16_t slot);
void AwaitTildeReply(std::string& reply, int16_t slot);
// SendTildeToSocket to every configured unit of type 1, 2, 3 or 13 in
// device-row order; reply is the last unit's.
void SendTildeAll(const std::string& text, std::string& reply);

}  // namespace trelwin
