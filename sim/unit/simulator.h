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
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "sim/unit/cal_pressure.h"
#include "sim/unit/accuracy.h"
#include "sim/unit/coefficients.h"
#include "sim/unit/packets.h"
#include "sim/unit/pcu.h"

namespace sim {

class UdpDataStream;
class ResponderSeat;

class UnitFirmware;
class UnitTimeSource;

// What the unit's packets read: set for the firmware model and, through the
// simulator's unit settings, for a simulated unit.
struct FrameReadings {
    // Trigger pulses per second reaching the unit's hardware trigger input;
    // a scan set with the trigger ATRIG (or 2) takes one frame per pulse.
    double hardwareTriggerHz = 20.0;
    // Seconds from the start of such an acquisition to the first pulse (a
    // trigger the operator starts late): its frames wait that much longer.
    double hardwareTriggerStartSeconds = 0;
    // A unit (or a link) that cannot deliver as fast as it scans: each
    // packet of an acquisition leaves this much later in proportion to its
    // time from the start (0.01: data comes one percent slower), while its
    // time stamp still says when its frame was scanned; 0: none.
    double deliverySlowBy = 0;
    // A unit that holds its data back once in each acquisition: the frame
    // numbered stallFrame (from 1) leaves stallSeconds after its time, the
    // frames due meanwhile with it, all at once; those after it on time
    // again. Their stamps say when they were scanned. 0: none.
    int stallFrame = 0;
    double stallSeconds = 0;
    // What the excitation packet carries per scanner position, in volts
    // (positions not named: 4.6 and a hundredth per position), and the
    // unit's ZERO reading after them (engineering-unit formats).
    std::map<int, double> excitation{};
    double zeroReading = 0.0003;
    // Temperature readings by port address (scanner * 100 + port); ports not
    // named read 25 and a hundredth per last digit of their port number.
    std::map<int, double> temperatures{};
    // What a port reads above the pressure (SetPressure) by port address;
    // ports not named: a thousandth per position in the scan list.
    std::map<int, double> pressureOffsets{};
    // Raw counts (format 1, one average) by port address; ports not named
    // read 32768 and a count per position in the scan list.
    std::map<int, double> rawCounts{};
    // A port's noise by port address, in the units of its data (counts in
    // format 1): frames with an odd number read this much above, the others
    // this much below, so that a port's population deviation is its noise.
    std::map<int, double> noise{};
    // A PFIU interface unit: its pressure packets carry, in place of their
    // first twelve readings, three 64-bit figures as four 16-bit words
    // each, most significant first: its time stamp T0 in microseconds, its
    // raw 5 MHz counter, and that counter at its last resynchronisation.
    std::optional<std::array<uint64_t, 3>> resyncCounters{};
    // The time the unit takes to read each scanner's excitation and zero
    // when an acquisition starts: its excitation packet leaves that long
    // times the scanners scanned after the start, its frames that much later.
    double zeroReadSeconds = 0;
    // By port address: the frame (counted from 0 in each acquisition) from
    // which the port reads this much more, as when its input jumps.
    std::map<int, std::pair<int64_t, double>> steps{};
    // The first frames of every acquisition read this much above the rest
    // (in the units of the data), as a converter settles.
    int settleFrames = 0;
    double settleOffset = 0;
    // By port address: the amplitude and the period in frames of a sine the
    // port's reading follows about its value.
    std::map<int, std::pair<double, double>> waves{};
    // By port address: the amplitude and the period in seconds of the unit's
    // clock of a sine the port's reading follows, so that it moves slowly
    // whatever the scan rate (a live display's drift).
    std::map<int, std::pair<double, double>> slowWaves{};
    // Header byte 13 of every data packet the unit sends. The host passes it
    // on without reading a meaning into it; the data comparison sheet divides
    // its channel by it, so a unit that should be compared sets it.
    uint8_t headerByte13 = 0;
    // The unit's UDP data stream, which it sends on its own from its start:
    // a data datagram (kind 250) of every port of its scanners, udpDataHz a
    // second, to this port on 127.0.0.1 from the unit's own address; 0: none.
    uint16_t udpDataPort = 0;
    double udpDataHz = 50.0;
    // A unit that warms while it scans: each temperature packet of an
    // acquisition reads this much more (engineering units) per frame taken
    // before it, so that readings spread over the packets of one run.
    double temperatureRisePerFrame = 0;

