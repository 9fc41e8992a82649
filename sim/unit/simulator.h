#pragma once
// A simulated scanner unit (or several) on loopback: the TCP command channel
// with framed commands and binary response packets, the unframed tilde
// commands, and the UDP discovery reply. Runs on a thread of its own; tests
// start it in-process with OS-chosen ports.
//
// What a unit answers, in order of precedence, for each command it receives:
//   1. the next scripted action list of that unit (scriptReply), if any;
//   2. the unit's responder, then the simulator-wide responder, if one returns bytes;
//   3. the built-in command set (LA4 readiness, SD1 to SD5, OP1 to OP7, LA1 valve
//      positions, CV1 valve moves, CA1 and PC4, tilde codes) and the unit's
//      firmware (firmware.h) behind it: AD2 streams the frames of its scan
//      set paced as the set's averages, interval and trigger take them (an
//      excitation and a temperature packet first, temperatures again as SD5
//      asks, pressures that follow CA1, stamped on the unit clock) and closes
//      with its end reply; AD0 stops a stream; AD1 fills the buffer that OD1
//      sends; OD0, OD4, OD9 and SP5; the set-up commands of setup_commands.h;
//   4. a well-formed refusal (type 128) of a framed command it does not know.
// A silent unit (setSilent) answers nothing at all.
//
// The types it shares with the models below it have headers of their own:
// UnitConfig (unit_config.h), UnitState (unit_state.h), Action (actions.h),
// SentStream (sent_stream.h), the responders and their seat
// (responder_seat.h), whose host it is.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

#include "sim/unit/actions.h"
#include "sim/unit/packets.h"
#include "sim/unit/responder_seat.h"
#include "sim/unit/sent_stream.h"
#include "sim/unit/unit_config.h"
#include "sim/unit/unit_state.h"

namespace sim {

class UdpDataStream;
class FollowingTime;
struct SimulatedUnit;
struct UnitClient;

class UnitSimulator : public ResponderHost {
public:
    struct Options {
        std::string bindAddress = "127.0.0.1";
        bool discovery = true;
        uint16_t discoveryPort = 0;  // where the query is received; 0: chosen by the system
        uint16_t replyPort = 0;      // where replies go on the sender's host; 0: the sender's own port
        int textQuietMs = 20;        // an unframed text ends when the line is quiet this long
    };

    UnitSimulator();
    explicit UnitSimulator(Options options);
    ~UnitSimulator();  // stops the thread and closes every socket
    UnitSimulator(const UnitSimulator&) = delete;
    UnitSimulator& operator=(const UnitSimulator&) = delete;

    // Adds a unit; returns its index (0, 1, ...). Only before start().
    int addUnit(UnitConfig config = {});
    // Binds the sockets and starts the thread; false (see error()) when a bind fails.
    bool start();
    void stop();
    bool running() const { return running_; }
    std::string error() const;

    size_t unitCount() const { return units_.size(); }
    uint16_t tcpPort(int unit) const;
    uint16_t discoveryPort() const { return discoveryPort_; }
    const UnitConfig& config(int unit) const;

    // Commands received, in order: the text of a framed command, or the
    // unframed text as it came; a malformed frame is logged as "<bad frame: ...>".
    std::vector<std::string> commandLog(int unit) const;
    // The same, one log per connection the unit accepted, in order of accept.
    std::vector<std::vector<std::string>> connectionLogs(int unit) const;
    // Clears the command logs and the streams' records (sentStreams) but a
    // running stream's.
    void clearLog();
    size_t discoveryQueries() const { return discoveryQueries_; }

