#pragma once
// A simulated unit's settings (UnitConfig): what it is, what it reads
// (FrameReadings), the models behind it, and the faults it shows. Below the
// simulator and the models that read them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/unit/accuracy.h"
#include "sim/unit/cal_pressure.h"
#include "sim/unit/frame_readings.h"
#include "sim/unit/packets.h"
#include "sim/unit/pcu.h"

namespace sim {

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

// What the unit's discovery reply says, with its address field ip and
// whether it is in use.
inline DiscoveryFields DiscoveryFieldsOf(const UnitConfig& unit, const std::string& ip, bool inUse) {
    DiscoveryFields f;
    f.ip = ip;
    f.mac = unit.mac;
    f.serial = unit.serial;
    f.family = unit.family;
    f.firmware = unit.firmware;
    f.inUse = inUse;
    f.model = unit.model;
    f.subnet = unit.subnet;
    return f;
}

}  // namespace sim
