// The calls that open, release and configure descriptors: ibfind, ibdev,
// ibonl, ibconfig and ibask with their short forms, and ResetForTests.
#include <algorithm>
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

namespace gpib {

using namespace detail;

namespace {

// Opens the controller of board bi for a new device descriptor d (its
// addresses and settings already filled in); the descriptor, or -1.
int openDeviceDesc(int bi, Desc d) {
    // The controller is opened before anything is counted or stored, so a failure leaves neither a
    // reference nor a used slot behind. It also returns before bi indexes boards.
    int e = openBoard(bi);
    if (e) {
        // Hands on the thread's current count instead of a fresh one, so whatever the failed open
        // left there stays readable.
        fail(e, ERR, ThreadIbcntl());
        return -1;
    }
    // One reference per descriptor; ibonl(ud, 0) gives it back through releaseBoardUse, and the
    // last one closes the controller.
    ++boards[bi].refs;
    d.used = true;
    d.bi = bi;
    int ud = newDesc(d);
    done(CMPL);
    return ud;
}

}  // namespace

// Tries the name as a board first, then as a configured device, then as a built-in DEVn form.
// Blanks around the name and its case do not matter, and a null name counts as empty.
int ibfind(const char* name) {
    std::lock_guard<std::mutex> lk(busLock);
    std::string n = upper(trim(name ? name : ""));
    // Takes "GPIB0" to "GPIB99": at most two digits, so atoi cannot overflow. "GPIB100" has seven
    // characters and goes on as a device name.
    if (n.size() > 4 && n.rfind("GPIB", 0) == 0 && allDigits(n.substr(4)) && n.size() <= 6) {
        int bi = std::atoi(n.c_str() + 4);
        int e = openBoard(bi);
        if (e) {
            fail(e, ERR, ThreadIbcntl());
            return -1;
        }
        Board& b = boards[bi];
        ++b.refs;
        Desc d;
        d.used = true;
        d.board = true;
        d.bi = bi;
        int ud = newDesc(d);
        done(CMPL | CIC);
        return ud;
    }
    // A device name: the setting, else "DEVn" is primary address n on GPIB0.
    std::string where = deviceSettingLocked(n);
    // A configured name wins over this fallback. "DEV5" becomes "GPIB0:5", while "DEV31" becomes
    // "GPIB0:31", which parseDeviceSpec refuses because 30 is the highest primary address.
    if (where.empty() && n.size() > 3 && n.rfind("DEV", 0) == 0 && allDigits(n.substr(3)) && n.size() <= 5)
        where = "GPIB0:" + n.substr(3);
    int bi, pad, sad;
    if (where.empty() || !parseDeviceSpec(where, bi, pad, sad)) {
        fail(EDVR, ERR);
        return -1;
    }
    Desc d;
    // The second copy is what ibonl(ud, 1) later restores; time-out, EOT and EOS keep the defaults
    // of Desc.
    d.pad = d.dPad = pad;
    d.sad = d.dSad = sad;
    return openDeviceDesc(bi, d);
}

// Checks all device settings before touching the controller, and leaves boardIndex to openBoard.
// Each setting is stored both as current value and as the one ibonl(ud, 1) restores.
int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
    std::lock_guard<std::mutex> lk(busLock);
    if (!validPad(pad) || !validSad(sad) || tmo < 0 || tmo > 17 || eos < 0 || eos > 0xFFFF) {
        fail(EARG, ERR);
        return -1;
    }
    Desc d;
    d.pad = d.dPad = pad;
    d.sad = d.dSad = sad;
    d.tmo = d.dTmo = tmo;
    d.eot = d.dEot = eot ? 1 : 0;
    d.eos = d.dEos = eos;
    return openDeviceDesc(boardIndex, d);
}

// Zero closes the descriptor, anything else restores its initial settings. A closed number can be
// handed out again by newDesc, so callers must not go on using it.
int ibonl(int ud, int v) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    int base = d->board ? CMPL | CIC : CMPL;
    if (v == 0) {
        // The board index is saved first because clearing the slot resets it, and the release
        // needs it.
        int bi = d->bi;
        *d = Desc{};
        releaseBoardUse(bi);
        return done(base);
    }
    if (d->board) {
        Board& b = boards[d->bi];
        // These values belong to the board, so the reset shows through every open descriptor of
        // that board.
        b.pad = 0, b.sad = 0, b.tmo = T10s, b.eot = 1, b.eos = 0, b.sc = 1, b.sre = 0, b.timing = 1;
    } else {
        d->pad = d->dPad, d->sad = d->dSad, d->tmo = d->dTmo, d->eot = d->dEot, d->eos = d->dEos;
    }
    return done(base);
}

