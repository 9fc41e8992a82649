#pragma once
// The per-thread status of the GPIB calls: the status word, the error code
// and the byte count of the calling thread's last call (ThreadIbsta,
// ThreadIberr, ThreadIbcnt in gpib.h), and how a call sets them as it ends.
// Internal to platform/gpib.
#include "platform/gpib/gpib.h"

// Hidden, as file-local state would be: a program and a library that both
// link this static library each keep their own descriptors and controllers.
namespace gpib {
namespace [[gnu::visibility("hidden")]] detail {

// Internal result of a controller step whose line failed (EDVR is 0, the
// same as success, so the steps report it under this number).
constexpr int kLineErr = 1000;

// Ends a call: its status word and count; returns the status word.
int done(int sta, long cnt = 0);
// Ends a call that failed with err (kLineErr is reported as EDVR).
int fail(int err, int sta = ERR | CMPL, long cnt = 0);
// Ends a call whose time limit passed, with the bytes it moved.
int timeoutFail(long cnt);
// A line step that failed leaves the system error number in the count word,
// for the call's failure to report.
void setCount(long cnt);
// ibconfig and ibeos give back the option's previous value in the error word.
void setError(int err);

}  // namespace detail
}  // namespace gpib
