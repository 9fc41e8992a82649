#pragma once
// The instrument interfaces of the Instrumentation library and its generic
// IEEE 488.2 / SCPI implementations.
//
//   Instrument             the common face of every instrument (identity,
//                          command and response, status, error queue, reset,
//                          shut-down, verification, properties by name)
//   Multimeter, PressureController, TemperatureController, PowerSupply
//                          the instrument kinds; each includes Instrument
//
// The classes, created by ProgID or directly:
//   GenericInstrument             "Instrumentation.Instrument"
//   GenericMultimeter             "Instrumentation.Multimeter"
//   GenericPressureController     "Instrumentation.PressureController"
//   GenericTemperatureController  "Instrumentation.TemperatureController"
//   GenericPowerSupply            "Instrumentation.PowerSupply"
//
// Failures are automation::AutomationError (number, source, description).
// Optional Index arguments are Variants; Empty means omitted.
#include <cstdint>
#include <memory>
#include <string>

#include "communications/Connection.h"
#include "communications/constants.h"
#include "platform/automation/object.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/variant.h"

namespace instrumentation {

using ConnectionPtr = std::shared_ptr<communications::Connection>;

// What every instrument class offers (late-bound name _Instrument).
class Instrument : public virtual automation::Object {
public:
    // One query of the error queue; an error waiting there is raised.
    virtual void CheckForSystemError() = 0;
    // ClassName (from Object) is the class's ProgID.
    // Queries the error queue until it is empty.
    virtual void ClearErrorQueue() = 0;
    // The last command sent in full; the setter sends one as it is.
    virtual std::string Command() = 0;
    virtual void SetCommand(const std::string& value) = 0;
    // The transport to the instrument; setting one verifies the device with *IDN?.
    virtual ConnectionPtr Connection() = 0;
    virtual void SetConnection(ConnectionPtr value) = 0;
    // The CONNDLG_HIDE* flags of the transports the instrument cannot use.
    virtual int32_t ConnectionsNotSupported() = 0;
    // Opens the connection and resets the instrument; the connection's result.
    virtual int32_t Initialize() = 0;
    // The class, the connection's class and the connection's key.
    virtual std::string Key() = 0;
    // The connection's last reply.
    virtual std::string LastResponse() = 0;
    virtual std::string Manufacturer() = 0;
    virtual std::string ModelNumber() = 0;
    // The operation status condition register.
    virtual int32_t OperationalStatus() = 0;
    // A property of the object by name (letter case ignored).
    virtual automation::Variant Property(const std::string& Name) = 0;
    virtual void SetProperty(const std::string& Name, const automation::Variant& value) = 0;
    virtual int32_t QuestionableStatus() = 0;
    virtual void Reset() = 0;
    virtual std::string Response() = 0;
    virtual std::string Revision() = 0;
    virtual std::string SerialNumber() = 0;
    virtual void ShutDown() = 0;
    // DeviceConnection: nullptr = the instrument's own connection.
    virtual bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) = 0;
};

// A SCPI meter (late-bound name _Multimeter).
class Multimeter : public virtual Instrument {
public:
    virtual bool AutoRanging() = 0;
    virtual void SetAutoRanging(bool value) = 0;
    virtual automation::Variant MeasurementFunction() = 0;
    virtual void SetMeasurementFunction(const automation::Variant& value) = 0;
    virtual void SetRange(double value) = 0;
    virtual double Range() = 0;
    virtual double Reading() = 0;
};

