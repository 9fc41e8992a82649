#pragma once
// The descriptors the calls hand out: a board ("GPIB0") or a device at a
// primary and secondary address on a board, each with its own time-out, EOT
// and EOS settings (and the values ibonl(ud, 1) puts back), and the checks
// of addresses and device settings. Internal to platform/gpib; used with
// busLock held.
#include <string>
#include <vector>

#include "platform/gpib/gpib.h"

// Hidden, as file-local state would be: a program and a library that both
// link this static library each keep their own descriptors and controllers.
namespace gpib {
namespace [[gnu::visibility("hidden")]] detail {

struct Desc {
    bool used = false;
    bool board = false;
    int bi = 0;
    int pad = 0, sad = 0, tmo = T10s, eot = 1, eos = 0;
    int dPad = 0, dSad = 0, dTmo = T10s, dEot = 1, dEos = 0;  // values of ibonl(ud, 1)
};
extern std::vector<Desc> descs;

// A free slot for d; its descriptor.
int newDesc(const Desc& d);
// The descriptor ud, nullptr when it is not open.
Desc* lookup(int ud);

bool validPad(int pad);
bool validSad(int sad);
// Parses "GPIBb:pad[:sad]" (also "b:pad").
bool parseDeviceSpec(const std::string& where, int& bi, int& pad, int& sad);
// The controller's read time-out in ms for a time-out code (0: none).
int tmoMs(int tmo);

}  // namespace detail
}  // namespace gpib
