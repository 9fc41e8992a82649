#pragma once
// The GPIB call set of the system: board and device descriptors, reads,
// writes, serial polls, waits, clears, configuration, listener search and the
// per-thread status words, in the classic IEEE-488 driver shape.
//
// Underneath, every board is a GPIB controller that speaks the common "++"
// protocol, reached by TCP ("tcp:host:port") or a serial line
// ("serial:/dev/path[,9600,n,8,1]"). Board "GPIBn" maps to its
// controller by setting (see README.md beside this file); a board without a
// controller setting does not exist.
//
// All calls return the status word of the call (also left in ThreadIbsta());
// bit ERR (0x8000) marks a failure whose code is in ThreadIberr(). The byte
// count of the call is in ThreadIbcnt()/ThreadIbcntl(). Status, error and
// count are kept per thread.
#include <cstdint>
#include <string>

namespace gpib {

// ---- Time-out codes and their times ---------------------------------------
enum CONST_GPIBTMO : int32_t {
    TNONE = 0, T10us = 1, T30us = 2, T100us = 3, T300us = 4, T1ms = 5, T3ms = 6,
    T10ms = 7, T30ms = 8, T100ms = 9, T300ms = 10, T1s = 11, T3s = 12, T10s = 13,
    T30s = 14, T100s = 15, T300s = 16, T1000s = 17
};
// Microseconds of a time-out code: 0 for TNONE and for codes outside 0..17.
int64_t TimeoutMicroseconds(int code);

// ---- Status word -----------------------------------------------------------
enum CONST_GPIBStatusBits : int32_t {
    EERR = -32768,  // 0x8000 as a 16-bit word
    TIMO = 0x4000,
    EEND = 0x2000,
    SRQI = 0x1000,
    RQS = 0x800,
    CMPL = 0x100,
    LOK = 0x80,
    RREM = 0x40,
    CIC = 0x20,
    AATN = 0x10,
    TACS = 8,
    LACS = 4,
    DTAS = 2,
    DCAS = 1
};
// The classic short names of the four bits whose type-library names differ.
constexpr int ERR = 0x8000;
constexpr int END = 0x2000;
constexpr int REM = 0x40;
constexpr int ATN = 0x10;

// ---- Error codes (ThreadIberr) ---------------------------------------------
constexpr int EDVR = 0, ECIC = 1, ENOL = 2, EADR = 3, EARG = 4, ESAC = 5, EABO = 6,
              ENEB = 7, EDMA = 8, EOIP = 10, ECAP = 11, EFSO = 12, EBUS = 14,
              ESTB = 15, ESRQ = 16, ETAB = 20, ELCK = 21, EARM = 22, EHDL = 23,
              EWIP = 26, ERST = 27, EPWR = 28;

// The GPIB error numbers that the libraries raise (32-bit, HRESULT-like).
enum CONST_GPIBErrors : uint32_t {
    GPIBERR_INVALIDGPIBBOARDNAME = 0x80040200u,
    GPIBERR_INVALIDGPIBBOARDDESCRIPTOR = 0x80040201u,
    GPIBERR_INVALIDPRIMARYADDRESS = 0x80040202u,
    GPIBERR_INVALIDSECONDARYADDRESS = 0x80040203u,
    GPIBERR_INVALIDDEVICEDESCRIPTOR = 0x80040204u,
    GPIBERR_GPIBSTATUSERROR = 0x80040205u,
    GPIBERR_GPIBSTATUSTIMEOUT = 0x80040206u,
    GPIBERR_NOTLISTENING = 0x80040207u,
    GPIBERR_UNRECOGNIZEDDEVICE = 0x80040208u,
    GPIBERR_IBERR = 0xFFFF0000u,
    GPIBERR_IBERR_EDVR = 0xFFFF0000u,
    GPIBERR_IBERR_ECIC = 0xFFFF0001u,
    GPIBERR_IBERR_ENOL = 0xFFFF0002u,
    GPIBERR_IBERR_EADR = 0xFFFF0003u,
    GPIBERR_IBERR_EARG = 0xFFFF0004u,
    GPIBERR_IBERR_ESAC = 0xFFFF0005u,
    GPIBERR_IBERR_EABO = 0xFFFF0006u,
    GPIBERR_IBERR_ENEB = 0xFFFF0007u,
    GPIBERR_IBERR_EDMA = 0xFFFF0008u,
    GPIBERR_IBERR_EOIP = 0xFFFF000Au,
    GPIBERR_IBERR_ECAP = 0xFFFF000Bu,
    GPIBERR_IBERR_EFSO = 0xFFFF000Cu,
    GPIBERR_IBERR_EBUS = 0xFFFF000Eu,
    GPIBERR_IBERR_ESTB = 0xFFFF000Fu,
    GPIBERR_IBERR_ESRQ = 0xFFFF0010u,
    GPIBERR_IBERR_ETAB = 0xFFFF0014u,
    GPIBERR_IBERR_ELCK = 0xFFFF0015u,
    GPIBERR_IBERR_EARM = 0xFFFF0016u,
    GPIBERR_IBERR_EHDL = 0xFFFF0017u,
    GPIBERR_IBERR_EWIP = 0xFFFF001Au,
    GPIBERR_IBERR_ERST = 0xFFFF001Bu,
    GPIBERR_IBERR_EPWR = 0xFFFF001Cu
};

// ---- Configuration options of ibconfig / ibask ------------------------------
constexpr int IbcPAD = 1, IbcSAD = 2, IbcTMO = 3, IbcEOT = 4, IbcSC = 10, IbcSRE = 11,
              IbcEOSrd = 12, IbcEOSwrt = 13, IbcEOScmp = 14, IbcEOSchar = 15,
              IbcTIMING = 17;
constexpr int IbaPAD = IbcPAD, IbaSAD = IbcSAD, IbaTMO = IbcTMO, IbaEOT = IbcEOT,
              IbaSC = IbcSC, IbaSRE = IbcSRE, IbaEOSrd = IbcEOSrd, IbaEOSwrt = IbcEOSwrt,
              IbaEOScmp = IbcEOScmp, IbaEOSchar = IbcEOSchar, IbaTIMING = IbcTIMING;

// Bits of the EOS word (low byte: the EOS character).
constexpr int REOS = 0x400;  // end reads at the EOS character
constexpr int XEOS = 0x800;  // send EOI with the EOS character on writes
constexpr int BIN = 0x1000;  // compare all eight bits

// ---- Addresses ---------------------------------------------------------------
using Addr4882_t = uint16_t;
constexpr Addr4882_t NOADDR = 0xFFFF;
constexpr int NO_SAD = 0;
constexpr int ALL_SAD = -1;
// Primary address in the low byte, secondary (96..126, or 0) in the high byte.
constexpr Addr4882_t MakeAddr(int pad, int sad) {
    return static_cast<Addr4882_t>((pad & 0xFF) | ((sad & 0xFF) << 8));
}
constexpr int GetPAD(Addr4882_t a) { return a & 0xFF; }
constexpr int GetSAD(Addr4882_t a) { return (a >> 8) & 0xFF; }

// ---- Per-thread status of the calling thread's last call ---------------------
int ThreadIbsta();
int ThreadIberr();
int ThreadIbcnt();
long ThreadIbcntl();

// ---- Calls -------------------------------------------------------------------
// Descriptor of a board ("GPIB0") or of a named device ("DEV5"); -1 on failure.
int ibfind(const char* name);
// Descriptor of the device at pad/sad on board boardIndex; -1 on failure.
int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos);
// v = 0: release the descriptor; v = 1: reset its configuration to the defaults.
int ibonl(int ud, int v);
int ibwrt(int ud, const void* buf, long count);
int ibrd(int ud, void* buf, long count);
int ibrsp(int ud, char* spr);
int ibwait(int ud, int mask);
int ibclr(int ud);
int ibtrg(int ud);
int ibloc(int ud);
int ibconfig(int ud, int option, int value);
int ibask(int ud, int option, int* value);
int ibpad(int ud, int pad);
int ibsad(int ud, int sad);
int ibtmo(int ud, int tmo);
int ibeot(int ud, int v);
int ibeos(int ud, int v);
int ibsic(int ud);
int ibsre(int ud, int v);
int ibrsc(int ud, int v);
// Raw bus command bytes; a "++" controller cannot send them (ECAP).
int ibcmd(int ud, const void* buf, long count);
// Listener test at pad/sad (sad ALL_SAD tries the primary, then 96..126).
int ibln(int ud, int pad, int sad, short* listen);

