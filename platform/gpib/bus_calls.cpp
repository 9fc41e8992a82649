// The calls that move data and use the bus: ibwrt, ibrd, ibcmd, the serial
// poll and the waits (ibrsp, ibwait), the clears and the board's line calls
// (ibclr, ibtrg, ibloc, ibsic, ibsre, ibrsc), and the listener search
// (ibln, FindLstn, SendIFC).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpib/controller.h"
#include "platform/gpib/descriptors.h"
#include "platform/gpib/fields.h"
#include "platform/gpib/gpib.h"
#include "platform/gpib/status.h"
#include "platform/system/clock.h"

namespace gpib {

using namespace detail;

int ibwrt(int ud, const void* buf, long count) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (d->board) return fail(ECAP);
    if (count < 0 || (count > 0 && !buf)) return fail(EARG);
    // openBoard leaves a system error number in the count when the line fails; passing
    // ThreadIbcntl() on keeps it for the caller.
    if (int e = openBoard(d->bi)) return fail(e, ERR, ThreadIbcntl());
    Board& b = boards[d->bi];
    // An empty write succeeds without sending anything, but only after the descriptor and the
    // controller have been checked.
    if (count == 0) return done(CMPL, 0);
    // Data bytes that the controller would take as line ends or commands go
    // with an escape in front.
    const auto* p = static_cast<const unsigned char*>(buf);
    std::string data;
    // The 16 spare bytes leave room for a few escapes; with more of them the string simply grows.
    data.reserve(static_cast<size_t>(count) + 16);
    for (long i = 0; i < count; ++i) {
        unsigned char c = p[i];
        // The bytes A, + and line feed become A, 27, +, 27, line feed. The bare "\n" added when
        // sending is then the one the controller takes as the end of the data.
        if (c == '\r' || c == '\n' || c == 27 || c == '+') data += static_cast<char>(27);
        data += static_cast<char>(c);
    }
    // A device write addresses it anew; bytes it still had for us are gone.
    if (b.pendPad == d->pad && b.pendSad == d->sad) {
        b.pending.clear();
        b.pendingEnd = false;
        b.pendPad = -1;
    }
    std::string reply;
    // setup must run for this same exchange, because it puts in front only the settings that
    // differ from what the controller already has.
    int e = exchange(b, setup(b, d->pad, d->sad, d->eot, 0) + data + "\n", tmoMs(d->tmo), reply);
    // The exchange does not tell how many bytes got through, so a time-out reports none.
    if (e == EABO) return timeoutFail(0);
    if (e) return fail(e, ERR, ThreadIbcntl());
    // The count is the caller's, without the escapes.
    return done(CMPL, count);
}

namespace {

// Reads from the device into acc until END (or the EOS character, when the
// EOS word asks for it) or its time-out, in pieces of at most the
// controller's longest read time-out. 0, or kLineErr when the line failed.
int readDevice(Board& b, const Desc& d, std::string& acc, bool& end, bool& timedOut) {
    // The low byte of the EOS word is the character itself; the REOS flag says whether a read ends
    // on it.
    bool reos = (d.eos & REOS) != 0;
    int eosChar = d.eos & 0xFF;
    int total = tmoMs(d.tmo);  // 0: no limit
    auto deadline = after(total);
    while (!end && !timedOut) {
        int chunk = kMaxControllerTmoMs;
        if (total > 0) {
            // The time left is worked out again for each piece, so the pieces together keep to the
            // device's time-out and not each one separately.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 && !acc.empty()) {
                timedOut = true;
                break;
            }
            // At least 1 ms is asked for, because setup sends no read time-out for 0 and the
            // controller would keep the previous one.
            chunk = static_cast<int>(std::clamp<long long>(left, 1, kMaxControllerTmoMs));
        }
        // The EOI setting is passed as -1, since it concerns writes and must stay as it is.
        std::string cmd = setup(b, d.pad, d.sad, -1, chunk) +
                          (reos ? "++read " + std::to_string(eosChar) + "\n" : std::string("++read eoi\n"));
        std::string got;
        int e = exchange(b, cmd, chunk, got);
        if (e == kLineErr) return e;
        // greet has the controller add kEotChar after a byte that came with END, so the mark is
        // taken off again. This holds only for a complete reply: after a time-out the last byte
        // received may be anywhere in the data.
        if (!got.empty() && static_cast<unsigned char>(got.back()) == kEotChar && e == 0) {
            got.pop_back();
            end = true;
        } else if (reos && !got.empty() && static_cast<unsigned char>(got.back()) == eosChar && e == 0) {
            // Unlike the END mark, the EOS character is part of the data and stays in the buffer.
            end = true;
        }
        // Bytes that came before a time-out are added too, because exchange hands back what it has
        // even when it returns EABO.
        acc += got;
        if (e == EABO) timedOut = true;
        // An END that arrives together with the deadline still counts as a full read. A piece that
        // brought no END, with time left, leads to another round.
        if (total > 0 && std::chrono::steady_clock::now() >= deadline) timedOut = !end;
    }
    return 0;
}

