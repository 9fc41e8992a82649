#pragma once
// The collections of what a connection can be made on: the GPIB boards the
// settings name (GpibBoards), the serial ports the machine has (SerialPorts)
// and the listeners found on one board (GpibDevices). Positions are 1-based;
// Item takes a position or a key. A key that is not listed raises 5 ("Invalid
// procedure call or argument"), a position out of range 9 ("Subscript out of
// range"). The classes cannot be created by name; the library's own code (and
// the connection dialog) makes them through the functions below.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "communications/GpibBoard.h"
#include "communications/GpibDevice.h"
#include "communications/SerialPort.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace communications {

class GpibBoards : public virtual automation::Object {
public:
    virtual int32_t Count() = 0;
    virtual std::shared_ptr<communications::GpibBoard> Item(const automation::Variant& Index) = 0;
    virtual std::vector<std::shared_ptr<communications::GpibBoard>> NewEnum() = 0;
    virtual void Refresh() = 0;
    // Library-internal: a board index or a GpibBoard; nullptr when it cannot
    // be added (never raises).
    virtual std::shared_ptr<communications::GpibBoard> AddBoard(const automation::Variant& Index) = 0;
    virtual void Remove(const automation::Variant& Index) = 0;
};

class SerialPorts : public virtual automation::Object {
public:
    virtual int32_t Count() = 0;
    virtual std::shared_ptr<SerialPort> Item(const automation::Variant& Index) = 0;
    virtual std::vector<std::shared_ptr<SerialPort>> NewEnum() = 0;
    virtual void Refresh() = 0;
    // Library-internal: a port number (low 8 bits) or a SerialPort.
    virtual std::shared_ptr<SerialPort> AddPort(const automation::Variant& Port) = 0;
    virtual void Remove(const automation::Variant& Index) = 0;
};

class GpibDevices : public virtual automation::Object {
public:
    virtual int32_t Count() = 0;
    virtual std::shared_ptr<communications::GpibBoard> GpibBoard() = 0;
    virtual std::shared_ptr<GpibDevice> Item(const automation::Variant& Index) = 0;
    virtual std::vector<std::shared_ptr<GpibDevice>> NewEnum() = 0;
    // The listener search on the board (nothing without a board).
    virtual void Refresh() = 0;
    // Library-internal: stores the board and searches it at once.
    virtual void SetGpibBoard(std::shared_ptr<communications::GpibBoard> board) = 0;
    // Library-internal: a 16-bit GPIB address word or a GpibDevice.
    virtual std::shared_ptr<GpibDevice> AddDevice(const automation::Variant& Address) = 0;
    virtual void Remove(const automation::Variant& Index) = 0;
};

inline constexpr const char* GPIBBOARDS_CLASS = "Communications.GpibBoards";
inline constexpr const char* SERIALPORTS_CLASS = "Communications.SerialPorts";
inline constexpr const char* GPIBDEVICES_CLASS = "Communications.GpibDevices";

// New collections; the first two are filled at once (Refresh).
std::shared_ptr<GpibBoards> NewGpibBoards();
std::shared_ptr<SerialPorts> NewSerialPorts();
std::shared_ptr<GpibDevices> NewGpibDevices();

}  // namespace communications
