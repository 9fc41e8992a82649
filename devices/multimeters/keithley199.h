#pragma once
// The driver of the Keithley 199 bench meter on a GPIB bus. The 199 speaks
// the 196's command set, so the driver is a facade over a private 196 driver
// that holds the connection, the serial number and the function table. The
// 199's own parts: the range digit at status position 22, its identity test
// (model "199" and the reply ending that the terminator code at position 31
// announces), the current ranges of its table, and the model number.
#include <cstdint>
#include <memory>
#include <string>

#include "devices/frame/frame.h"
#include "devices/multimeters/keithley.h"
#include "instrumentation/Instrument.h"

namespace devices {

class Keithley199Multimeter : public DriverFrame, public virtual instrumentation::Multimeter {
public:
    Keithley199Multimeter();
    ~Keithley199Multimeter() override;
    const automation::MemberTable* Members() const override;

    // Instrument
    void CheckForSystemError() override { inner_->CheckForSystemError(); }
    void ClearErrorQueue() override { inner_->ClearErrorQueue(); }
    std::string Command() override { return inner_->Command(); }
    void SetCommand(const std::string& value) override { inner_->SetCommand(value); }
    ConnectionPtr Connection() override;
    void SetConnection(ConnectionPtr value) override;
    int32_t Initialize() override;
    std::string Key() override;
    std::string LastResponse() override { return inner_->LastResponse(); }
    std::string Manufacturer() override { return inner_->Manufacturer(); }
    std::string ModelNumber() override { return "199"; }
    int32_t OperationalStatus() override { return inner_->OperationalStatus(); }
    int32_t QuestionableStatus() override { NotImplemented(); }
    void Reset() override { inner_->Reset(); }
    std::string Response() override { return inner_->Response(); }
    std::string Revision() override { NotImplemented(); }
    std::string SerialNumber() override { return inner_->SerialNumber(); }
    void SetSerialNumber(const std::string& value) override;
    void ShutDown() override { inner_->ShutDown(); }
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    // Multimeter
    bool AutoRanging() override;
    void SetAutoRanging(bool value) override;
    automation::Variant MeasurementFunction() override { return inner_->MeasurementFunction(); }
    void SetMeasurementFunction(const automation::Variant& value) override { inner_->SetMeasurementFunction(value); }
    void SetRange(double value) override { inner_->SetRange(value); }
    double Range() override;
    double Reading() override { return inner_->Reading(); }

    // The inner driver is persisted as one nested object. Restoring builds a
    // fresh inner driver with the 199's table and gives it the saved serial
    // number and, through the 199's own identity test, the saved connection.
    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

    // Library-internal: the inner driver's function table (the very object).
    std::shared_ptr<devices::MeterFunctions> MeterFunctions() const { return inner_->MeterFunctions(); }

protected:

private:
    static std::shared_ptr<Keithley196Multimeter> NewInner();
    // Own "U0X" between the inner driver's clearing and nothing: the status.
    std::string QueryStatus();

    std::shared_ptr<Keithley196Multimeter> inner_;
    int32_t rememberedRange_ = 0;
};

}  // namespace devices