    // The unit's streams, oldest first, since start or clearLog(): when their
    // frames left and how far the sender fell behind. Bounded: the last
    // kStreamsKept streams, and the times of at most kFramesKept frames in
    // all (12 MB a unit); older streams go first, and a stream that alone
    // reaches the bound keeps the times of its first frames only. A
    // scripts/run session streaming for hours thus keeps its latest streams,
    // a check (about ten thousand frames a run, four times that where every
    // step is measured again) every one of its own.
    std::vector<SentStream> sentStreams(int unit) const;
    static constexpr size_t kStreamsKept = 256;
    static constexpr size_t kFramesKept = size_t{1} << 19;
    // A stream whose sender fell behind its schedule by more than this
    // (seconds) says so in a line of the simulator's log when it ends: far
    // above how late an idle PC wakes a thread (tens of microseconds), and
    // well within the least lateness that could move a throughput step
    // across its bound (at 1000 Hz, half a percent of its 1.44 s span: 7 ms).
    static constexpr double kBehindLogged = 0.002;
    // Where the simulator's own lines go (those streams), one call a line
    // without its line end, on the simulator thread with no lock of its
    // held; none set: standard error.
    using LogLine = std::function<void(const std::string& line)>;
    void setLog(LogLine log);
    // The line a stream that fell behind is logged with (no line for one
    // within kBehindLogged): it names the unit by its address, the stream
    // by its pace, and where the stream is a final test throughput step's
    // (ThroughputCounts), says how late the two frames it times went out.
    static std::optional<std::string> BehindLine(int address, const SentStream& stream);
    // The frames a final test's throughput step times, by the number of
    // frames its stream asks for: its 10th and its end count (none for a
    // stream of another length).
    static std::optional<std::pair<int64_t, int64_t>> ThroughputCounts(int64_t frames);
    int connectionCount(int unit) const;  // clients connected now

    // A responder may call into what its caller owns: once these return,
    // the one replaced is no longer running on the simulator thread either.
    void setResponder(Responder r);               // every unit
    void setResponder(int unit, Responder r);     // one unit (takes precedence)
    void setDiscoveryResponder(DiscoveryResponder r);
    // Seconds of the clock that paces the units' streams (a test's driven
    // clock); empty: the real steady clock. The units' own clocks, which
    // stamp their data packets, follow it too: at its 0 they read midnight
    // of 1 January 2026 (until SP5 sets them); without one they read the
    // host's calendar time.
    using Seconds = std::function<double()>;
    void setClock(Seconds now);
    // The next command received by the unit is answered by these actions.
    void scriptReply(int unit, std::vector<Action> actions);
    // Done at once (on the simulator thread) on every client of the unit.
    void sendNow(int unit, Bytes bytes, bool dropUnread = false);
    void closeNow(int unit);
    // The unit drops every connection and refuses connects for ms milliseconds.
    void dropConnections(int unit, int ms);
    // Waits (at most timeoutMs) until the unit has logged at least n commands.
    bool waitForCommands(int unit, size_t n, int timeoutMs) const;
    // A copy of what the unit keeps between commands.
    UnitState state(int unit) const;
    // The counts of UnitState::framesSent and otherSent, without a copy.
    uint64_t framesSent(int unit) const;
    uint64_t otherSent(int unit) const;
    // Waits (at most timeoutMs of real time) until the unit's streams have
    // sent n data frames.
    bool waitForFrames(int unit, uint64_t n, int timeoutMs) const;
    void setValve(int unit, int scanner, int position);
    // The unit's running stream stops where it is, without its end reply
    // (a unit that went quiet).
    void haltStream(int unit);
    // The unit sends these packets as an AD2 stream, each at its time from
    // now on the pacing clock (AD0 stops it); for a responder that answers
    // an acquisition paced (a chain of units).
    void startStream(int unit, std::vector<TimedPacket> packets);
    // When (on the pacing clock) the unit's running stream sends its next
    // packet; nullopt when no stream runs or it has not begun. A test clock
    // can run to it, so that each packet is read at its own time.
    std::optional<double> nextDue(int unit) const;
    // A silent unit logs its commands and answers none of them.
    void setSilent(int unit, bool silent);
    // A frozen unit logs its commands and holds them, and sends nothing, its
    // stream included; thawed, it answers what it held at once, in order,
    // and its stream sends every frame that fell due meanwhile.
    void setFrozen(int unit, bool frozen);
    // The unit freezes of itself (setFrozen) once a stream it runs at this
    // pace (frames a second, as UnitState::streamPace) has sent this many
    // packets, so that a test can stop it at a given point of a given step
    // however late the test itself gets to look. Once only.
    void freezeAtPacket(int unit, double pace, size_t packets);
    // When (seconds of the simulator's clock) it froze so; nullopt: not yet.
    std::optional<double> frozeAt(int unit) const;
    // From now on the unit refuses these commands (UnitConfig::refuses).
    void setRefuses(int unit, std::vector<std::string> refuses);
    // Changes a unit's settings while it runs: the next command or
    // acquisition sees them (what a unit reads, FrameReadings, included).
    // The edit runs with the simulator's lock held: it must not call back.
    void changeConfig(int unit, const std::function<void(UnitConfig&)>& edit);
    // Changes the unit's coefficient memory (state(unit) reads it).
    void editCoefficients(int unit, const std::function<void(CoefficientMemory&)>& edit);