// Copies what fits of acc into out; the rest is kept for the next read of
// the device, with the END that came after it. The bytes copied; kept tells
// whether a rest was kept.
long handOut(Board& b, const Desc& d, const std::string& acc, bool end, char* out, long count, bool& kept) {
    // With 10 bytes in acc and a count of 4, four are copied and six are kept. A count of 0 copies
    // nothing and keeps all there is.
    long n = std::min<long>(count, static_cast<long>(acc.size()));
    if (n > 0) std::memcpy(out, acc.data(), static_cast<size_t>(n));
    kept = static_cast<long>(acc.size()) > n;
    if (kept) {
        b.pending = acc.substr(static_cast<size_t>(n));
        b.pendingEnd = end;
        b.pendPad = d.pad;
        b.pendSad = d.sad;
    }
    return n;
}

}  // namespace

int ibrd(int ud, void* buf, long count) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (d->board) return fail(ECAP);
    if (count < 0 || (count > 0 && !buf)) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, ThreadIbcntl());
    Board& b = boards[d->bi];
    auto* out = static_cast<char*>(buf);

    std::string acc;
    bool end = false;
    bool kept = false;
    // A rest kept from this device's last read is served before the bus is touched; asking the
    // device again would lose or reorder data.
    if (b.pendPad == d->pad && b.pendSad == d->sad && (!b.pending.empty() || b.pendingEnd)) {
        // The swap empties the kept rest, so handOut can store what again does not fit.
        acc.swap(b.pending);
        end = b.pendingEnd;
        b.pendingEnd = false;
        b.pendPad = -1;
    } else {
        bool timedOut = false;
        if (int e = readDevice(b, *d, acc, end, timedOut)) return fail(e, ERR, ThreadIbcntl());
        // What arrived before the time-out is still delivered and counted, and any surplus is kept
        // without END.
        if (timedOut && !end) return timeoutFail(handOut(b, *d, acc, false, out, count, kept));
    }
    long n = handOut(b, *d, acc, end, out, count, kept);
    // END belongs to the last byte, so it is reported only once nothing is left. A 10-byte reply
    // read 4 bytes at a time gives 4, 4 and 2, with END on the third read.
    if (kept) end = false;
    return done(CMPL | (end ? END : 0), n);
}

// Raw command bytes are refused with ECAP; a bad descriptor is still reported as EDVR first.
int ibcmd(int ud, const void* /*buf*/, long /*count*/) {
    std::lock_guard<std::mutex> lk(busLock);
    if (!lookup(ud)) return fail(EDVR, ERR);
    return fail(ECAP);
}

// ---- Polls, waits, clears ------------------------------------------------------------

int ibrsp(int ud, char* spr) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (d->board || !spr) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, ThreadIbcntl());
    Board& b = boards[d->bi];
    // ibwait may already have polled the device. A serial poll withdraws the device's request, so
    // the byte it saved is handed out here, once, instead of polling again.
    if (auto it = b.stashed.find({d->pad, d->sad}); it != b.stashed.end()) {
        *spr = static_cast<char>(it->second);
        b.stashed.erase(it);
        return done(CMPL);
    }
    int stb = 0;
    int wait = tmoMs(d->tmo);
    // A time-out of 0 means no limit, which a poll cannot have; the controller's longest one is
    // used.
    int e = spoll(b, d->pad, d->sad, wait == 0 ? kMaxControllerTmoMs : wait, stb);
    if (e == EABO) return timeoutFail(0);
    if (e) return fail(e, ERR, ThreadIbcntl());
    *spr = static_cast<char>(stb);
    return done(CMPL);
}

