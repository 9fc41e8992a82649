#pragma once
// One instrument on a GPIB bus. The class "Communications.GpibDevice"
// implements it and Connection.
//
// Settings are kept while the device is offline and handed to the driver when
// it goes online; every member that talks to the device brings it online
// first, and a device with no listener at its address raises
// GPIBERR_NOTLISTENING "Initialize function detected no listeners.".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "communications/GpibBoard.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace communications {

class GpibDevice : public virtual automation::Object {
public:
    // Device clear, then 100 ms with events let through; empties Command and
    // LastResponse.
    virtual void Clear() = 0;
    virtual std::string Command() = 0;
    // Writes the text, with the EOS character appended when the EOS word has
    // 0x800 and the text does not already end with it.
    virtual void SetCommand(const std::string& value) = 0;
    virtual void Connect() = 0;
    virtual void Connect(std::optional<automation::Variant> PrimaryAddress,
                         std::optional<automation::Variant> SecondaryAddress) = 0;
    // Brings the device online, then gives its descriptor.
    virtual int32_t DeviceDescriptor() = 0;
    // Takes the device offline; the board stays as it is.
    virtual void Disconnect() = 0;
    virtual int32_t EndOfString() = 0;
    virtual void SetEndOfString(int32_t value) = 0;
    virtual bool EndOrIdentify() = 0;
    virtual void SetEndOrIdentify(bool value) = 0;
    virtual std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) = 0;
    // Refused (0x80010001) for another board while the device is online.
    virtual void SetGpibBoard(std::shared_ptr<communications::GpibBoard> value) = 0;
    virtual std::shared_ptr<communications::GpibBoard> GpibBoard() = 0;
    virtual int32_t ibcnt() = 0;
    virtual int32_t ibcntl() = 0;
    virtual int32_t iberr() = 0;
    virtual int32_t ibsta() = 0;
    virtual int32_t Initialize() = 0;
    virtual bool Initialized() = 0;
    virtual bool IsListening() = 0;
    // "GPIB0: PAD=5, SAD=NOSAD"
    virtual std::string Key() = 0;
    virtual std::string LastResponse() = 0;
    virtual int32_t PrimaryAddress() = 0;
    virtual void SetPrimaryAddress(int32_t value) = 0;
    // One read of at most 8192 bytes.
    virtual std::string Response() = 0;
    // Serial poll: the status byte 0..255.
    virtual int16_t ResponseByte() = 0;
    virtual int32_t SecondaryAddress() = 0;
    virtual void SetSecondaryAddress(int32_t value) = 0;
    virtual int32_t TimeOut() = 0;
    virtual void SetTimeOut(int32_t value) = 0;
    virtual int32_t TimeOutMicroSeconds() = 0;
    // Picks the smallest code whose time is at least value; error 6 outside
    // 0..1000000000.
    virtual void SetTimeOutMicroSeconds(int32_t value) = 0;
    virtual int32_t WaitForEvents(int32_t EventMask) = 0;
};

}  // namespace communications