    // On a test's clock (setClock): whether the units have done all they
    // have to by the time that clock shows — nothing unread on their sockets,
    // no operation pending, no stream packet due, nothing waiting on real
    // time, the thread asleep — so that a test may move its clock on without
    // giving them real time first. nullopt without a test's clock or thread.
    std::optional<bool> doneOnTestClock() const;
    // On a test's clock: when the units next send of their own accord (a
    // stream's next packet), by that clock; nullopt when no stream runs.
    std::optional<double> nextSendOnTestClock() const;

    // The refusal of a command the unit is configured to refuse; nullopt
    // otherwise. A unit's built-in answer is command_set.h's BuiltInReply,
    // a command's status byte and its start words.h's.
    static std::optional<Bytes> ConfiguredRefusal(const UnitConfig& unit, const std::string& cmd);

private:
    // The private half (simulated_unit.h): what the simulator keeps of a
    // unit and of each connection to it.
    using Unit = SimulatedUnit;
    using Client = UnitClient;

    // The simulator thread's loop (simulator_thread.cpp): it sleeps on the
    // sockets, the wake pipe and whatever falls due, then serves what came.
    struct PollSet;
    void run();
    void wake();
    void fillPollSet(PollSet& set);
    int sleepOn(PollSet& set);
    void serve(const PollSet& set, int ready);
    void doPending();
    void endQuietTexts();

    // Connections and framing (simulator_connections.cpp): a unit's
    // listener, its clients, the frames and texts they send, and what goes
    // back to them.
    void relisten(Unit& u, std::chrono::steady_clock::time_point now);
    void acceptClient(Unit& u);
    void readClient(Unit& u, Client& c);
    void processBuffer(Unit& u, Client& c, bool quiet);
    void logCommand(Unit& u, const std::string& text, const Client* c = nullptr);
    void doActions(Unit& u, Client& c, const std::vector<Action>& actions);
    void sendOrDrop(Client& c, const Bytes& bytes);
    void dropUnit(Unit& u, int ms);
    void closeClient(Client& c);
    // The discovery query and its replies (simulator_discovery.cpp).
    void handleDiscovery();
    // The units' own replies, each with the address it goes from; takes mu_.
    std::vector<std::pair<std::string, std::string>> discoveryReplies();

