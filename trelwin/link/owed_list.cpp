/*
 * Keeps for each slot the commands whose replies are still to come, and puts into console lines
 * what became of those replies. The state is one static table of connections; owed::On hands out a
 * slot's order model after bringing it up to date with reconnections and ended waits. OweReply
 * enters a command with its serial, and the events the model returns go to Say, which prints them,
 * passes them on or counts them. Replies that answer nothing are gathered and said together, at
 * the latest when the next command is entered on the same connection.
 */
#include "trelwin/link/owed_list.h"

#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/reply_codes.h"
#include "trelwin/link/routing_table.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"

#include <algorithm>
#include <array>
#include <utility>

namespace trelwin {

namespace {

using rt::NumText;
using order::Command;
using order::Said;

// What a connection owes, and what of the connection's doings the model has
// taken in: which connection it owes for, and up to which command a wait
// that ended has made the replies late.
struct Connection {
    order::ReplyOrder model;
    uint64_t number = 0;
    uint64_t lateUpTo = 0;
    // The first line of a command continued over several lines ("+"): the
    // unit answers the whole once, after its last line.
    std::string continued;
    // What answered no command owed since it was last said.
    int strays = 0;
    // Taken from the first stray alone; it chooses the noun for the whole count.
    bool strayUnframed = false;
    std::string firstStray;  // how the first is said
};

// Built on first use, so it does not depend on the order in which other files' statics are set up.
// The index is not checked here: callers check the slot first.
std::array<Connection, kSlotCount>& Connections() {
    static std::array<Connection, kSlotCount> connections;
    return connections;
}

// Slot 0 passes.
bool ValidSlot(int16_t slot) { return slot >= 0 && slot < kSlotCount; }

// One question mark for each byte outside printable ASCII, so the length stays the same. Bytes
// above 127 are replaced whether char is signed or not.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) out += (c >= 32 && c < 127) ? c : '?';
    return out;
}

// Takes in what the connection did since the model last looked.
Connection& Sync(int16_t slot) {
    Connection& c = Connections()[static_cast<std::size_t>(slot)];
    // A new number means another connection: replies to commands sent on the old one cannot come
    // on it. What was owed, the unsaid strays and a half-entered continued command go with the old
    // one.
    if (const uint64_t number = ConnectionNumber(slot); c.number != number) {
        c.number = number;
        c.model.Clear();
        c.strays = 0;
        c.continued.clear();
    }
    // The model is told once for each change, and after the clearing above, so an ended wait is
    // applied to what the present connection owes.
    if (const uint64_t upTo = SentWhenAWaitLastEnded(slot); c.lateUpTo != upTo) {
        c.lateUpTo = upTo;
        c.model.LateUpTo(upTo);
    }
    return c;
}

void CountStray(int16_t slot, const Said& s) {
    Connection& c = Connections()[static_cast<std::size_t>(slot)];
    // The first stray since the last report is put into words at once, as its details are not
    // kept; later ones just raise the count.
    if (c.strays++ > 0) return;
    c.strayUnframed = s.unframed;
    // No blank after the equals signs: NumText brings its own sign place, so status 65 reads
    // "status = 65".
    c.firstStray = s.unframed ? " reply = " + s.came : " status =" + NumText(s.status) + " length =" + NumText(s.length);
}

}  // namespace

namespace {

// The units behind the slot's connection: its own (its device row) first,
// then the rows that share it.
std::vector<int> UnitsBehind(int16_t slot) {
    // A slot's own device row has the slot's number. If row 1 holds unit 3 and row 2 holds unit 7
    // with slot 1 as its connection, slot 1 gives 3, 7.
    const auto& table = SystemSetup.DeviceTable;
    std::vector<int> units{table[static_cast<std::size_t>(slot)][kDevCrs]};
    // Keeps the loop inside the table even if the device count is larger than it; row 0 is not
    // looked at.
    const int rows = std::min<int>(SystemSetup.DeviceCount, static_cast<int>(table.size()) - 1);
    for (int r = 1; r <= rows; ++r)
        if (r != slot && table[static_cast<std::size_t>(r)][kDevSlot] == slot)
            units.push_back(table[static_cast<std::size_t>(r)][kDevCrs]);
    return units;
}

}  // namespace

