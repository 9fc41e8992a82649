#pragma once
// Whose a reply is: one model of the order in which the units behind one
// connection answer, and the one decision over it. No socket, clock or
// global: the caller says what went out and what came, and when (its own
// tick count), and gets back what each thing that came answers and what
// to say about it.
//
// The units, as the model knows them (each rule holds for every unit on
// the connection, whatever its kind):
//   - A unit takes its commands in the order they went out on the
//     connection (one connection, one order of taking).
//   - A queued command (most of them) is answered after the queued commands
//     of its unit taken before it: once, or never (the unit dropped it).
//     While a unit works on one, its later queued commands wait.
//   - An at-once command (the readiness probe LA4, the scan stop AD0, the
//     tilde and q texts) is answered the moment the unit takes it, even
//     while it works, or never. So its answer comes before any reply of a
//     command sent after it, whichever unit answers that.
//   - LA4 is answered "ready" (status 154) by a unit with nothing queued
//     before it, and "busy" (packet type 128, or the error marker 128) by a
//     unit at work on a queued command taken before it (failing every other
//     way, by a unit busy on its own work, reading its coefficients).
//   - A stream start (AD2, OD1) is queued; when its turn comes the stream
//     starts and runs alongside the commands that follow: its data packets,
//     then its end (102, 111), or no end. A stream of a kind that starts
//     ends the unit's earlier one of that kind. AD0 stops the unit's AD2
//     stream that runs when it is taken (not one still queued); OD0 is
//     queued and stops the OD1 stream that runs when its turn comes.
// Replies carry no unit address, and a lost reply leaves no trace, so a
// reply may fit more than one command. The model keeps every way the units
// could have produced what came (which command each thing answers, which
// were dropped, which still run or wait) and decides a thing only when all
// of them agree; until then it is held, and what comes next, or the answer
// to a question (a readiness probe), splits them.
#include "trelwin/link/reply_ways.h"

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace trelwin::order {

// The decision of one thing that came.
enum class Verdict {
    ForReader,  // the reader's, as it came: it answers a command awaited
    Released,   // the reader's things wait, in order, among those released (TakeRelease)
    Dropped,    // a late reply (or part of one), an answer to the link's own
                // question, or nobody's: dropped (and said)
    Held,       // in doubt: kept until what follows tells
};

// What the console is to be told, as the decision found it.
struct Said {
    enum Kind {
        Dropped,        // the late reply of `command` came (`came`) and was dropped
        DroppedEither,  // a late reply of one of `either` came and was dropped: nothing can tell whose
        Lost,           // the reply of `command` will not come (`why`)
        Stray,          // what came (`came`) answers no command owed
        Finished,       // `command` is owed no more (for the silence's book-keeping)
        Revealed,       // a reply given in doubt to `other` proved to be `command`'s
    };
    Kind kind = Stray;
    Command command;
    Command other;
    std::string came;
    std::string why;
    bool unframed = false;
    uint8_t status = 0;
    int length = 0;
    std::vector<Command> either;
};

// A reply released to the reader, and whether it was given in doubt.
struct Release {
    bool unframed = false;
    std::vector<uint8_t> bytes;
    bool inDoubt = false;
};

// What the reader in doubt is to do next, by the model and the time.
struct ReaderStep {
    enum Kind {
        Read,         // nothing held is the reader's: read what comes
        Look,         // wait up to `ms` for something to come, then ask again
        Ask,          // send the readiness probe `text` to unit `unit` (then Asked), then ask again
        GiveInDoubt,  // nothing can tell: the held reply goes to the reader in doubt
    };
    Kind kind = Read;
    uint32_t ms = 0;
    int unit = 0;
    std::string text;
    bool again = false;  // Ask: the unit answered the last question "busy"
};

// How long a held reply waits for what follows before the reader asks, how
// long after a "busy" answer, and how long the reader waits on a quiet
// connection for what could still tell (or for a question's answer) before
// it gives a reply in doubt.
inline constexpr uint32_t kLookMs = 50;
inline constexpr uint32_t kLookAgainMs = 250;
inline constexpr uint32_t kSettleMs = 2000;

class ReplyOrder {
public:
    // The most commands kept owed: beyond, the oldest goes.
    static constexpr std::size_t kMostOwed = order::kMostOwed;

    ReplyOrder();

    // The command went out: its reply is owed after those before it.
    void Owe(Command c, std::vector<Said>& said);
    // The waits for what is owed up to that serial (or for all) have ended.
    void LateUpTo(uint64_t serial);
    void AllLate();
    // A command goes out with nothing read of those before it: what no wait
    // stands for is nobody's to read any more; what was released and not
    // taken is stale.
    void Unread();
    // A new connection owes nothing.
    void Clear();

    // The one decision: what the arrival answers, at the caller's tick now.
    // reading: a reader awaits what is owed (false: the drain before a
    // command, where nothing is a reader's). What is to be said goes to said.
    Verdict Decide(const Arrival& x, bool reading, uint32_t now, std::vector<Said>& said);

    // What the reader does while a held reply may be its command's and
    // nothing new has come (canAsk: the probe has a route to the unit).
    ReaderStep NextStep(uint32_t now, bool canAsk);
    // The reader sent the probe NextStep asked for (owed first, with Owe).
    void Asked(int unit, uint32_t now);
    // The held reply the reader may take goes to it in doubt; returns the
    // commands it may answer (empty when none was held). What was known
    // behind it is released with it (said: what is to be said of it).
    std::vector<Command> GiveInDoubt(std::vector<Said>& said);
    bool ReaderInDoubt() const;
    bool Holds() const { return !held_.empty(); }
    // The commands the reader's held reply may answer, and what it is.
    std::vector<Command> DoubtCandidates() const;
    Arrival DoubtArrival() const;
    // The last question of this doubt was answered "busy".
    bool AnsweredBusy() const { return doubt_.busy; }
    // True once per doubt: the console is to be told of it (of a "busy"
    // answer to its question) now.
    bool FirstWordOfDoubt();
    bool FirstWordOfBusy();

    bool TakeRelease(Release& r);
    // What was released last goes to no reader (it came short).
    void DropLastRelease() {
        if (!released_.empty()) released_.pop_back();
    }
    // The reply the reader took last was given in doubt.
    bool LastTakenInDoubt() const { return lastInDoubt_; }

    // What is owed, in the order it went out.
    const std::deque<Command>& Owed() const { return owed_; }
    std::size_t OwedCount() const { return owed_.size(); }
    // A stream of that kind of the unit, sent before and not left by its
    // reader, may still run or start: a stop must go before a new one.
    bool StreamMayRun(int unit, const unitcmd::StreamKind* kind) const;
    // How many ways the units may have answered (for tests).
    std::size_t Ways() const { return worlds_.size(); }

    static bool Awaited(const Command& c) { return !c.late && !c.probe && !c.unread; }
    static std::string CameText(const Arrival& a);

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct World {
        std::array<uint8_t, kMostOwed> st{};  // per owed command; beyond `received`: not taken yet
        uint8_t received = 0;                  // the commands [0, received) the units have taken
        std::vector<uint64_t> held;            // per held thing: the commands it may answer (bit i: owed_[i])
    };
    struct Held {
        bool unframed = false;
        std::vector<uint8_t> bytes;
        uint64_t id = 0;
        uint32_t at = 0;
        uint64_t lastSerial = 0;  // the last command out when it came
        bool given = false;       // given to the reader in doubt
        uint64_t givenTo = 0;     // the serial of the command it was given to
    };
    struct Doubt {
        uint64_t heldId = 0;       // the held thing the reader is in doubt about
        uint64_t since = 0;        // the last command out when it came
        std::vector<int> asked;    // units asked in this doubt
        std::vector<int> done;     // units that answered "ready" since (or never answered)
        bool busy = false;         // the last answer to a question was "busy"
        int busyUnit = 0;
        int lastAsked = 0;
        uint32_t askedAt = 0;
        uint32_t lastCame = 0;     // when something last came (or a question went)
        bool said = false;
        bool busySaid = false;
    };
    enum class Outcome { Reader, Release, Dropped };

    void Merge();
    void EraseIndex(std::size_t i);
    void DropOldest(std::vector<Said>& said);
    bool Referenced(std::size_t i) const;
    bool AllIn(std::size_t i, uint8_t s) const;
    uint64_t OwnersOf(std::size_t h) const;
    bool MayBeReaders(std::size_t h) const;
    std::size_t SameAwaited(uint64_t owners) const;
    bool Untellable(std::size_t h) const;
    std::size_t ReaderHeld() const;
    void FollowDoubt();
    bool QuestionOwed() const;
    // A queued command of the unit (0: of any) may still be answered in
    // some way the units stand (a question can tell whether it is); a
    // stream may still send.
    bool WorkMayBeOwed(int unit) const;
    bool StreamMayRun() const;
    void NoteAnswer(std::size_t owner, const Arrival& x);
    Outcome Settle(std::size_t owner, const Arrival& x, bool reading, bool inOrder, const Held* given,
                   std::vector<Said>& said);
    Verdict Nobody(const Arrival& x, bool reading, std::vector<Said>& said);
    void Resolve(bool reading, std::vector<Said>& said);
    void Compact(const Arrival& x, std::size_t owner, std::vector<Said>& said);
    void Forget(std::size_t h);
    void GiveUpOldest(std::vector<Said>& said);
    std::string InPlaceText(const Arrival& x, std::size_t cause) const;
    static Arrival ArrivalOf(const Held& h);

    std::deque<Command> owed_;
    std::vector<World> worlds_;
    std::deque<Held> held_;
    std::deque<Release> released_;
    Doubt doubt_;
    uint64_t heldCount_ = 0;
    bool asked_ = false;        // a question went on this connection
    uint32_t lastAskedAt_ = 0;  // when the last did
    bool lastInDoubt_ = false;
};

}  // namespace trelwin::order