// Changes one setting and reports the old one through iberr, without ERR in the status. Values are
// checked before they are stored, so a refused call leaves the setting as it was.
int ibconfig(int ud, int option, int value) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    int base = d->board ? CMPL | CIC : CMPL;
    // The pointers let one switch serve both kinds: a device has its own copy, while board
    // descriptors share the fields in boards.
    int* pad = d->board ? &boards[d->bi].pad : &d->pad;
    int* sad = d->board ? &boards[d->bi].sad : &d->sad;
    int* tmo = d->board ? &boards[d->bi].tmo : &d->tmo;
    int* eot = d->board ? &boards[d->bi].eot : &d->eot;
    int* eos = d->board ? &boards[d->bi].eos : &d->eos;
    int prev = 0;
    switch (option) {
        case IbcPAD:
            if (!validPad(value)) return fail(EARG);
            prev = *pad, *pad = value;
            break;
        case IbcSAD:
            if (!validSad(value)) return fail(EARG);
            prev = *sad, *sad = value;
            break;
        case IbcTMO:
            if (value < 0 || value > 17) return fail(EARG);
            prev = *tmo, *tmo = value;
            break;
        case IbcEOT:
            prev = *eot, *eot = value ? 1 : 0;
            break;
        case IbcEOSrd:
            // The flags and the character share one word, so each EOS option changes only its own
            // bits.
            prev = (*eos & REOS) != 0, *eos = value ? (*eos | REOS) : (*eos & ~REOS);
            break;
        case IbcEOSwrt:
            prev = (*eos & XEOS) != 0, *eos = value ? (*eos | XEOS) : (*eos & ~XEOS);
            break;
        case IbcEOScmp:
            prev = (*eos & BIN) != 0, *eos = value ? (*eos | BIN) : (*eos & ~BIN);
            break;
        case IbcEOSchar:
            if (value < 0 || value > 255) return fail(EARG);
            // With REOS | 10 stored and 13 given, iberr gets 10 and the word becomes REOS | 13.
            prev = *eos & 0xFF, *eos = (*eos & ~0xFF) | value;
            break;
        case IbcSC:
        case IbcSRE:
        case IbcTIMING: {
            if (!d->board) return fail(ECAP);
            Board& b = boards[d->bi];
            int* f = option == IbcSC ? &b.sc : option == IbcSRE ? &b.sre : &b.timing;
            // System control can be confirmed but not given up, as in ibrsc.
            if (option == IbcSC && !value) return fail(ECAP);
            if (option == IbcTIMING && (value < 1 || value > 3)) return fail(EARG);
            prev = *f, *f = value;
            break;
        }
        default:
            return fail(ECAP);
    }
    // The previous value of the option comes back in iberr.
    setError(prev);
    return done(base);
}

// Reads the stored settings without asking the controller; *value is written only when the option
// is accepted.
int ibask(int ud, int option, int* value) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (!value) return fail(EARG);
    int base = d->board ? CMPL | CIC : CMPL;
    const Board& b = boards[d->bi];
    int pad = d->board ? b.pad : d->pad, sad = d->board ? b.sad : d->sad;
    int tmo = d->board ? b.tmo : d->tmo, eot = d->board ? b.eot : d->eot;
    int eos = d->board ? b.eos : d->eos;
    switch (option) {
        case IbaPAD: *value = pad; break;
        case IbaSAD: *value = sad; break;
        case IbaTMO: *value = tmo; break;
        case IbaEOT: *value = eot; break;
        case IbaEOSrd: *value = (eos & REOS) ? 1 : 0; break;
        case IbaEOSwrt: *value = (eos & XEOS) ? 1 : 0; break;
        case IbaEOScmp: *value = (eos & BIN) ? 1 : 0; break;
        case IbaEOSchar: *value = eos & 0xFF; break;
        case IbaSC:
        case IbaSRE:
        case IbaTIMING:
            if (!d->board) return fail(ECAP);
            *value = option == IbaSC ? b.sc : option == IbaSRE ? b.sre : b.timing;
            break;
        default:
            return fail(ECAP);
    }
    return done(base);
}

// These take no lock themselves: ibconfig locks busLock, and a std::mutex must not be locked twice
// by one thread.
int ibpad(int ud, int v) { return ibconfig(ud, IbcPAD, v); }
int ibsad(int ud, int v) { return ibconfig(ud, IbcSAD, v); }
int ibtmo(int ud, int v) { return ibconfig(ud, IbcTMO, v); }
int ibeot(int ud, int v) { return ibconfig(ud, IbcEOT, v); }

int ibeos(int ud, int v) {
    std::lock_guard<std::mutex> lk(busLock);
    Desc* d = lookup(ud);
    if (!d) return fail(EDVR, ERR);
    if (v < 0 || v > 0xFFFF) return fail(EARG);
    int& eos = d->board ? boards[d->bi].eos : d->eos;
    // eos is a reference to the stored word, so the old value must be reported before the next
    // line overwrites it.
    setError(eos);
    // Keeps the character and the three flags and drops other bits, which the range check above
    // still lets through.
    eos = v & (0xFF | REOS | XEOS | BIN);
    return done(d->board ? CMPL | CIC : CMPL);
}

// Clears both sides under one lock, so no call sees descriptors without their controllers. Earlier
// descriptor numbers then fail in lookup, and numbering starts again at 0.
void ResetForTests() {
    std::lock_guard<std::mutex> lk(busLock);
    resetControllersLocked();
    descs.clear();
}

}  // namespace gpib