    // What the scanner tool tests read of a unit (tool_readings.h).
    // Raw counts (format 1) that scatter: every value of every frame, in
    // scan order, moves by a count within +-rawSpread drawn from a stream
    // seeded with rawSeed at the start of each acquisition; 0: none.
    int rawSpread = 0;
    uint32_t rawSeed = 1;
    // The stream starts anew from rawSeed plus the acquisition's number less
    // one, so that no two acquisitions scatter alike, as a converter's
    // noise does not repeat (off: every acquisition reads the same scatter).
    bool rawScatterEachAcquisition = false;
    // Frames (from 1, in each acquisition) sent in floating point with
    // every value not a number, as a unit whose converter failed.
    std::vector<int> notNumberFrames{};
    // From this acquisition (AD1 or AD2, from 1 since start-up) on, each
    // port address named reads this much more (in the data's units); 0: never.
    int driftFromAcquisition = 0;
    std::map<int, double> drift{};
    // A stray packet (a reply with code 7) goes before every n-th frame of
    // an acquisition; 0: none.
    int strayPacketEvery = 0;
};

struct UnitConfig : FrameReadings {
    uint16_t tcpPort = 0;  // 0: chosen by the system
    int address = 111;     // unit address (CRS) used in unit commands
    int serial = 123;
    std::string mac = "02:00:00:00:00:01";
    std::string family = "Ostrel";
    std::string firmware = "3.05";
    int model = 5206;  // 5206 answers the readiness probe as a System 5206 (type 8), others type 9
    std::string subnet = "255.0.0.0";
    bool inUse = false;            // reported busy in discovery even without a client
    bool answersDiscovery = true;
    std::optional<std::string> discoveryIp;  // address field override (default: the bind address)
    // Where the discovery reply is sent from: default discoveryIp, so that
    // units on 127.0.0.x are peers of their own; a loopback address other
    // than the field makes a spoofed reply. One that cannot be bound falls
    // back to the bind address.
    std::optional<std::string> discoverySource;
    std::string guardWord;  // tilde codes 1240/1243 check it when not empty
    int busyProbes = 0;     // readiness probes answered "busy" (type 128) before "ready"
    // The text of a System 5206's ready answer; empty: "System 5206 ver " + firmware.
    std::string readyText;
    // Ports of the scanner at each position 1 to 8 (0: none); an SD1 that
    // gives a scanner another port count, or names a position without one,
    // is refused. OP5 lists the channel codes of these scanners.
    std::array<int, 9> scanners{};
    // The tables OP1 to OP7 answer (index n for OPn), row after row; an empty
    // one answers a small table of its own (OP5: the channel codes). OP1 goes
    // as type 32 (thousandths), the others as type 33 (floats).
    std::array<std::vector<std::vector<double>>, 8> opTables;
    // OP1 goes as type 33 (floats) too, so that its table can carry values
    // that are not numbers (NaN, infinities), as a failed converter sends them.
    bool op1InFloats = false;
    // Scanner positions whose calibration valve stays where it is on CV1.
    std::array<bool, 9> valveSticks{};
    // A pressure calibration unit behind this unit (sim/unit/pcu.h); its
    // commands are answered before the built-in set.
    std::optional<PcuConfig> pcu;
    // The pressure the scanners see before any CA1 (psi); what the unit's
    // packets read otherwise is in FrameReadings, ports not named
    // in pressureOffsets reading a thousandth per position in the scan list,
    // so that each tells itself apart.
    double startPressure = 0;
    // Scan definitions (SD2, SD3, SD5 texts) the unit holds from its start,
    // taken after its power-up default of one frame of every port.
    std::vector<std::string> startDefinitions;
    // A faulty unit: every AD2 stream sends its end reply before its data too.
    bool endReplyFirst = false;
    // A faulty unit: false, an AD2 stream stops after its data without its
    // end reply, and one that AD0 cuts short ends without it too (AD0 is
    // answered as ever).
    bool sendsEndReply = true;
    // A faulty unit: 0 or above, an AD2 stream ends (with its end reply)
    // after at most this many frames.
    int framesBeforeEnd = -1;
    // A calibration pressure and what the scanners read of it (cal_pressure.h):
    // CA1, LA3 of its calibration units, PC4 and AD2 are answered by it.
    std::optional<PressureModelConfig> pressure;
    // Answers the auto accuracy test's commands (accuracy.h) before the rest.
    std::optional<AccuracyConfig> accuracy;
    // Commands this unit refuses (type 128, byte 0 the command's status
    // byte) whatever else it knows: a command text that starts with one of
    // these, compared with the blanks squeezed to one ("SD1 111 -2 64 1").
    std::vector<std::string> refuses;
    // A faulty unit that refuses one command now and then: the n-th command
    // (counting from 1 since the unit started) whose text starts with the
    // given one, blanks squeezed as for refuses, is refused (type 128, byte 0
    // the command's status byte), e.g. {"SC2", 11}; the others are answered
    // as ever.
    std::vector<std::pair<std::string, int>> refusesNth;
    // Valves that miss a move: by scanner position, the CV1 commands
    // (counted from 1 since the unit started) on which that scanner's
    // calibration valve stays where it is.
    std::map<int, std::vector<int>> valveMissedMoves;

