#pragma once
// The drivers of the Keithley 192, 195, 196 and 197 bench meters on a GPIB
// bus. They share one command style: one-letter device-dependent commands
// closed by "X", the machine status read with "U0X" and digits taken from
// fixed positions of it, a function table between SCPI-style names and the
// meter's function codes, ranges selected with "R" + code + "X", and device
// errors signalled by bit 32 of the serial-poll byte. KeithleyMeter carries
// the 192's behaviour with the model's positions, texts and rules as data;
// the other models override where they depart from it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/frame/frame.h"
#include "devices/multimeters/MeterFunctions.h"
#include "instrumentation/Instrument.h"

namespace devices {

struct KeithleyModel {
    const char* className;
    const char* modelNumber;
    size_t functionPos;  // status positions, counted from 1
    size_t rangePos;
    bool readingRequest;  // "G0X" before a reading is read
    // CheckForSystemError: whether "X" goes first, the line separator and the
    // serial-poll cause bits with their texts, in the order reported.
    bool checkSendsX;
    const char* errorSeparator;
    std::vector<std::pair<int, const char*>> errorBits;
    // ClearErrorQueue: the request sent before each read of a clearing pass.
    const char* clearRequest;
    struct Function {
        const char* name;
        int32_t number;
        std::vector<double> limits;
    };
    std::vector<Function> functions;
};

class KeithleyMeter : public DriverFrame, public virtual instrumentation::Multimeter {
public:
    explicit KeithleyMeter(const KeithleyModel& model);
    const automation::MemberTable* Members() const override;

    // Instrument
    void CheckForSystemError() override;
    void ClearErrorQueue() override;
    std::string Manufacturer() override { return "Keithley Instruments, Inc."; }
    std::string ModelNumber() override { return model_.modelNumber; }
    int32_t OperationalStatus() override;
    int32_t QuestionableStatus() override { NotImplemented(); }
    std::string Revision() override { NotImplemented(); }
    void Reset() override { Required().Clear(); }
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    // Multimeter
    bool AutoRanging() override;
    void SetAutoRanging(bool value) override;
    automation::Variant MeasurementFunction() override;
    void SetMeasurementFunction(const automation::Variant& value) override;
    void SetRange(double value) override;
    double Range() override;
    double Reading() override;

protected:
    // The identity test of VerifyDevice on the examined connection.
    virtual bool Identify(communications::Connection& c);
    // Five clearing passes on c: true when bit 32 went clear.
    bool ClearPasses(communications::Connection& c, communications::GpibDevice& g);
    // Own "U0X" and the reply.
    std::string QueryStatus();
    // The value of the digit at a status position; a status without one
    // there raises (StatusDigit).
    int Digit(const std::string& status, size_t pos) const;
    // The limit of range code n of a function (run-time error 9 beyond the table).
    double Limit(const MeterFunction& f, int n) const;

    const KeithleyModel& model_;
    std::shared_ptr<MeterFunctions> functions_;
    int32_t rememberedRange_ = 0;

private:
    void BuildMeterFunctions();
};

class Keithley192Multimeter : public KeithleyMeter {
public:
    Keithley192Multimeter();

protected:
    // Saving reads the connection through Connection get.
    ConnectionPtr SavedConnection() override { return Connection(); }
};

class Keithley195Multimeter : public KeithleyMeter {
public:
    Keithley195Multimeter();

protected:
    bool Identify(communications::Connection& c) override;
};

// Marks the library-internal form of SetConnection.
struct WithoutVerification {};

class Keithley196Multimeter : public KeithleyMeter {
public:
    Keithley196Multimeter();
    void CheckForSystemError() override;

    // Library-internal: the function table itself (not a copy), and taking a
    // connection without verification, comparison or notification.
    std::shared_ptr<devices::MeterFunctions> MeterFunctions() const { return functions_; }
    using KeithleyMeter::SetConnection;
    void SetConnection(ConnectionPtr connection, WithoutVerification) { connection_ = std::move(connection); }

protected:
    bool Identify(communications::Connection& c) override;
};

class Keithley197Multimeter : public KeithleyMeter {
public:
    Keithley197Multimeter();
    const automation::MemberTable* Members() const override;
    void ClearErrorQueue() override;
    bool AutoRanging() override;
    void SetAutoRanging(bool value) override;
    // The function is chosen on the meter's front panel.
    void SetMeasurementFunction(const automation::Variant& value) override;
    double Range() override;
    void SetSerialNumber(const std::string& value) override;

protected:
    bool Identify(communications::Connection& c) override;
};

}  // namespace devices
