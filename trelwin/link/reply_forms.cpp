#include "trelwin/link/reply_forms.h"

#include "trelwin/link/reply_codes.h"

#include <cctype>

namespace trelwin::order {

namespace {

constexpr uint8_t kErrorStatus = 128;

// What a stream sends: its data packets and the end replies of AD2 and OD1.
bool StreamPacket(uint8_t s) { return DataPacket(s) || s == unitcmd::kScanEndCode || s == unitcmd::kOutputEndCode; }

}  // namespace

uint8_t StatusOf(const Arrival& a) { return a.length > 0 ? a.bytes[0] : 0; }
uint8_t TypeOf(const Arrival& a) { return a.length > 1 ? a.bytes[1] : 0; }
bool IsUnframed(const Command& c) { return c.form == Form::Tilde || c.form == Form::Four; }
bool DataPacket(uint8_t s) { return s >= unitcmd::kDataCode; }

bool BusyForm(const Arrival& a) {
    if (a.unframed || a.length < 2) return false;
    const uint8_t s = StatusOf(a);
    if (s == kErrorStatus) return true;
    return TypeOf(a) == unitcmd::kTypeRefused && (s == unitcmd::kStatusReady || !unitcmd::IsReliedOnCode(s));
}

bool ReadyForm(const Arrival& a) { return !a.unframed && StatusOf(a) == unitcmd::kStatusReady && !BusyForm(a); }

bool Fits(const Command& c, const Arrival& a) {
    // A q command's reply is its four bytes; a tilde reply one character or three.
    if (a.unframed) return c.form == Form::Four ? a.length == 4 : c.form == Form::Tilde && a.length != 4 && a.bytes[0] != 0;
    if (IsUnframed(c)) return false;
    const uint8_t s = StatusOf(a);
    if (c.form == Form::Stream) return DataPacket(s) || s == c.status;
    // The readiness probe's answer may be "busy" in any of its forms.
    if (c.readiness && BusyForm(a)) return true;
    // A first byte of 128 marks an error, of whatever command.
    if (c.status != 0) return s == c.status || s == kErrorStatus;
    return !unitcmd::IsReliedOnCode(s) && !StreamPacket(s);
}

bool FitsLoosely(const Command& c, const Arrival& a) {
    return !a.unframed && c.form == Form::Packet && c.status == 0 && !c.late && !StreamPacket(StatusOf(a));
}

bool Ends(const Command& c, const Arrival& a) { return c.form != Form::Stream || StatusOf(a) == c.status; }

namespace {

std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

// The command as the console names its kind: a framed command's or a w or q
// text's first word, a tilde command's code (its arguments may hold the
// guard word).
std::string NameOf(const std::string& text, bool framed) {
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    std::size_t e = text.find_first_of(" ;", b);
    if (!framed && text[b] == '~' && e != std::string::npos) {
        const std::size_t c = text.find_first_not_of(' ', e);
        e = c == std::string::npos ? std::string::npos : text.find(' ', c);
    }
    return Printable(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
}

// The command with its blanks squeezed, a framed one upper-cased (as the
// units read it; a tilde, w or q text stays as typed), and its closing ";"s
// and blanks off: two commands that read alike are the same command.
std::string Squeezed(const std::string& text, bool framed) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += framed ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

}  // namespace

Command MakeCommand(const std::string& text, bool framed, std::span<const int> units) {
    Command e;
    e.name = NameOf(text, framed);
    e.text = Squeezed(text, framed);
    e.unit = framed ? unitcmd::UnitFor(text, units) : (units.empty() ? 0 : units.front());
    if (framed) {
        e.code = unitcmd::ReplyCode(e.text);
        e.status = unitcmd::IsReliedOnCode(e.code) ? e.code : 0;
        e.stream = unitcmd::StreamStartedBy(e.text);
        e.stops = unitcmd::StreamStoppedBy(e.text);
        e.readiness = e.name == kReadinessWord;
        // AD2 and OD1 send their stream ahead of their own reply.
        e.form = e.stream != nullptr ? Form::Stream : Form::Packet;
        // The stream stop AD0 and the readiness probe are answered at once,
        // even by a unit at work; OD0 in order, as the units queue it.
        e.atOnce = e.readiness || (e.stops != nullptr && e.stops->stopCode == unitcmd::kStopCode);
    } else {
        const std::size_t b = text.find_first_not_of(' ');
        const char c = b == std::string::npos ? ' ' : text[b];
        e.form = c == 'q' ? Form::Four : Form::Tilde;
        e.atOnce = true;
        e.threeAfterA = c == '~';
    }
    return e;
}

}  // namespace trelwin::order