    // A slow unit: by command word ("LA4"), the milliseconds it takes before
    // it answers that command (the simulator thread waits; keep them short).
    std::map<std::string, int> replyDelayMs;
    // A slow unit: the milliseconds it takes before it answers any other
    // command, framed or not (0: none).
    int everyReplyDelayMs = 0;
    // A unit at work: commands (texts a command starts with, compared as for
    // refuses) it works on for the given milliseconds of real time before it
    // answers, e.g. {"SD5 111 1 0 ;", 1500} for a coefficient read; they go
    // before replyDelayMs. The simulator goes on meanwhile: the unit answers
    // at once a readiness probe of the working unit address "busy" (status
    // 154, type 128), a stop (AD0), a tilde command and a command for another
    // unit address behind its connection; its other commands it answers
    // after the one it works on, in order.
    std::vector<std::pair<std::string, int>> worksOn;
    // The other units behind its connection (a chain answering through it,
    // sim/unit/unit_chain.h): a command that names one of them is that
    // unit's; any other address word (100 included) names this unit.
    std::vector<int> sharing;
    // A connection that carries traffic nobody asked for: every this many
    // milliseconds of real time the unit sends each client a packet that
    // answers no command (status 7, command complete, its number counting
    // up from 1); 0: none. A silent unit sends it all the same.
    int unaskedEveryMs = 0;

    // A fast unit for the throughput benches: ports read per second (0: the
    // simulator's own rate), and a sender that drops the data packets (codes
    // 250, 251) the host's socket cannot take at once instead of waiting.
    double channelRate = 0;
    bool dropUnreadData = false;