// A pressure controller (late-bound name _PressureController).
class PressureController : public virtual Instrument {
public:
    using Variant = automation::Variant;
    virtual Variant ActiveChannel() = 0;
    virtual void SetActiveChannel(const Variant& value) = 0;
    virtual bool AutoRanging(const Variant& Index = {}) = 0;
    virtual void SetAutoRanging(const Variant& Index, bool value) = 0;
    virtual bool DifferentialMode(const Variant& Index = {}) = 0;
    virtual void SetDifferentialMode(const Variant& Index, bool value) = 0;
    virtual bool DifferentialUnit(const Variant& Index = {}) = 0;
    virtual double FullScalePressure(const Variant& Index = {}) = 0;
    virtual void SetFullScalePressure(const Variant& Index, double value) = 0;
    virtual Variant GetValveNames() = 0;
    virtual Variant GetValves(const Variant& Valves = {}) = 0;
    virtual Variant GetTransducerSNs(const Variant& Index = {}) = 0;
    virtual void Halt() = 0;
    virtual bool IsBusy() = 0;
    virtual bool IsReZeroing(const Variant& Index = {}) = 0;
    virtual void IsolatePressureOutput(const Variant& Index = {}) = 0;
    virtual double Pressure(const Variant& Index = {}) = 0;
    virtual void SetPressure(const Variant& Index, double value) = 0;
    virtual bool PressureIsSet(const Variant& Index = {}) = 0;
    virtual double PressureSetPoint(const Variant& Index = {}) = 0;
    virtual void SetPressureSetPoint(const Variant& Index, double value) = 0;
    virtual double PressureTolerance(const Variant& Index = {}) = 0;
    virtual void SetPressureTolerance(const Variant& Index, double value) = 0;
    virtual double ReferencePressure(const Variant& Index = {}) = 0;
    virtual void SetReferencePressure(const Variant& Index, double value) = 0;
    virtual void ReZero(const Variant& Index = {}) = 0;
    virtual int32_t SetValves(const Variant& Valves = {}) = 0;
    virtual double Temperature(const Variant& Index = {}) = 0;
    virtual void SetTemperature(const Variant& Index, double value) = 0;
    virtual void Vent(const Variant& Index = {}) = 0;
};

// A temperature controller or chamber (late-bound name _TemperatureController).
class TemperatureController : public virtual Instrument {
public:
    virtual void Halt() = 0;
    virtual double Humidity() = 0;
    virtual double Temperature() = 0;
    virtual void SetTemperature(double value) = 0;
    virtual bool TemperatureIsSet() = 0;
    virtual double TemperatureSetPoint() = 0;
    virtual void SetTemperatureSetPoint(double value) = 0;
    virtual double TemperatureTolerance() = 0;
    virtual void SetTemperatureTolerance(double value) = 0;
};

// A power supply (late-bound name _PowerSupply).
class PowerSupply : public virtual Instrument {
public:
    using Variant = automation::Variant;
    virtual Variant ActiveChannel() = 0;
    virtual void SetActiveChannel(const Variant& value) = 0;
    virtual double Current(const Variant& Index = {}) = 0;
    virtual void SetCurrent(const Variant& Index, double value) = 0;
    virtual Variant MaximumCurrent(const Variant& Index = {}) = 0;
    virtual void SetMaximumCurrent(const Variant& Index, const Variant& value) = 0;
    virtual Variant MaximumVoltage(const Variant& Index = {}) = 0;
    virtual void SetMaximumVoltage(const Variant& Index, const Variant& value) = 0;
    virtual double MeasuredCurrent(const Variant& Index = {}) = 0;
    virtual double MeasuredVoltage(const Variant& Index = {}) = 0;
    virtual Variant MinimumCurrent(const Variant& Index = {}) = 0;
    virtual void SetMinimumCurrent(const Variant& Index, const Variant& value) = 0;
    virtual Variant MinimumVoltage(const Variant& Index = {}) = 0;
    virtual void SetMinimumVoltage(const Variant& Index, const Variant& value) = 0;
    virtual bool OutputOn(const Variant& Index = {}) = 0;
    virtual void SetOutputOn(const Variant& Index, bool value) = 0;
    virtual bool OverCurrentProtection(const Variant& Index = {}) = 0;
    virtual void SetOverCurrentProtection(const Variant& Index, bool value) = 0;
    virtual bool OverVoltageProtection(const Variant& Index = {}) = 0;
    virtual void SetOverVoltageProtection(const Variant& Index, bool value) = 0;
    virtual double Voltage(const Variant& Index = {}) = 0;
    virtual void SetVoltage(const Variant& Index, double value) = 0;
};

}  // namespace instrumentation
