#pragma once
// The GPIB controllers behind the boards: which controller board "GPIBn" is
// (a setting) and what a device name stands for, the state kept of each
// controller, and the "++" exchanges with it. Each exchange ends with
// "++ver": the controller answers commands in order, so its version line
// marks the end of whatever the commands before it produced (a read that
// ended by the controller's own time-out produces nothing else to wait
// for). END on reads is the controller's eot character, appended when the
// talker ended with EOI. Internal to platform/gpib.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/gpib/gpib.h"

// Hidden, as file-local state would be: a program and a library that both
// link this static library each keep their own descriptors and controllers.
namespace gpib {
namespace [[gnu::visibility("hidden")]] detail {

constexpr int kBoards = 100;
constexpr int kEotChar = 4;  // marks END in data coming back from the controller
constexpr int kMaxControllerTmoMs = 3000;

using SteadyTime = std::chrono::steady_clock::time_point;
inline SteadyTime after(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

// Guards the settings, the boards and the descriptors; held across
// controller exchanges.
extern std::mutex busLock;

struct Board {
    int index = 0;
    int refs = 0;  // open descriptors (board and devices) using the controller
    int fd = -1;
    bool tty = false;      // fd is a serial line (else a TCP socket)
    std::string sentinel;  // the controller's "++ver" line
    bool desync = false;   // an exchange was abandoned before its end mark
    // Controller state as last set, to spare repeated commands.
    int curPad = -1, curSad = -1, curEoi = -1, curTmoMs = -1;
    // Bytes read past a caller's count, kept for the next read of that address.
    int pendPad = -1, pendSad = -1;
    std::string pending;
    bool pendingEnd = false;
    // Status bytes with RQS met by a listener test or a wait, kept for ibrsp.
    std::map<std::pair<int, int>, int> stashed;
    // Board configuration.
    int pad = 0, sad = 0, tmo = T10s, eot = 1, eos = 0, sc = 1, sre = 0, timing = 1;
};
extern Board boards[kBoards];

// With busLock held: the setting for a device name (upper case), "" when
// there is none; the listener test's wait; closing every controller and
// forgetting the settings made through the calls.
std::string deviceSettingLocked(const std::string& name);
int listenerProbeMsLocked();
void resetControllersLocked();

// Opens the controller of board bi if it is not open. Returns 0 or an error code.
int openBoard(int bi);
// A descriptor (or a search) no longer uses the controller of board bi; the
// last one closes it.
void releaseBoardUse(int bi);

// The commands that put the controller on pad/sad with the given EOI and read
// time-out (ms; 0 leaves it).
std::string setup(Board& b, int pad, int sad, int eoi, int tmoMs);
// Sends cmds followed by the end mark and returns what came back before it.
// waitMs: the longest the controller may take (its own time-outs included).
// Returns 0, EABO when the end mark did not come, kLineErr when the line failed.
int exchange(Board& b, const std::string& cmds, int waitMs, std::string& reply);
// Serial poll of pad/sad with the controller waiting waitMs. Returns 0 with
// the byte, EABO when nothing answered, or the line's failure code.
int spoll(Board& b, int pad, int sad, int waitMs, int& stb);
// Listener test of one address. The poll's byte is not kept: a later ibrsp
// polls the device afresh, so it never reads a status from before the
// check.
int probe(Board& b, int pad, int sad, bool& listening);
// Whether the SRQ line is asserted.
int srqLine(Board& b, bool& asserted);

}  // namespace detail
}  // namespace gpib