    // What the console test procedures meet in a unit (console_unit.cpp).
    // TS1 answers the unit's 64-bit time-stamp counter in bytes 5 to 12 of
    // its reply, most significant first; it counts on by one per answer,
    // from this value.
    uint64_t timeStampCounter = 0;
    // Commands the unit acknowledges (command complete) without acting on
    // them, and commands it never answers: texts a command starts with,
    // compared as for refuses.
    std::vector<std::string> acknowledgesOnly;
    std::vector<std::string> neverAnswers;
    // Commands it answers late: their reply goes out only when the next
    // command comes, ahead of that one's (a reply after its wait ended).
    std::vector<std::string> answersLate;
    // A unit that stops answering: it answers its first this many commands
    // (framed or not, counted since it started) and none after them, as a
    // silent unit; -1: all of them.
    int answersCommands = -1;
    // A unit that stops answering at a given command: from the first command
    // that starts with this text (compared as for refuses) on, it answers
    // none, as a silent unit; empty: never.
    std::string stopsAnsweringAt;
};

// What a unit keeps between commands. Only the simulator thread changes it.
struct UnitState {
    int busyLeft = 0;                 // readiness probes still to answer "busy"
    std::array<int, 9> defined{};     // ports per scanner position as the last accepted SD1 left them
    std::array<std::string, 6> scanDefinitions;  // last accepted SD1 to SD5 text
    bool scanning = false;            // an AD command runs; AD0 stops it
    int stops = 0;                    // AD0 commands received
    std::array<int, 9> valve{};       // valve per scanner position: 0 CALPOS, otherwise RUNPOS
    int valveMoves = 0;               // CV1 commands taken
    PcuState pcu;                     // the calibration unit's parameters and settings
    CoefficientState coefficients;    // the scanners' coefficient memory (coefficients.h)
    PressureState pressure;           // the calibration pressure model (cal_pressure.h)
    AccuracyState accuracy;           // the accuracy test's output, readings and sums (accuracy.h)
    // The scan sets, buffer and clock of the unit (built by addUnit, or on
    // first use by BuiltInReply); a copy of the state shares it.
    std::shared_ptr<UnitFirmware> firmware;
    // The running AD2 stream: its packets, how many have left, and when it began.
    std::vector<TimedPacket> stream;
    size_t streamSent = 0;
    double streamStart = -1;  // seconds of the simulator's clock; -1: not yet begun
    // An endless stream (a scan set of 0 frames): its AD2 and the frame its
    // next block begins at.
    std::string streamCommand;
    double streamPace = 0;  // its frames a second as its scan definition set them (0: not known)
    int64_t streamNextFrame = -1;  // -1: the stream ends with its packets
    // Streams begun since start-up (AD2s, startStream): a new number is a
    // new acquisition, however its packets continue.
    uint64_t streamsBegun = 0;
    // Packets the unit's streams have sent: data frames (code 250) and the
    // other data packets (code 251).
    uint64_t framesSent = 0;
    uint64_t otherSent = 0;
    // Commands counted for UnitConfig::refusesNth, by the text they start with.
    std::map<std::string, int> refusalCounts;
    // TS1 answers given (the counter has moved on by as many).
    uint64_t timeStampsAnswered = 0;
};

// Something a unit does on the wire instead of its normal reply.
struct Action {
    // Drop: every client of the unit is closed and connects are refused for
    // ms milliseconds of real time (a unit that resets).
    // SendOrDrop: the data packets (codes 250, 251) that the host's socket
    // cannot take at once are dropped whole, as a unit's full send buffer
    // drops them; every other packet goes, after what is still held (the
    // unit never waits for its host).
    enum Kind { Send, Close, Pause, Drop, SendOrDrop } kind = Send;
    Bytes bytes;   // Send, SendOrDrop
    int ms = 0;    // Pause (keep it short: the simulator thread sleeps), Drop
    static Action send(Bytes b) { return {Send, std::move(b), 0}; }
    static Action sendOrDrop(Bytes b) { return {SendOrDrop, std::move(b), 0}; }
    static Action send(const std::string& s) { return {Send, Bytes(s.begin(), s.end()), 0}; }
    static Action close() { return {Close, {}, 0}; }
    static Action pause(int ms) { return {Pause, {}, ms}; }
    static Action drop(int ms) { return {Drop, {}, ms}; }
};

// One acquisition a unit streamed (an AD2, an endless one's blocks all in
// it, or a stream startStream began) as its sender kept to its schedule.
// Times are seconds of the pacing clock (UnitSimulator::setClock).
struct SentStream {
    std::string command;  // the command the unit answered with it; empty for startStream's
    // The frames a second its scan definition set (0: not known, a
    // startStream's).
    double pace = 0;
    // When each data frame (code 250) left, in order, as an interval: the
    // clock read just before the batch it went in was handed to the socket
    // (frameSendBegun) and just after (frameSent); a sender held up between
    // the two widens it (a dropping unit's dropped ones included). Each
    // frame's time in the stream's schedule beside them (frameDue). Only the
    // first ones when the simulator keeps no more
    // (UnitSimulator::kFramesKept); frames counts them all.
    std::vector<double> frameSendBegun;
    std::vector<double> frameSent;
    std::vector<double> frameDue;
    int64_t frames = 0;
    // The most a data frame's send began after its time in the stream's
    // schedule (a thread woken late sends what is due at once), and that
    // frame (from 1); 0 and 0 when none was late. A delay the schedule
    // itself holds (a unit's stall, a slow delivery: FrameReadings) is not
    // lateness.
    double mostBehind = 0;
    int64_t mostBehindFrame = 0;
    bool running = false;  // not ended yet
};

using Responder = std::function<std::optional<Bytes>(const std::string& cmd)>;
// Answers a discovery query with raw datagram texts; nullopt: the normal replies.
using DiscoveryResponder = std::function<std::optional<std::vector<std::string>>(const std::string& query)>;

class UnitSimulator {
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

