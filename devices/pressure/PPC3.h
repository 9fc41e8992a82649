#pragma once
// The driver of the DH Instruments PPC3 pressure controller over a serial
// port or a GPIB device (TCP is not offered). It puts the controller into
// its enhanced command format and remote mode once per connection, reads
// device errors with "ERR?" ("OK": none), and switches the eight valves
// DRV1 to DRV8. On a serial port a setting answers one line, which is read
// and dropped.
#include <cstdint>
#include <string>

#include "devices/frame/frame.h"
#include "instrumentation/Instrument.h"

namespace devices {

class DHIPPC3 : public DriverFrame, public virtual instrumentation::PressureController {
public:
    using Variant = automation::Variant;
    DHIPPC3();
    ~DHIPPC3() override;
    const automation::MemberTable* Members() const override;

    // Instrument
    void CheckForSystemError() override;
    void ClearErrorQueue() override;
    std::string Command() override { return lastCommand_; }
    void SetCommand(const std::string& value) override;
    ConnectionPtr Connection() override { return connection_; }
    void SetConnection(ConnectionPtr value) override;
    int32_t Initialize() override;
    bool IsInitialized() const { return initialized_; }
    std::string LastResponse() override { return lastResponse_; }
    std::string Manufacturer() override;
    std::string ModelNumber() override;
    int32_t OperationalStatus() override;
    Variant Property(const std::string& Name) override;
    void SetProperty(const std::string& Name, const Variant& value) override;
    int32_t QuestionableStatus() override { NotImplemented(); }
    void Reset() override;
    std::string Response() override;
    std::string Revision() override;
    std::string SerialNumber() override;
    void ShutDown() override;
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    // PressureController (the Index arguments are ignored: one channel)
    Variant ActiveChannel() override { NotImplemented(); }
    void SetActiveChannel(const Variant&) override { NotImplemented(); }
    bool AutoRanging(const Variant& = {}) override { return autoRanging_; }
    void SetAutoRanging(const Variant&, bool value) override { autoRanging_ = value; }
    bool DifferentialMode(const Variant& = {}) override;
    void SetDifferentialMode(const Variant&, bool value) override;
    bool DifferentialUnit(const Variant& = {}) override { return false; }
    double FullScalePressure(const Variant& = {}) override;
    void SetFullScalePressure(const Variant&, double value) override;
    Variant GetValveNames() override;
    Variant GetValves(const Variant& Valves = {}) override;
    Variant GetTransducerSNs(const Variant& = {}) override { return Variant::Null(); }
    void Halt() override;
    bool IsBusy() override;
    bool IsReZeroing(const Variant& = {}) override;
    void IsolatePressureOutput(const Variant& = {}) override;
    double Pressure(const Variant& = {}) override;
    void SetPressure(const Variant&, double value) override;
    bool PressureIsSet(const Variant& = {}) override;
    double PressureSetPoint(const Variant& = {}) override { return setPoint_; }
    void SetPressureSetPoint(const Variant&, double value) override;
    double PressureTolerance(const Variant& = {}) override;
    void SetPressureTolerance(const Variant&, double value) override;
    double ReferencePressure(const Variant& = {}) override;
    void SetReferencePressure(const Variant&, double) override { NotImplemented(); }
    void ReZero(const Variant& = {}) override;
    int32_t SetValves(const Variant& Valves = {}) override;
    double Temperature(const Variant& = {}) override { NotImplemented(); }
    void SetTemperature(const Variant&, double) override { NotImplemented(); }
    void Vent(const Variant& = {}) override;

protected:

private:
    // Initialize, then the error queue emptied; false: not ready, the member
    // ends without sending.
    bool Preamble();
    // Command, and on a serial port the one reply line dropped.
    void SendCommand(const std::string& text);
    std::string Ask(const std::string& q);
    void ReadIdentity();
    Variant ReadValveState(const Variant& v);
    void SetValveState(const Variant& e);
    // A valve number 1 to 8, or 0x80070057.
    int Valve(const Variant& v) const;
    int Valve(const std::string& text) const;
    void CheckFinite(double v) const;
    bool IsSerial() const;

    bool autoRanging_ = false;
    bool initialized_ = false;
    std::string lastCommand_;
    std::string lastResponse_;
    std::string manufacturer_, model_, serial_, revision_;
    double setPoint_ = 0;
};

}  // namespace devices
