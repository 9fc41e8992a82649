#pragma once
// The SCPI helpers of the instrument classes: the error queue, the identity
// query, reply fields and reply numbers. A connection argument may be null.
#include <cstdint>
#include <string>
#include <vector>

#include "communications/Connection.h"
#include "platform/automation/variant.h"

namespace instrumentation::ScpiCommon {

using communications::Connection;

// Queries the error queue once; a non-zero code raises 0xFFFE0000|code with
// source and "Device error code: <code>" CR LF <message>.
void CheckForSystemError(Connection* connection, const std::string& source);
// Queries the error queue until it reports code 0, at most MaxErrorQueries
// times; an instrument that never reports "no error" ends it with
// CONNERR_GENERIC (source, "Device error queue did not empty ...").
inline constexpr int MaxErrorQueries = 100;
void ClearErrorQueue(Connection* connection, const std::string& source);
// "*IDN?" into slots (in order); the second slot gets the "MODEL" fix-up.
void ReadIdentity(Connection* connection, std::vector<std::string*> slots);
// One ":SYSTEM:ERROR?" query; true when the code is not 0.
bool QuerySystemError(Connection* connection, int16_t& code, std::string& message,
                      std::vector<std::string*> extra = {});
// Takes the next field off text (quotes, commas, trimming as SCPI replies need).
std::string NextField(std::string& text);
std::string TrimLineBreaks(const std::string& text);

// The number at the start of a reply (blanks skipped; sign, digits with one
// point, exponent); 0 when there is none.
double ReplyNumber(const std::string& reply);
// The same for a measured value, which the instrument must have given: a
// reply without a number raises 0x80004005 with source (never a false 0).
double MeasuredNumber(const std::string& reply, const std::string& source);
// A double as command text ("100", "0.5", "1E+20"); a value that is not a
// finite number is refused (E_INVALIDARG with source), never sent.
std::string NumberText(double value, const std::string& source);
// The text an Index adds to a command header: "" when Empty, else the decimal
// digits of a whole number 0..9999; anything else is refused (E_INVALIDARG).
std::string IndexText(const automation::Variant& index, const std::string& source);
// A SCPI function name (letters, digits, ':', '.', '_'; 1..64 characters), as
// it may stand inside a command; anything else is refused (E_INVALIDARG).
std::string CheckedFunction(const std::string& function, const std::string& source);

}  // namespace instrumentation::ScpiCommon
