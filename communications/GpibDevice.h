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

class GpibDevice : public GpibEndpoint {
public:
    // Brings the device online, then gives its descriptor.
    virtual int32_t DeviceDescriptor() = 0;
    // Refused (0x80010001) for another board while the device is online.
    virtual void SetGpibBoard(std::shared_ptr<communications::GpibBoard> value) = 0;
    virtual std::shared_ptr<communications::GpibBoard> GpibBoard() = 0;
    virtual bool IsListening() = 0;
    // Serial poll: the status byte 0..255.
    virtual int16_t ResponseByte() = 0;
    // Picks the smallest code whose time is at least value; error 6 outside
    // 0..1000000000.
    virtual void SetTimeOutMicroSeconds(int32_t value) = 0;
};

}  // namespace communications
