#pragma once
// One GPIB interface board of the machine, also usable as a connection. The class
// "Communications.GpibBoard" implements it and Connection.
//
// Board n is "GPIBn" of platform/gpib (its controller comes from the settings
// described there). All GpibBoard objects of one thread on the same index
// share one open descriptor through the thread's GpibBoardTable; the board
// goes offline when the last object holding it gives its use back.
//
// A failed driver call raises 0xFFFF0000 OR the thread's iberr, source
// "Communications.GpibBoard", description "<call> error" CR LF and the GPIB
// status text (GpibStatusText).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/automation/object.h"
#include "platform/automation/variant.h"
#include "platform/gpib/gpib.h"

namespace communications {

using gpib::CONST_GPIBErrors;
using gpib::CONST_GPIBStatusBits;
using gpib::CONST_GPIBTMO;

class GpibDevice;
class GpibDevices;

// What a board and a device on it both offer, each as a connection: the
// settings and reads of an address on the bus, and the thread's driver
// counters.
class GpibEndpoint : public virtual automation::Object {
public:
    // Empties Command and LastResponse. A device is sent a device clear first,
    // then 100 ms pass with events let through; a board sends nothing.
    virtual void Clear() = 0;
    virtual std::string Command() = 0;
    // A board sends the text as bus command bytes (ibcmd); a device writes
    // it, with the EOS character appended when the EOS word has 0x800 and
    // the text does not already end with it.
    virtual void SetCommand(const std::string& value) = 0;
    virtual void Connect() = 0;
    virtual void Connect(std::optional<automation::Variant> PrimaryAddress,
                         std::optional<automation::Variant> SecondaryAddress) = 0;
    // A device goes offline, its board staying as it is; a board object gives
    // its use of the board back.
    virtual void Disconnect() = 0;
    // The EOS word: low byte the character, 0x400 reads end at it, 0x800 EOI
    // with it on writes, 0x1000 eight-bit compare.
    virtual int32_t EndOfString() = 0;
    virtual void SetEndOfString(int32_t value) = 0;
    virtual bool EndOrIdentify() = 0;
    virtual void SetEndOrIdentify(bool value) = 0;
    virtual std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) = 0;
    // The thread's driver counters, the same for every board and device of it.
    virtual int32_t ibcnt() { return gpib::ThreadIbcnt(); }
    virtual int32_t ibcntl() { return static_cast<int32_t>(gpib::ThreadIbcntl()); }
    virtual int32_t iberr() { return gpib::ThreadIberr(); }
    virtual int32_t ibsta() { return gpib::ThreadIbsta(); }
    // Brings the board or device online (a board opens as system controller,
    // with interface clear and remote enable); 0 = ready, failures raise.
    virtual int32_t Initialize() = 0;
    virtual bool Initialized() = 0;
    // "GPIB0" for a board, "GPIB0: PAD=5, SAD=NOSAD" for a device.
    virtual std::string Key() = 0;
    virtual std::string LastResponse() = 0;
    virtual int32_t PrimaryAddress() = 0;
    virtual void SetPrimaryAddress(int32_t value) = 0;
    // One read of at most 8192 bytes.
    virtual std::string Response() = 0;
    virtual int32_t SecondaryAddress() = 0;
    virtual void SetSecondaryAddress(int32_t value) = 0;
    virtual int32_t TimeOut() = 0;
    virtual void SetTimeOut(int32_t value) = 0;
    virtual int32_t TimeOutMicroSeconds() = 0;
    virtual int32_t WaitForEvents(int32_t EventMask) = 0;
};

class GpibBoard : public GpibEndpoint {
public:
    virtual int32_t BoardDescriptor() = 0;
    virtual int32_t BoardIndex() = 0;
    // 0..99; anything else raises GPIBERR_IBERR_EHDL and changes nothing.
    virtual void SetBoardIndex(int32_t value) = 0;
    virtual std::string BoardName() = 0;
    // The listeners on this board, the board itself left out.
    virtual std::shared_ptr<GpibDevices> FindListeners() = 0;
    // A new offline device on this board with the board's EOS word, EOI
    // setting and time-out code.
    virtual std::shared_ptr<GpibDevice> GetDevice(int32_t lPad = -1, int32_t lSad = 0) = 0;
};

inline constexpr const char* GPIBBOARD_CLASS = "Communications.GpibBoard";
inline constexpr const char* GPIBDEVICE_CLASS = "Communications.GpibDevice";

// Microseconds of a CONST_GPIBTMO code (0 for TNONE and unknown codes).
int32_t TimeOutCodeMicroSeconds(int32_t code);
// The smallest code whose time is at least us (0 for 0); us must be 0..1e9.
int32_t TimeOutCodeFor(int32_t us);

namespace GpibCommon {
// "EABO (6) - I/O operation aborted"; code 0 is replaced by the thread's iberr.
std::string GetGpibErrorText(int32_t& code);
// "GPIB Status = C100" CR LF and the error text of code; status 0 is replaced
// by the thread's ibsta.
std::string GetGpibStatusText(int32_t& status, int32_t& code);
}  // namespace GpibCommon

}  // namespace communications
