#pragma once
// The driver of the Ruska 7615 pressure controller, a SCPI instrument on a
// GPIB device or a serial port. An inner generic SCPI instrument owns the
// connection, the identity and the error queue; the driver adds the pressure
// commands, the rule that only a "Ruska Instrument" "7615" is taken, and the
// busy logic on the operation status register (devices/Devices.h has its
// bits).
#include <cstdint>
#include <memory>
#include <string>

#include "devices/frame/frame.h"
#include "instrumentation/Instrument.h"
#include "instrumentation/generic.h"

namespace devices {

class Ruska7615PressureController : public DriverFrame, public virtual instrumentation::PressureController {
public:
    using Variant = automation::Variant;
    // The operation status bits that mean the controller is busy.
    static constexpr int32_t kBusyMask = 0x418B;

    Ruska7615PressureController();
    ~Ruska7615PressureController() override;
    const automation::MemberTable* Members() const override;

    // Instrument
    void CheckForSystemError() override { inner_->CheckForSystemError(); }
    void ClearErrorQueue() override { inner_->ClearErrorQueue(); }
    std::string Command() override { return inner_->Command(); }
    void SetCommand(const std::string& value) override { inner_->SetCommand(value); }
    ConnectionPtr Connection() override { return inner_->Connection(); }
    void SetConnection(ConnectionPtr value) override;
    int32_t Initialize() override { return 0; }
    std::string LastResponse() override { return lastResponse_; }
    std::string Manufacturer() override { return inner_->Manufacturer(); }
    std::string ModelNumber() override { return inner_->ModelNumber(); }
    int32_t OperationalStatus() override { return inner_->OperationalStatus(); }
    int32_t QuestionableStatus() override { return inner_->QuestionableStatus(); }
    void Reset() override { inner_->Reset(); }
    std::string Response() override;
    std::string Revision() override { return inner_->Revision(); }
    std::string SerialNumber() override { return inner_->SerialNumber(); }
    void ShutDown() override;
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    // PressureController (the Index arguments are ignored: one channel)
    Variant ActiveChannel() override { NotImplemented(); }
    void SetActiveChannel(const Variant&) override { NotImplemented(); }
    bool AutoRanging(const Variant& = {}) override { NotImplemented(); }
    void SetAutoRanging(const Variant&, bool) override { NotImplemented(); }
    bool DifferentialMode(const Variant& = {}) override;
    void SetDifferentialMode(const Variant&, bool value) override;
    bool DifferentialUnit(const Variant& = {}) override { return false; }
    double FullScalePressure(const Variant& = {}) override;
    void SetFullScalePressure(const Variant&, double value) override;
    Variant GetValveNames() override { NotImplemented(); }
    Variant GetValves(const Variant& = {}) override { NotImplemented(); }
    Variant GetTransducerSNs(const Variant& = {}) override { return Variant::Null(); }
    void Halt() override { Vent(); }
    bool IsBusy() override { return (StatusWord() & kBusyMask) != 0; }
    bool IsReZeroing(const Variant& = {}) override { return IsBusy(); }
    void IsolatePressureOutput(const Variant& = {}) override { Setting(":OUTPUT:MODE MEASURE"); }
    double Pressure(const Variant& = {}) override;
    void SetPressure(const Variant&, double value) override;
    bool PressureIsSet(const Variant& = {}) override;
    double PressureSetPoint(const Variant& = {}) override;
    void SetPressureSetPoint(const Variant&, double value) override;
    double PressureTolerance(const Variant& = {}) override;
    void SetPressureTolerance(const Variant&, double value) override;
    double ReferencePressure(const Variant& = {}) override;
    void SetReferencePressure(const Variant&, double value) override;
    void ReZero(const Variant& = {}) override;
    int32_t SetValves(const Variant& Valves = {}) override;
    double Temperature(const Variant& = {}) override { return 0; }
    void SetTemperature(const Variant&, double) override { NotImplemented(); }
    void Vent(const Variant& = {}) override { Setting(":OUTPUT:MODE VENT"); }

    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

protected:
    std::string InnerInstrumentKey() override { return inner_->Key(); }

private:
    // The query pattern: the error queue emptied, q, the reply.
    std::string Query(const std::string& q);
    double Number(const std::string& q);
    // The operation condition register; a reply that is no whole number
    // raises, so an unreadable status never reads as settled or idle.
    int32_t StatusWord();
    // The setting pattern: the error queue emptied, s, the error check.
    void Setting(const std::string& s);
    void SettingWith(const std::string& s, double value);
    // Whether an instrument's identity is the 7615's.
    static bool IsRuska(instrumentation::Instrument& i);

    std::shared_ptr<instrumentation::GenericInstrument> inner_;
    std::string lastResponse_;
};

}  // namespace devices