int ibwait(int ud, int mask) {
    std::unique_lock<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    bool isBoard = d->board;
    // Copied, because the lock is given up while sleeping and the descriptor may be gone
    // afterwards.
    int bi = d->bi, pad = d->pad, sad = d->sad;
    int tmo = isBoard ? boards[bi].tmo : d->tmo;
    // 0 stands for no limit, so without TIMO in the mask the wait ends only on another event or an
    // error.
    int64_t limitUs = (mask & TIMO) ? TimeoutMicroseconds(tmo) : 0;
    uint32_t start = sys::clock().tickCount();
    for (;;) {
        // Checked again in each round, since another thread may have closed the line during the
        // sleep.
        if (int e = openBoard(bi)) return fail(e, ERR, ThreadIbcntl());
        Board& b = boards[bi];
        int sta = isBoard ? (CMPL | CIC) : CMPL;
        if (isBoard) {
            bool srq = false;
            if (int e = srqLine(b, srq)) return fail(e, ERR, ThreadIbcntl());
            if (srq) sta |= SRQI;
        } else {
            bool has = b.stashed.count({pad, sad}) != 0;
            // Polling reads the status byte away from the device, so it is done only when RQS is
            // asked for and the SRQ line shows that some device wants service.
            if (!has && (mask & RQS)) {
                bool srq = false;
                if (int e = srqLine(b, srq)) return fail(e, ERR, ThreadIbcntl());
                if (srq) {
                    int stb = 0;
                    int e = spoll(b, pad, sad, listenerProbeMsLocked(), stb);
                    // No answer to the poll is not an error here; the next round tries again.
                    if (e && e != EABO) return fail(e, ERR, ThreadIbcntl());
                    // Bit 0x40 says that this device made the request. The byte is saved for
                    // ibrsp, which could not get the request bit from the device a second time.
                    if (!e && (stb & 0x40)) {
                        b.stashed[{pad, sad}] = stb;
                        has = true;
                    }
                }
            }
            if (has) sta |= RQS;
        }
        // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32
        // ms.
        uint32_t elapsedMs = sys::clock().tickCount() - start;
        // A limit of 300000 microseconds is reached at 300 ms. The 64-bit product keeps long waits
        // from overflowing.
        if (limitUs > 0 && static_cast<int64_t>(elapsedMs) * 1000 >= limitUs) sta |= TIMO;
        // A mask of 0 returns the present status at once. TIMO is taken out of the event test and
        // checked by itself.
        if (mask == 0 || (sta & mask & ~TIMO) || (sta & TIMO)) return done(sta);
        // Let other threads use the controller while this one waits.
        lk.unlock();
        sys::clock().sleep(10);
        lk.lock();
        // The descriptor may have been closed during the sleep, so it is looked up again before
        // the next round.
        d = lookup(ud);
        if (!d) return fail(EDVR, ERR);
    }
}

namespace {
// Common path of ibclr, ibtrg and ibloc: addresses the device if needed, then sends one "++"
// command. EOI and read time-out stay as they are.
int addressedCommand(int ud, const std::string& cmd, bool clearsDevice) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (d->board) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, ThreadIbcntl());
    Board& b = boards[d->bi];
    // A clear makes the saved status byte and the unread rest out of date. Both go before the
    // command is sent, so they are dropped even if it fails.
    if (clearsDevice) {
        b.stashed.erase({d->pad, d->sad});
        if (b.pendPad == d->pad && b.pendSad == d->sad) {
            b.pending.clear();
            b.pendingEnd = false;
            b.pendPad = -1;
        }
    }
    std::string reply;
    int e = exchange(b, setup(b, d->pad, d->sad, -1, 0) + cmd, tmoMs(d->tmo), reply);
    if (e == EABO) return timeoutFail(0);
    if (e) return fail(e, ERR, ThreadIbcntl());
    return done(CMPL);
}

// Sends a command that concerns the whole bus, so it needs a board descriptor and no address. The
// wait is 0, which leaves only the grace time that exchange adds.
int boardCommand(int ud, const std::string& cmd) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!d->board) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, ThreadIbcntl());
    std::string reply;
    int e = exchange(boards[d->bi], cmd, 0, reply);
    if (e == EABO) return timeoutFail(0);
    if (e) return fail(e, ERR, ThreadIbcntl());
    return done(CMPL | CIC);
}
}  // namespace

int ibclr(int ud) { return addressedCommand(ud, "++clr\n", true); }
int ibtrg(int ud) { return addressedCommand(ud, "++trg\n", false); }
int ibloc(int ud) {
    {
        // The lock must end with this block: addressedCommand takes it again, and a std::mutex
        // locked twice by one thread deadlocks. A bad descriptor falls through and gets its EDVR
        // there.
        std::lock_guard<std::mutex> lk(busLock);
        Desc* d = lookup(ud);
        if (d && d->board) return done(CMPL | CIC);
    }
    return addressedCommand(ud, "++loc\n", false);
}
int ibsic(int ud) { return boardCommand(ud, "++ifc\n"); }

