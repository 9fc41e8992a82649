/*
 * Keeps the three status values in thread-local variables, so calls on different threads never
 * overwrite each other; fail and timeoutFail both end in done.
 */
#include "platform/gpib/status.h"

namespace gpib {

namespace {
thread_local int tIbsta = 0;
thread_local int tIberr = 0;
thread_local long tIbcntl = 0;
}  // namespace

int ThreadIbsta() { return tIbsta; }
int ThreadIberr() { return tIberr; }
int ThreadIbcnt() { return static_cast<int>(tIbcntl); }
long ThreadIbcntl() { return tIbcntl; }

namespace detail {

// tIberr is left alone, so after a success it still holds an earlier value.
int done(int sta, long cnt) {
    tIbsta = sta & 0xFFFF;
    tIbcntl = cnt;
    return tIbsta;
}

int fail(int err, int sta, long cnt) {
    tIberr = err == kLineErr ? EDVR : err;
    return done(sta | ERR, cnt);
}

int timeoutFail(long cnt) { return fail(EABO, ERR | TIMO | CMPL, cnt); }

void setCount(long cnt) { tIbcntl = cnt; }
void setError(int err) { tIberr = err; }

}  // namespace detail

}  // namespace gpib