    // The built-in answer of a unit to a framed command or an unframed text;
    // nullopt when it has none. Later commands are taught here.
    static std::optional<Bytes> BuiltInReply(const UnitConfig& unit, UnitState& state, const std::string& cmd,
                                             bool framed);
    // The status byte a unit puts in its reply to (or refusal of) a command:
    // the units' table (common/unit_commands.h).
    static uint8_t CommandCode(const std::string& cmd);
    // The refusal of a command the unit is configured to refuse; nullopt otherwise.
    static std::optional<Bytes> ConfiguredRefusal(const UnitConfig& unit, const std::string& cmd);
    // Whether a command's text starts with text, both compared with their
    // blanks squeezed to one ("SD1  111 -2" starts with "SD1 111"); an
    // empty text starts nothing.
    static bool CommandStartsWith(const std::string& cmd, const std::string& text);
    // The table packet (type 32 or 33) of rows, with the command's status byte.
    static Bytes MakeTablePacket(uint8_t code, uint8_t type, const std::vector<std::vector<double>>& rows);

private:
    struct Client;
    struct Unit;
    void run();
    void wake();
    void handleDiscovery();
    void sendStreams();
    // Keeps the frames of a batch of the unit's stream (numbered `stream`,
    // begun by `command`) that left at `sent` (sentStreams); lines for
    // streams that ended go to `lines`. With mu_ held.
    struct BatchFrames {
        int64_t count = 0;
        std::vector<double> due;  // each frame's time in the schedule
    };
    // `begun` and `sent`: the clock read just before and just after the
    // batch was handed to the socket.
    void noteSent(Unit& u, uint64_t stream, const std::string& command, double pace, const BatchFrames& batch,
                  double begun, double sent, std::vector<std::string>& lines);
    // Ends the record of the unit's stream once it no longer runs; with mu_ held.
    void noteEnded(Unit& u, std::vector<std::string>& lines);
    void endRecord(Unit& u, std::vector<std::string>& lines);
    void writeLog(const std::vector<std::string>& lines);
    double seconds() const;  // the pacing clock now; call with mu_ held
    void acceptClient(Unit& u);
    void readClient(Unit& u, Client& c);
    void processBuffer(Unit& u, Client& c, bool quiet);
    void answer(Unit& u, Client& c, const std::string& cmd, bool framed);
    std::optional<Bytes> refusalOf(Unit& u, const std::string& cmd);
    std::vector<Action> slowly(Unit& u, const std::string& cmd, Bytes reply);
    // Sends the replies of the units whose work is done, then answers what
    // waited for it.
    void finishWork();
    // Sends the packets nobody asked for that are due (UnitConfig::unaskedEveryMs).
    void sendUnasked();
    void doActions(Unit& u, Client& c, const std::vector<Action>& actions);
    void sendOrDrop(Client& c, const Bytes& bytes);
    void logCommand(Unit& u, const std::string& text, const Client* c = nullptr);
    void dropUnit(Unit& u, int ms);
    void closeClient(Client& c);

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

    mutable std::mutex mu_;  // guards what tests touch: logs, responders, scripts, pending ops
    // Whether the simulator thread is in a responder (under mu_), so that
    // one taken off is waited for.
    bool inResponder_ = false;
    std::condition_variable responded_;
    void awaitResponders(std::unique_lock<std::mutex>& l);
    void responderReturned();
    friend class ResponderSeat;
    std::vector<ResponderSeat*> seats_;  // under mu_
    std::string error_;
    Responder responder_;
    DiscoveryResponder discoveryResponder_;
    Seconds clock_;
    LogLine log_;  // under mu_
    // The units' clocks (built-in firmware) read the test's clock through this.
    std::unique_ptr<UnitTimeSource> unitTime_;
    struct PendingOp {
        int unit;
        std::vector<Action> actions;
    };
    std::deque<PendingOp> pending_;

    // What doneOnTestClock() looks at: the sockets the thread sleeps on,
    // whether it sleeps at all, and a count of its wake-ups with work.
    void parking(const std::vector<pollfd>& fds, bool waitsOnRealTime);
    void woke(bool withWork);
    mutable std::mutex parkMu_;
    std::vector<int> parkedFds_;
    bool parked_ = false;
    uint64_t wakes_ = 0;
};

// Kept by an object that answers for a unit through a responder calling
// back into it (the firmware model, a chain of units, a loader), as its last
// member: when the seat goes, the responder comes off the unit and a call of
// it still running on the simulator thread is waited for, so that the object
// may go while the simulator runs. A simulator that goes first empties it.
class ResponderSeat {
public:
    ResponderSeat() = default;
    ~ResponderSeat() { leave(); }
    ResponderSeat(const ResponderSeat&) = delete;
    ResponderSeat& operator=(const ResponderSeat&) = delete;
    void take(UnitSimulator& sim, int unit, Responder r);
    void leave();
    // Where the responder is installed (nullptr: nowhere); read from the
    // responder itself, on the simulator thread.
    UnitSimulator* sim() const { return sim_; }
    int unit() const { return unit_; }

private:
    friend class UnitSimulator;
    UnitSimulator* sim_ = nullptr;
    int unit_ = 0;
};

}  // namespace sim