    // What a unit answers and when (simulator_answers.cpp).
    void answer(Unit& u, Client& c, const std::string& cmd, bool framed);
    bool answeredAtWork(Unit& u, Client& c, const std::string& cmd, bool framed);
    bool stopsAnswering(Unit& u, const std::string& cmd);
    std::optional<Bytes> replyTo(Unit& u, Client& c, const std::string& cmd, bool framed);
    void sendReply(Unit& u, Client& c, const std::string& cmd, Bytes reply);
    std::optional<Bytes> refusalOf(Unit& u, const std::string& cmd);
    std::vector<Action> slowly(Unit& u, const std::string& cmd, Bytes reply);
    // Sends the replies of the units whose work is done, then answers what
    // waited for it.
    void finishWork();
    // Sends the packets nobody asked for that are due (UnitConfig::unaskedEveryMs).
    void sendUnasked();
    int unaskedEveryMs(const Unit& u) const;

    // The stream sender and its record (simulator_streams.cpp).
    void sendStreams();
    // What one pass takes of a unit's stream: its bytes, and what its record needs.
    struct Batch;
    void takeDue(Unit& u, Batch& batch, std::vector<std::string>& lines);
    struct BatchFrames {
        int64_t count = 0;
        std::vector<double> due;  // each frame's time in the schedule
    };
    // Keeps the frames of a batch of the unit's stream (numbered `stream`,
    // begun by `command`) that left at `sent` (sentStreams); lines for
    // streams that ended go to `lines`. With mu_ held. `begun` and `sent`:
    // the clock read just before and just after the batch was handed to the
    // socket.
    void noteSent(Unit& u, uint64_t stream, const std::string& command, double pace, const BatchFrames& batch,
                  double begun, double sent, std::vector<std::string>& lines);
    // Ends the record of the unit's stream once it no longer runs; with mu_ held.
    void noteEnded(Unit& u, std::vector<std::string>& lines);
    void endRecord(Unit& u, std::vector<std::string>& lines);
    void writeLog(const std::vector<std::string>& lines);

    // The pacing clock (simulator_clock.cpp).
    double seconds() const;  // the pacing clock now; call with mu_ held
    // Microseconds until a running stream's next packet is due (every 20 on
    // a test's clock, which moves by itself); -1: no stream runs.
    int64_t streamWaitUs();

    Options opt_;
    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::unique_ptr<UdpDataStream>> udpStreams_;
    int discoverySock_ = -1;
    uint16_t discoveryPort_ = 0;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> discoveryQueries_{0};

    // Guards what tests touch: the units' settings and state, logs,
    // responders, scripts, pending ops (simulated_unit.h says which).
    mutable std::mutex mu_;
    // Told when a unit logs a command (waitForCommands).
    mutable std::condition_variable logChanged_;
    // Whether the simulator thread is in a responder (under mu_), so that
    // one taken off is waited for (simulator_responders.cpp).
    bool inResponder_ = false;
    std::condition_variable responded_;
    void awaitResponders(std::unique_lock<std::mutex>& l);
    void responderReturned();
    // The seats' side of the responders (ResponderHost).
    void seatResponder(ResponderSeat& seat, int unit, Responder r) override;
    void unseatResponder(ResponderSeat& seat, int unit) override;
    void sendFromSeat(int unit, Bytes bytes) override;
    std::vector<ResponderSeat*> seats_;  // under mu_
    std::string error_;
    Responder responder_;
    DiscoveryResponder discoveryResponder_;
    Seconds clock_;
    LogLine log_;  // under mu_
    // The units' clocks (built-in firmware) read the test's clock through this.
    std::unique_ptr<FollowingTime> unitTime_;
    struct PendingOp {
        int unit;
        std::vector<Action> actions;
    };
    std::deque<PendingOp> pending_;

    // What doneOnTestClock() looks at (simulator_clock.cpp): the sockets the thread sleeps on,
    // whether it sleeps at all, and a count of its wake-ups with work.
    void parking(const std::vector<pollfd>& fds, bool waitsOnRealTime);
    void woke(bool withWork);
    mutable std::mutex parkMu_;
    std::vector<int> parkedFds_;
    bool parked_ = false;
    uint64_t wakes_ = 0;
};

}  // namespace sim