// The slot is used as an index unchecked, so callers make sure of it first, as those below do
// through owed::On.
int UnitOfCommand(int16_t slot, const std::string& text, bool framed) {
    // Most commands name the connection's own unit, or none; a tilde text is its own.
    if (!framed || SystemSetup.DeviceCount <= 1) return SystemSetup.DeviceTable[static_cast<std::size_t>(slot)][kDevCrs];
    return unitcmd::UnitFor(text, UnitsBehind(slot));
}

namespace owed {

// Asking is also updating: the model may be cleared or its entries made late on the way. The
// pointer leads into the static table, so the caller does not own it; it is null for a slot out of
// range.
order::ReplyOrder* On(int16_t slot) {
    if (!ValidSlot(slot)) return nullptr;
    return &Sync(slot).model;
}

std::string QuotedText(const Command& c) {
    // A tilde command's arguments may hold the guard word: it is named by its code.
    const bool tilde = c.form == order::Form::Tilde && c.text.rfind('~', 0) == 0;
    return "\"" + (tilde ? c.name : Printable(c.text)) + "\"";
}

// The tick count is no time of day, so the command's age is handed over to be turned into one.
std::string SentText(const Command& c) {
    return QuotedText(c) + " (sent at " + TimeOfDayAgo(sys::clock().tickCount() - c.sentAt) + ")";
}

std::string UnitText(int unit) { return " (unit" + NumText(unit) + ")"; }

// Names each unit once, in the order first met: commands of units 3, 7 and 3 give " (units 3, 7)",
// and two commands of unit 3 give " (unit 3)".
std::string UnitsOf(const std::vector<Command>& commands) {
    std::vector<int> units;
    for (const Command& c : commands)
        if (std::find(units.begin(), units.end(), c.unit) == units.end()) units.push_back(c.unit);
    if (units.size() == 1) return UnitText(units.front());
    std::string out = " (units";
    for (std::size_t i = 0; i < units.size(); ++i) out += (i == 0 ? "" : ",") + NumText(units[i]);
    return out + ")";
}

// The caller's sentence supplies the first "of": three candidates read "A, of B or of C", two read
// "A or of B".
std::string EitherText(const std::vector<Command>& candidates) {
    std::string out;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) out += i + 1 == candidates.size() ? " or of " : ", of ";
        if (!order::ReplyOrder::Awaited(candidates[i])) out += "the late ";
        out += SentText(candidates[i]);
    }
    return out;
}

void Say(int16_t slot, const std::vector<Said>& said) {
    const std::string socket = " : socket =" + NumText(slot);
    for (const Said& s : said) {
        const Command& e = s.command;
        switch (s.kind) {
        // Nothing to print; the serial tells the code that watches for silence which command was
        // answered.
        case Said::Finished:
            OwedReplyCame(slot, e.serial);
            break;
        // Counted instead of printed, so a burst of strays makes one line, said later by
        // SayStrays.
        case Said::Stray:
            CountStray(slot, s);
            break;
        case Said::Dropped: {
            // A unit known to be still working on the command gets its own wording, as here the
            // ended wait is not the thing to report.
            if (WorkingOn(slot, e.serial)) {
                ConsolePrint(" A reply the unit was still working on came late and was dropped : socket =" +
                             NumText(slot) + " status =" + NumText(e.status) + UnitText(e.unit) + " " + QuotedText(e));
                break;
            }
            std::string line = " After its wait had ended, the late reply of " + QuotedText(e) + " (" + s.came +
                               ") was dropped";
            // With 2 packets before it the line gains ", with 2 stream packets before it"; with 1
            // the plural s is left out.
            if (e.before > 0)
                line += ", with" + NumText(e.before) + " stream packet" + (e.before > 1 ? "s" : "") + " before it";
            ConsolePrint(line + socket + UnitText(e.unit));
            break;
        }
        // No single command can be named, so the texts and units come from the candidates in
        // either, not from command.
        case Said::DroppedEither:
            ConsolePrint(" After their waits had ended, a late reply (" + s.came + ") of " + EitherText(s.either) +
                         " was dropped: nothing tells whose" + socket + UnitsOf(s.either));
            break;
        case Said::Lost: {
            // The form is asked before the status, since the two unframed kinds are described by
            // their shape.
            const std::string what = e.form == order::Form::Four    ? "four characters"
                                     : e.form == order::Form::Tilde ? "a tilde reply"
                                                                    : "status" + NumText(e.status);
            ConsolePrint(" The reply of " + QuotedText(e) + " (" + what + ") did not come: " + s.why + socket +
                         UnitText(e.unit));
            break;
        }
        case Said::Revealed:
            // Here command is the true owner of the reply, and other is the command it had been
            // given to.
            ConsolePrint(" The reply given in doubt to " + QuotedText(s.other) + " (" + s.came + ") was that of " +
                         (order::ReplyOrder::Awaited(e) ? "" : "the late ") + SentText(e) + socket + UnitText(e.unit));
            break;
        }
    }
}

}  // namespace owed

