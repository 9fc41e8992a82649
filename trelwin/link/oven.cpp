/*
 * Runs the chamber's two actions as fixed scripts of text commands on the descriptor in
 * Routing.GpibOvenUd, which must be open by then. Each command goes out through OvenSend and is
 * followed by a pause, so a reading takes at least six seconds and a new set point at least
 * twelve. A reading ends in one bus read, whose text becomes a number and a session log entry. A
 * set point is checked as text first, so a bad one leaves the chamber untouched.
 */
#include "trelwin/link/oven.h"

#include "platform/runtime/error.h"
#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_gpib.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"

#include <cctype>
#include <cmath>
#include <vector>

namespace trelwin {

// Changes the caller's string, so a string sent twice would end in two CR LF pairs; the callers
// below build a fresh one for each command.
void OvenSend(std::string& command) {
    command += "\r\n";
    linkgpib::Write(Routing.GpibOvenUd, command);
}

void ReadOvenTemp(float& temperature) {
    std::string cb = "CB";
    OvenSend(cb);
    WaitSeconds(kOvenPauseSeconds);
    std::string dtv = "DTV";
    OvenSend(dtv);
    WaitSeconds(kOvenPauseSeconds);

    // Room for 500 bytes; what a longer reply holds beyond them is not part of this reading.
    std::vector<uint8_t> buf(kOvenReplySize, ' ');
    long n = linkgpib::Read(Routing.GpibOvenUd, buf.data(), kOvenReplySize);
    // No reading is no temperature: said as such, not logged as 0.00.
    if (n <= 0) {
        const std::string text = " READ-OVEN : no reading from the chamber -- " + linkgpib::LastErrorText();
        ConsolePrint(text);
        SessionLogLine(text);
        return;
    }
    std::string reply(buf.begin(), buf.end());
    // Cuts off the blank filling, so that the text ends where the reply did.
    if (n < kOvenReplySize) reply.resize(static_cast<std::size_t>(n));
    temperature = static_cast<float>(rt::Val(reply));

    SessionLogLine("");
    SessionLogLine(" Oventemp = " + rt::Format(temperature, " ##0.00 "));
    SessionLogLine("");
}

std::string OvenSetPointCommand(float value) { return "LTS" + rt::NumText(value); }

// Scans by hand and must use up the whole text: in "25X" the scan stops at X, short of the end,
// and the text is refused instead of passing as 25.
bool IsSetPointNumber(const std::string& text) {
    const std::string t = rt::Trim(text);
    std::size_t i = 0;
    auto digit = [&](std::size_t k) { return k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])); };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool digits = false;
    while (digit(i)) { ++i; digits = true; }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (digit(i)) { ++i; digits = true; }
    }
    if (!digits) return false;
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        // An exponent mark needs a digit after it, so "1E" and "1E+" fail.
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i != t.size()) return false;
    try {
        // Asked of the float, the type the command is built from: a value too large for it is
        // refused too.
        return std::isfinite(static_cast<float>(rt::Val(t)));
    } catch (const rt::RuntimeError&) {
        return false;  // beyond the range of a number
    }
}

void SetOvenTemp(std::string& setPoint) {
    ConsoleReplace(setPoint + "\r\n");
    sys::doEvents();
    // A set point the chamber cannot take is not turned into 0 degrees.
    if (!IsSetPointNumber(setPoint)) {
        ConsolePrint(" SET-OVEN : the set point is not a number : " + setPoint);
        return;
    }
    const float v = static_cast<float>(rt::Val(rt::Trim(setPoint)));
    std::string rm = "RM";
    OvenSend(rm);
    WaitSeconds(kOvenPauseSeconds);
    std::string lsm = "LSM0";
    OvenSend(lsm);
    WaitSeconds(kOvenPauseSeconds);
    std::string lts = OvenSetPointCommand(v);
    OvenSend(lts);
    WaitSeconds(kOvenPauseSeconds);
    // OvenSend has already put CR LF on lts, so this leaves an empty line after it on the console.
    ConsoleAppend(lts + "\r\n");
    sys::doEvents();
    std::string rm2 = "RM";
    OvenSend(rm2);
    WaitSeconds(kOvenPauseSeconds);
}

}  // namespace trelwin
