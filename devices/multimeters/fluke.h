#pragma once
// The drivers of the Fluke 8842 and 8840 bench meters. The two speak the same
// short device-dependent commands ("F1", "R3", "G8", "?", "*", no
// terminator added), read configuration, error code and identity back with
// the "G" queries, and report device errors as FLUKE_ERROR OR the meter's
// two-digit error code with a text from one table. FlukeMeter carries what
// they share, with the model's identity, table and rules as data; where the
// 8840 departs from the 8842 (no lowest range R8, the error code read after
// every operation on any connection, "*" before Initialize, the revision's
// line end) the data says so.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/frame/frame.h"
#include "devices/multimeters/MeterFunctions.h"
#include "instrumentation/Instrument.h"

namespace devices {

struct FlukeModel {
    const char* className;
    const char* fallbackModel;  // ModelNumber when the identity does not parse
    const char* identity;       // the first ten characters VerifyDevice expects
    bool hasLowestRange;        // "R8"
    bool checkAlways;           // "G7" after every operation, not only on a serial-poll error
    bool resetOnInitialize;     // "*" before the connection's Initialize
    bool revisionStripsLineEnds;  // else the last two characters are the line end
    struct Function {
        const char* name;
        int32_t number;
        std::vector<double> limits;
    };
    std::vector<Function> functions;
};

// The error texts of both meters by two-digit code ("01" .. "77"); nullptr
// for a code without a text.
const char* FlukeErrorText(const std::string& code);

class FlukeMeter : public DriverFrame, public virtual instrumentation::Multimeter {
public:
    explicit FlukeMeter(const FlukeModel& model);
    const automation::MemberTable* Members() const override;

    // Instrument
    void CheckForSystemError() override;
    void ClearErrorQueue() override { SetCommand("X0"); }
    int32_t Initialize() override;
    std::string Manufacturer() override { return "Fluke Corporation"; }
    std::string ModelNumber() override;
    int32_t OperationalStatus() override;
    int32_t QuestionableStatus() override { NotImplemented(); }
    void Reset() override;
    std::string Revision() override;
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    // Multimeter
    bool AutoRanging() override;
    void SetAutoRanging(bool value) override;
    automation::Variant MeasurementFunction() override;
    void SetMeasurementFunction(const automation::Variant& value) override;
    void SetRange(double value) override;
    double Range() override;
    double Reading() override;

    // Library-internal: the function table itself (not a copy).
    std::shared_ptr<devices::MeterFunctions> MeterFunctions() const { return functions_; }

protected:

private:
    // Own "G0" after the clearing; the reply.
    std::string Configuration();
    // The error of a two-digit code read with "G7".
    [[noreturn]] void RaiseDeviceError(const std::string& code);
    // The identity reply, when it begins with "FLUKE,"; "" otherwise.
    std::string IdentityReply();

    const FlukeModel& model_;
    std::shared_ptr<devices::MeterFunctions> functions_;
    std::string modelNumber_;
    std::string revision_;
};

class Fluke8842Multimeter : public FlukeMeter {
public:
    Fluke8842Multimeter();
};

class Fluke8840Multimeter : public FlukeMeter {
public:
    Fluke8840Multimeter();
};

}  // namespace devices
