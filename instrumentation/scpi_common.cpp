/*
 * Turns values into SCPI command text and instrument replies back into fields and numbers, and
 * runs the *IDN? and :SYSTEM:ERROR? exchanges. Replies are consumed from the left: NextField cuts
 * one field off the string it is given, so the order of calls decides which field lands where.
 * Numbers come in two strictnesses, one reading a reply without digits as 0 and one raising an
 * error. Functions that take a Connection do nothing when it is null.
 */
#include "instrumentation/ScpiCommon.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/boundary.h"
#include "common/errors.h"
#include "common/replies.h"
#include "communications/constants.h"
#include "instrumentation/ComErrors.h"
#include "platform/automation/error.h"
#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/cnumbers.h"
#include "platform/runtime/strings.h"

namespace instrumentation {

namespace ComErrors {

// The failure is taken from automation::CurrentError(), so it must still be the current one here.
// The HRESULT is kept, while the old description is nested inside the new text.
void RaiseError(const std::string& ClassName, const std::string& member) {
    automation::ErrorRecord r = automation::CurrentError();
    std::string d = "An error in " + ClassName + "." + member + "." + "\r\n" + "Error: " +
                    automation::NumberText(r.hresult) + "\r\n" + "Description: " + r.description + "\r\n";
    throw automation::AutomationError(r.hresult, ClassName, d);
}

}  // namespace ComErrors

namespace ScpiCommon {

namespace {

// Declared ahead because ClearErrorQueue, which wraps it, is defined first.
void EmptyErrorQueue(Connection* connection, const std::string& source);

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string TrimLineBreaks(const std::string& text) {
    std::string s = rt::Trim(text);
    // Both loops turn only the outer run of breaks and spaces into spaces, which the last Trim
    // removes. Breaks inside the text stay: "\r\n a\r\nb \n" becomes "a\r\nb".
    for (size_t i = 0; i < s.size() && (s[i] == '\r' || s[i] == '\n' || s[i] == ' '); ++i) s[i] = ' ';
    for (size_t i = s.size(); i > 0 && (s[i - 1] == '\r' || s[i - 1] == '\n' || s[i - 1] == ' '); --i)
        s[i - 1] = ' ';
    return rt::Trim(s);
}

// Removes the field and its comma from text. With -113,"Bad, header" the first call returns -113
// and the second returns Bad, header without its quotes. Once text is empty, further calls return
// an empty string.
std::string NextField(std::string& text) {
    std::string field;
    if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
        // A comma between the quotes must not end the field, so the quoted part is moved over
        // whole before the search for a comma. Without a closing quote the text is split like an
        // unquoted one.
        size_t p = text.find(text[0], 1);
        if (p != std::string::npos) {
            field = text.substr(0, p + 1);
            text.erase(0, p + 1);
        }
    }
    size_t c = text.find(',');
    if (c != std::string::npos) {
        field += text.substr(0, c);
        text.erase(0, c + 1);
    } else {
        field += text;
        text.clear();
    }
    field = TrimLineBreaks(field);
    if (field.size() >= 2 && ((field.front() == '"' && field.back() == '"') ||
                              (field.front() == '\'' && field.back() == '\'')))
        field = field.substr(1, field.size() - 2);
    return field;
}

namespace {

// The number at the start of a reply; nothing when it has none.
std::optional<double> LeadingNumber(const std::string& reply) {
    size_t i = 0;
    while (i < reply.size() && reply[i] == ' ') ++i;
    size_t start = i;
    if (i < reply.size() && (reply[i] == '+' || reply[i] == '-')) ++i;
    size_t digits = 0;
    bool point = false;
    while (i < reply.size()) {
        if (std::isdigit(static_cast<unsigned char>(reply[i]))) {
            ++digits;
        } else if (reply[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        ++i;
    }
    // A lone sign or point is not a number.
    if (digits == 0) return std::nullopt;
    size_t end = i;
    if (i < reply.size() && (reply[i] == 'E' || reply[i] == 'e')) {
        size_t j = i + 1;
        if (j < reply.size() && (reply[j] == '+' || reply[j] == '-')) ++j;
        size_t k = j;
        while (k < reply.size() && std::isdigit(static_cast<unsigned char>(reply[k]))) ++k;
        // The exponent counts only when digits follow it: "2E3" gives 2000, but "2E" or "2EV"
        // gives 2.
        if (k > j) end = k;
    }
    double v = rt::CStrtod(reply.substr(start, end - start).c_str(), nullptr);
    if (!std::isfinite(v)) throw rt::RuntimeError(rt::err::Overflow);
    return v;
}

}  // namespace

// For flags and codes, where a reply without a number may pass as 0. MeasuredNumber raises an
// error instead.
double ReplyNumber(const std::string& reply) { return LeadingNumber(reply).value_or(0.0); }

double MeasuredNumber(const std::string& reply, const std::string& source) {
    const std::optional<double> v = LeadingNumber(reply);
    if (!v) common::RaiseNotANumber(source, reply);
    return *v;
}

// Refuses NaN and infinity before they can become part of a command.
std::string NumberText(double value, const std::string& source) {
    if (!std::isfinite(value))
        automation::Raise(common::E_INVALIDARG_HR, source, "Value is not a finite number.");
    return rt::GeneralText(value);
}

// An empty index gives no suffix, so the command goes out without a channel number. Otherwise
// whole numbers from 0 to 9999 are accepted: 2.0 gives "2", while 2.5, -1 and Null are errors.
std::string IndexText(const automation::Variant& index, const std::string& source) {
    if (index.IsEmpty()) return {};
    bool ok = index.IsNumeric() && !index.IsNull();
    double v = 0;
    if (ok) {
        v = index.ToDouble();
        ok = std::isfinite(v) && v == std::floor(v) && v >= 0 && v <= 9999;
    }
    if (!ok) automation::Raise(common::E_INVALIDARG_HR, source, "Invalid channel index: " + index.ToString());
    return rt::PlainText(static_cast<int64_t>(v));
}

// The name is pasted into command headers and between quotes, so a space, quote, semicolon or line
// break would change the command. "VOLT:DC" passes; an empty name does not.
std::string CheckedFunction(const std::string& function, const std::string& source) {
    bool ok = !function.empty() && function.size() <= 64;
    for (char c : function)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '_')) ok = false;
    if (!ok) automation::Raise(common::E_INVALIDARG_HR, source, "Invalid measurement function: " + function);
    return function;
}

// Reads one queue entry and returns whether its code is nonzero. Without a connection, code and
// message are left untouched. A null pointer in extra takes no field from the reply.
bool QuerySystemError(Connection* connection, int16_t& code, std::string& message,
                      std::vector<std::string*> extra) {
    if (!connection) return false;
    connection->SetCommand(":SYSTEM:ERROR?");
    std::string reply = connection->Response();
    code = rt::CInt(ReplyNumber(NextField(reply)));
    message = NextField(reply);
    for (auto* slot : extra)
        if (slot) *slot = NextField(reply);
    return code != 0;
}

void CheckForSystemError(Connection* connection, const std::string& source) {
    int16_t code = 0;
    std::string message;
    // A code that does not fit its 16 bits is the instrument's fault, reported
    // as an overflow of this class.
    if (common::AsAutomation(source, [&] { return QuerySystemError(connection, code, message); })) {
        // Going through uint16_t stops the sign from spreading into the upper half: -113 is 0xFF8F
        // and gives 0xFFFEFF8F.
        uint32_t number = 0xFFFE0000u | (static_cast<uint32_t>(static_cast<uint16_t>(code)));
        automation::Raise(number, source, "Device error code: " + std::to_string(code) + "\r\n" + message);
    }
}

void ClearErrorQueue(Connection* connection, const std::string& source) {
    common::AsAutomation(source, [&] { EmptyErrorQueue(connection, source); });
}

namespace {
// Until the queue reports code 0; a reply that is not a number is a type
// mismatch, an empty one a subscript out of range.
void EmptyErrorQueue(Connection* connection, const std::string& source) {
    if (!connection) return;
    std::string last;
    // The limit keeps an instrument that reports errors without end from holding the caller here
    // forever.
    for (int i = 0; i < MaxErrorQueries; ++i) {
        connection->SetCommand(":SYSTEM:ERROR?");
        std::string reply = connection->Response();
        if (reply.empty()) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
        std::string first = TrimLineBreaks(reply.substr(0, reply.find(',')));
        // Stricter than ReplyNumber on purpose of the loop's end test: text such as "OK" would
        // otherwise read as 0 and pass for an empty queue.
        if (!automation::IsNumericText(first)) throw rt::RuntimeError(rt::err::TypeMismatch);
        if (automation::NumberFromText(first) == 0) return;
        last = TrimLineBreaks(reply);
    }
    automation::Raise(communications::CONNERR_GENERIC, source,
                      "Device error queue did not empty after " + std::to_string(MaxErrorQueries) +
                          " queries; last reply: " + last);
}
}  // namespace

// Fields go to the slots in reply order. A null slot still uses up its field, and slots beyond the
// end of the reply are set to an empty string.
void ReadIdentity(Connection* connection, std::vector<std::string*> slots) {
    if (!connection) return;
    connection->SetCommand("*IDN?");
    std::string reply = connection->Response();
    for (size_t i = 0; i < slots.size(); ++i) {
        std::string f = NextField(reply);
        if (i == 1) {
            // Upper serves only the search, so the field keeps its own case: "Model 2000" becomes
            // "2000".
            size_t p = Upper(f).find("MODEL");
            if (p != std::string::npos) f = rt::Trim(f.substr(0, p) + f.substr(p + 5));
        }
        if (slots[i]) *slots[i] = f;
    }
}

}  // namespace ScpiCommon
}  // namespace instrumentation