int ibsre(int ud, int v) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!d->board) return fail(EARG);
    // The controller keeps REN asserted itself; the setting is only kept.
    boards[d->bi].sre = v ? 1 : 0;
    return done(CMPL | CIC);
}

int ibrsc(int ud, int v) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!d->board) return fail(EARG);
    // A "++" controller in controller mode is always system controller.
    if (!v) return fail(ECAP);
    boards[d->bi].sc = 1;
    return done(CMPL | CIC);
}

// ---- Listeners ------------------------------------------------------------------------

int ibln(int ud, int pad, int sad, short* listen) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!listen || !validPad(pad) || !(sad == ALL_SAD || validSad(sad))) return fail(EARG);
    if (int e = openBoard(d->bi)) return fail(e, ERR, ThreadIbcntl());
    Board& b = boards[d->bi];
    bool found = false;
    std::vector<int> sads;
    // Address 0 stands for the primary address alone, followed by the 31 secondary addresses 96 to
    // 126, so up to 32 probes are made.
    if (sad == ALL_SAD) {
        sads.push_back(0);
        for (int s = 96; s <= 126; ++s) sads.push_back(s);
    } else {
        sads.push_back(sad);
    }
    for (int s : sads) {
        if (int e = probe(b, pad, s, found)) return fail(e, ERR, ThreadIbcntl());
        // One answer settles it, so the search stops at the first listener.
        if (found) break;
    }
    *listen = found ? 1 : 0;
    return done(d->board ? CMPL | CIC : CMPL);
}

void FindLstn(int boardIndex, const Addr4882_t* padList, Addr4882_t* resultList, int limit) {
    std::lock_guard<std::mutex> lk(busLock);
    if (!padList || !resultList || limit < 0) {
        fail(EARG);
        return;
    }
    if (int e = openBoard(boardIndex)) {
        fail(e, ERR, ThreadIbcntl());
        return;
    }
    Board& b = boards[boardIndex];
    ++b.refs;  // keep the controller open for the search
    int found = 0;
    // -1 means no error so far; any other value ends the search and is reported after the board is
    // released.
    int err = -1;
    for (const Addr4882_t* p = padList; *p != NOADDR; ++p) {
        int pad = GetPAD(*p);
        // The list may hold primary addresses only; an entry with a secondary one ends the search
        // with EARG.
        if (!validPad(pad) || GetSAD(*p) != 0) {
            err = EARG;
            break;
        }
        // Stores one listener, or sets ETAB when the list is full. With a limit of 1 and two
        // listeners, the first is stored and the second ends the search, with a count of 1.
        auto add = [&](int s) {
            if (found >= limit) {
                err = ETAB;
                return false;
            }
            resultList[found++] = MakeAddr(pad, s);
            return true;
        };
        bool listening = false;
        if (int e = probe(b, pad, 0, listening)) {
            err = e;
            break;
        }
        // A device that answers at its primary address is listed once, and its secondary addresses
        // are not tried.
        if (listening) {
            if (!add(0)) break;
            continue;
        }
        for (int s = 96; s <= 126 && err < 0; ++s) {
            if (int e = probe(b, pad, s, listening)) {
                err = e;
                break;
            }
            if (listening && !add(s)) break;
        }
        if (err >= 0) break;
    }
    long cnt = found;
    releaseBoardUse(boardIndex);
    if (err >= 0) {
        fail(err, ERR | CMPL | CIC, cnt);
        return;
    }
    done(CMPL | CIC, cnt);
}

void SendIFC(int boardIndex) {
    std::lock_guard<std::mutex> lk(busLock);
    if (int e = openBoard(boardIndex)) {
        fail(e, ERR, ThreadIbcntl());
        return;
    }
    Board& b = boards[boardIndex];
    // Holds the board for the one command; releaseBoardUse closes it again if nobody else uses it.
    ++b.refs;
    std::string reply;
    int e = exchange(b, "++ifc\n", 0, reply);
    releaseBoardUse(boardIndex);
    if (e) {
        fail(e, ERR, ThreadIbcntl());
        return;
    }
    done(CMPL | CIC);
}

}  // namespace gpib