void SendIFC(int boardIndex);
// Listener search: for each primary address in padList (ended by NOADDR) the
// device at the primary address, else every secondary address that answers.
// Found addresses go to resultList (at most limit); their number to ibcnt.
void FindLstn(int boardIndex, const Addr4882_t* padList, Addr4882_t* resultList, int limit);

// ---- Texts shared by the libraries and the program ---------------------------
// "EABO (6) - I/O operation aborted"; code 0 stands for the thread's iberr.
std::string GetGpibErrorText(int code);
// "GPIB Status = C100" CR LF and the error text of code; status 0 stands for
// the thread's ibsta, code 0 for its iberr.
std::string GetGpibStatusText(int status, int code);

// ---- Settings ----------------------------------------------------------------
// Puts board n on the controller at where ("tcp:host:port", "serial:/dev/path",
// "serial:/dev/path,9600,n,8,1");
// an empty text removes the setting made here (environment and file apply again).
void SetBoardController(int board, const std::string& where);
// Where the controller of board n is ("" when there is none).
std::string BoardController(int board);
// Names a device for ibfind: name ("DEV5", upper or lower case) -> "GPIBb:pad[:sad]".
void SetDeviceName(const std::string& name, const std::string& where);
// How long the listener test waits for a device to answer its serial poll on
// real hardware (the controller's read time-out during FindLstn/ibln), in ms.
void SetListenerProbeMs(int ms);
// Closes every open descriptor and controller connection and forgets the
// settings made through the calls above (tests).
void ResetForTests();

}  // namespace gpib