// Enters a sent command as owing a reply. A slot out of range is left alone, which also makes the
// direct table access below valid.
void OweReply(int16_t slot, const std::string& text, bool framed, uint64_t serial, bool keepWaiting, bool probe) {
    order::ReplyOrder* model = owed::On(slot);
    if (model == nullptr) return;
    // Said before the new command is entered, so the console shows the strays ahead of anything
    // about it. The call to On has already dropped those of a former connection.
    SayStrays(slot);
    if (!keepWaiting) model->Unread();
    // A line the next continues owes nothing of its own: the reply to the
    // whole is owed after its last line, as its first line's.
    Connection& connection = Connections()[static_cast<std::size_t>(slot)];
    std::string owedText = text;
    // For "A+", "B+", "C" the first two lines return here and the third owes one reply under the
    // text "A+". Probes pass by, so one sent between the lines does not use up the kept text.
    if (framed && !probe) {
        if (ContinuesCommand(text)) {
            if (connection.continued.empty()) connection.continued = text;
            return;
        }
        // Takes the kept line and empties it in one step, so the next command starts afresh.
        if (!connection.continued.empty()) owedText = std::exchange(connection.continued, std::string());
    }
    // Where units may share the connection, a framed command is entered with all the units behind
    // it; otherwise the slot's own unit is enough.
    const bool shared = framed && SystemSetup.DeviceCount > 1;
    Command e = order::MakeCommand(owedText, framed,
                                   shared ? UnitsBehind(slot) : std::vector<int>{UnitOfCommand(slot, owedText, framed)});
    // The serial links this entry to the rest: ended waits are reported up to a serial, and Say
    // passes it on when the reply has come.
    e.serial = serial;
    e.sentAt = sys::clock().tickCount();
    e.probe = probe;
    // A probe counts as late from the start, as no reader waits for its answer.
    e.late = probe;
    std::vector<Said> said;
    model->Owe(std::move(e), said);
    // Entering a command can itself settle earlier ones, so what the model said is reported
    // straight away.
    owed::Say(slot, said);
}

// The entries stay owed and are just marked late, so their replies are still recognised when they
// come.
void RepliesNotAwaited(int16_t slot) {
    if (order::ReplyOrder* model = owed::On(slot)) model->AllLate();
}

int OwedReplyCount(int16_t slot) {
    const order::ReplyOrder* model = owed::On(slot);
    return model != nullptr ? static_cast<int>(model->OwedCount()) : 0;
}

// Gives the stop commands to send before text starts a stream, in the order of the stream table;
// the list is empty when text starts none.
std::vector<std::string> StopsBeforeStream(int16_t slot, const std::string& text) {
    std::vector<std::string> stops;
    const order::ReplyOrder* model = owed::On(slot);
    if (model == nullptr || unitcmd::StreamStartedBy(text) == nullptr) return stops;
    const int unit = UnitOfCommand(slot, text, true);
    // Must stay a reference: the address handed to the model is that of the table's entry, which a
    // copy would not have.
    for (const unitcmd::StreamKind& kind : unitcmd::kStreams)
        if (model->StreamMayRun(unit, &kind)) stops.emplace_back(kind.stopText);
    return stops;
}

void SayStrays(int16_t slot) {
    if (!ValidSlot(slot)) return;
    Connection& s = Connections()[static_cast<std::size_t>(slot)];
    if (s.strays == 0) return;
    // A stray belongs to no command, so the units of the whole slot are named.
    const std::string units = UnitsText(UnitsOn(slot));
    if (s.strays == 1)
        ConsolePrint(" A " + std::string(s.strayUnframed ? "reply" : "packet") +
                     " that answers no command owed was dropped : socket =" + NumText(slot) + s.firstStray + units);
    else
        ConsolePrint(NumText(s.strays) + " " + (s.strayUnframed ? "replies" : "packets") +
                     " that answer no command owed were dropped : socket =" + NumText(slot) + ", the first" +
                     s.firstStray + units);
    // Resetting the count is enough: the next first stray overwrites the kept kind and text.
    s.strays = 0;
}

}  // namespace trelwin
