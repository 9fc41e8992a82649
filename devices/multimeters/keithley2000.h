#pragma once
// The driver of the Keithley 2000 bench meter. The meter answers in one of
// three command languages: SCPI, the Keithley 199's or the Fluke 8842's. The
// driver speaks none of them itself: each new connection is probed (SCPI,
// then, except on a serial line, the 199 and the 8842 languages, with a
// device clear after each candidate that failed), the matching driver becomes
// the inner meter, its function table is rewritten to the 2000's functions
// and ranges, and nearly every member is handed to it.
#include <cstdint>
#include <memory>
#include <string>

#include "devices/Devices.h"
#include "devices/frame/frame.h"
#include "instrumentation/Instrument.h"

namespace devices {

class Keithley2000Multimeter : public DriverFrame, public virtual instrumentation::Multimeter {
public:
    Keithley2000Multimeter();
    ~Keithley2000Multimeter() override;
    const automation::MemberTable* Members() const override;

    CONST_K2000CommandLanguage CommandLanguage();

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
    std::string Manufacturer() override { return "Keithley Instruments, Inc."; }
    std::string ModelNumber() override { return inner_->ModelNumber(); }
    int32_t OperationalStatus() override { return inner_->OperationalStatus(); }
    int32_t QuestionableStatus() override { return inner_->QuestionableStatus(); }
    void Reset() override { inner_->Reset(); }
    std::string Response() override { return inner_->Response(); }
    std::string Revision() override { return inner_->Revision(); }
    std::string SerialNumber() override;
    void SetSerialNumber(const std::string& value) override;
    void ShutDown() override { inner_->ShutDown(); }
    // Probes the connection as a new one would be, and leaves it as it was
    // found: online or not, and the driver's own state untouched.
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    // Multimeter
    bool AutoRanging() override { return inner_->AutoRanging(); }
    void SetAutoRanging(bool value) override { inner_->SetAutoRanging(value); }
    automation::Variant MeasurementFunction() override { return inner_->MeasurementFunction(); }
    void SetMeasurementFunction(const automation::Variant& value) override { inner_->SetMeasurementFunction(value); }
    void SetRange(double value) override { inner_->SetRange(value); }
    double Range() override { return inner_->Range(); }
    double Reading() override;

    // Only "Connection" is persisted; a new bag changes nothing.
    void InitProperties() override {}

    // The inner meter (library-internal, for tests of the table rewrite).
    std::shared_ptr<instrumentation::Multimeter> InnerMeter() const { return inner_; }

protected:
    ConnectionPtr SavedConnection() override { return inner_->Connection(); }

private:
    // A new connected inner meter that answers on c, or nullptr.
    static std::shared_ptr<instrumentation::Multimeter> GetCorrectMeterType(const ConnectionPtr& c);
    void PatchMeterFunctions();

    std::shared_ptr<instrumentation::Multimeter> inner_;
    std::string serialNumber_;
};

}  // namespace devices
