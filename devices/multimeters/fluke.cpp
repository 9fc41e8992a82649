/*
 * Drives two bench meters through one shared class, with a constant record per model supplying
 * names, range tables and the switches that change behaviour. A typical member clears the meter's
 * error state with X0, sends a short command or G query, picks characters out of the reply by
 * position and finishes with the error check, which raises the meter's own error. The function
 * digit of a reply selects a row in the table the constructor built. Model number and revision are
 * remembered once read, so later calls send nothing.
 */
#include "devices/multimeters/fluke.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "devices/Devices.h"
#include "devices/multimeters/meter_members.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/error.h"
#include "platform/runtime/val.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_FLUKE8842, devices::Fluke8842Multimeter)
AUTOMATION_REGISTER_CLASS(devices::PROGID_FLUKE8840, devices::Fluke8840Multimeter)

namespace devices {

using automation::Variant;

namespace {

// Each limit row is indexed by the meter's range digit: 1 to 6 are R1 to R6, 8 is R8, and the
// zeros at 0 and 7 stand for codes that are no range. Where a limit repeats, the first match wins,
// so 0.5 on CURR:DC skips the four 0.2 entries and gets R5.
const FlukeModel k8842{
    "Fluke8842Multimeter", "8842", "FLUKE,8842", true, false, false, false,
    {{"VOLT:DC", 1, {0, 0.2, 2, 20, 200, 1000, 1000, 0, 0.02}},
     {"VOLT:AC", 2, {0, 0.2, 2, 20, 200, 700, 700, 0, 0.02}},
     {"RES", 3, {0, 200, 2000, 20000, 200000, 2000000, 20000000, 0, 20}},
     {"FRES", 4, {0, 200, 2000, 20000, 200000, 2000000, 20000000, 0, 20}},
     {"CURR:DC", 5, {0, 0.2, 0.2, 0.2, 0.2, 2, 2, 0, 0.2}},
     {"CURR:AC", 6, {0, 0.2, 0.2, 0.2, 0.2, 2, 2, 0, 0.2}}}};

// Index 0 holds the function's highest limit here, which Range returns while the meter
// auto-ranges. The rows stop at index 6, so there is no R8 entry, and with 2 in every CURR slot a
// value up to 2 selects R1.
const FlukeModel k8840{
    "Fluke8840Multimeter", "8840", "FLUKE,8840", false, true, true, true,
    {{"VOLT:DC", 1, {1000, 0.2, 2, 20, 200, 1000, 1000}},
     {"VOLT:AC", 2, {700, 0.2, 2, 20, 200, 700, 700}},
     {"RES", 3, {20000000, 200, 2000, 20000, 200000, 2000000, 20000000}},
     {"FRES", 4, {20000000, 200, 2000, 20000, 200000, 2000000, 20000000}},
     {"CURR:DC", 5, {2, 2, 2, 2, 2, 2, 2}},
     {"CURR:AC", 6, {2, 2, 2, 2, 2, 2, 2}}}};

struct ErrorText {
    const char* code;
    const char* text;
};

const char* const kBadCal = "(Previous cal may be wrong or there may be a hardware problem.)";

// Codes are compared as two-character text, so the leading zero matters: "01" matches and "1" does
// not.
const ErrorText kErrorTexts[] = {
    {"01", "200 VAC, Zero"},
    {"02", "700 VAC, Zero"},
    {"03", "mA AC, Zero"},
    {"04", "mA DC, Zero"},
    {"05", "200 VDC, Zero"},
    {"06", "1000 VDC, Zero"},
    {"07", "1000 VDC, Zero"},
    {"08", "20 VDC + 20M Ohms"},
    {"09", "20 VDC + 2000k Ohms"},
    {"10", "2 VDC + 2000k Ohms"},
    {"11", "200 Ohm Overrange"},
    {"12", "2k Ohm Overrange"},
    {"13", "20k Ohm Overrange"},
    {"14", "200k Ohm Overrange"},
    {"15", "1000 VDC + X10 T/H + 20M Ohms"},
    {"16", "200 VDC + 200k Ohms"},
    {"17", "200 VDC + 20k Ohms"},
    {"25", "In-Guard uC Internal RAM"},
    {"26", "Display RAM"},
    {"27", "In-Guard uC Internal Program Memory"},
    {"28", "External Program Memory"},
    {"29", "Calibration Memory"},
    {"30", "AC functions available only with 8842A-09 True RMS AC option."},
    {"31", "mA AC or mA DC function selected while REAR inputs selected."},
    {"32", "OFFSET selected with reading unavailable for overrange."},
    {"40", nullptr},  // the two calibration texts are joined below
    {"41", nullptr},
    {"42", "Calibration memory write error.  (Probably a hardware problem.)"},
    {"50", "Guard crossing error detected by In-Guard uC."},
    {"51", "Calibration command not valid unless calibration mode is enabled."},
    {"52", "Command not valid at this time."},
    {"53", "Invalid calibration value in Put command."},
    {"54", "Command not valid in calibration verification."},
    {"56", "Variable inputs not allowed during A/D calibration.  Use prompt value."},
    {"60", "Device-dependent commands not valid during self test."},
    {"71", "Syntax error in device dependent command string."},
    {"72", "Guard crossing error detected by out Guard uC."},
    {"73", "Guard crossing error detected at power on or CAL ENABLE switch on at power on."},
    {"77", "IEEE-488 Interface self-test error."},
};

}  // namespace

// The returned pointer refers to a literal or to one of the two static strings, so callers neither
// copy nor free it. Codes in the gaps, such as "18", give nullptr.
const char* FlukeErrorText(const std::string& code) {
    static const std::string k40 = std::string("Computed calibration constant out of range.  ") + kBadCal;
    static const std::string k41 =
        std::string("Calibration input out of acceptable range.  ") + "Check that the input is correct.  " + kBadCal;
    for (const auto& e : kErrorTexts) {
        if (code != e.code) continue;
        if (code == "40") return k40.c_str();
        if (code == "41") return k41.c_str();
        return e.text;
    }
    return nullptr;
}

// The model is held by reference and must outlive the driver, which the namespace-level constants
// do. The rows are copied into this instance's own function table.
FlukeMeter::FlukeMeter(const FlukeModel& model) : DriverFrame(model.className), model_(model) {
    functions_ = std::make_shared<devices::MeterFunctions>();
    for (const auto& row : model_.functions) {
        auto f = functions_->Add();
        f->FunctionName = row.name;
        f->FunctionNumber = row.number;
        f->RangeUpperLimits = row.limits;
    }
}

const automation::MemberTable* FlukeMeter::Members() const {
    static const automation::MemberTable table = MeterMemberTable<FlukeMeter>({"QuestionableStatus"});
    return &table;
}

void FlukeMeter::RaiseDeviceError(const std::string& code) {
    // std::stoi throws on empty or non-numeric text, so such a code counts as 0 and the message
    // quotes it instead. The cast is needed because std::isdigit is undefined for negative char
    // values.
    const bool numeric = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    const uint32_t number = FLUKE_ERROR | static_cast<uint32_t>(numeric ? std::stoi(code) : 0);
    const char* text = FlukeErrorText(code);
    // A code the table does not know is still the meter's error: it is
    // reported as one, not as a failed table look-up.
    automation::Raise(number, ClassName(), text ? text : "Unknown device error code \"" + code + "\".");
}

void FlukeMeter::CheckForSystemError() {
    if (!model_.checkAlways) {
        // Without a GPIB connection, or with the error bit clear in the serial poll, this returns
        // before any command is sent.
        auto g = GpibConnection();
        if (!g || !(g->ResponseByte() & kMeterErrorBit)) return;
    }
    SetCommand("G7");
    const std::string r = Response();
    // The code is the third and fourth characters; a reply of two characters or fewer gives an
    // empty code, which is raised as unknown.
    const std::string code = r.size() > 2 ? r.substr(2, 2) : std::string();
    if (model_.checkAlways && code == "00") return;
    RaiseDeviceError(code);
}

int32_t FlukeMeter::Initialize() {
    if (!model_.resetOnInitialize) return DriverFrame::Initialize();
    try {
        SetCommand("*");
        return Required().Initialize();
    } catch (...) {
        ComErrors::RaiseError(ClassName(), "Initialize");
    }
}

std::string FlukeMeter::IdentityReply() {
    ClearErrorQueue();
    SetCommand("G8");
    std::string r = Response();
    return r.compare(0, 6, "FLUKE,") == 0 ? r : std::string();
}

std::string FlukeMeter::ModelNumber() {
    if (!modelNumber_.empty()) return modelNumber_;
    const std::string r = IdentityReply();
    // In "FLUKE,8842A,0,V2.1" the search from 6 finds the comma at 11, so five characters,
    // "8842A", are taken.
    const size_t comma = r.empty() ? std::string::npos : r.find(',', 6);
    // The fallback is not remembered, so the next call asks the meter again.
    if (comma == std::string::npos) return model_.fallbackModel;
    modelNumber_ = r.substr(6, comma - 6);
    CheckForSystemError();
    return modelNumber_;
}

std::string FlukeMeter::Revision() {
    if (!revision_.empty()) return revision_;
    const std::string r = IdentityReply();
    if (r.empty()) return {};
    std::string tail = r.substr(r.rfind(',') + 1);
    if (model_.revisionStripsLineEnds) {
        while (!tail.empty() && (tail.back() == '\r' || tail.back() == '\n')) tail.pop_back();
    } else {
        // The last two characters are the line end; a shorter field is
        // not an identity this meter gives.
        if (tail.size() < 2) throw rt::RuntimeError(rt::err::InvalidCall);
        tail.erase(tail.size() - 2);
    }
    revision_ = tail;
    CheckForSystemError();
    return revision_;
}

int32_t FlukeMeter::OperationalStatus() {
    auto g = GpibConnection();
    if (!g) return 0;
    try {
        return g->ResponseByte();
    } catch (...) {
        // A failed poll reads the same as a clear status byte.
        return 0;
    }
}

void FlukeMeter::Reset() {
    auto& c = Required();
    SetCommand("*");
    c.Clear();
}

bool FlukeMeter::VerifyDevice(ConnectionPtr DeviceConnection) {
    // A connection passed in wins over the driver's own, and the commands go to it directly, so a
    // candidate can be tested before it is adopted.
    ConnectionPtr c = DeviceConnection ? DeviceConnection : connection_;
    if (!c) return false;
    try {
        // The meter may still be settling from a reset: five tries, half a
        // second apart.
        for (int attempt = 0; attempt < 5; ++attempt) {
            c->SetCommand("*");
            c->SetCommand("X0");
            c->SetCommand("G8");
            if (c->Response().compare(0, 10, model_.identity) == 0) {
                c->SetCommand("*");
                Delay(50, true);
                return true;
            }
            // Also runs after the fifth miss, so a wrong meter costs 2.5 seconds; an exception
            // ends the tries at once.
            Delay(500, true);
        }
    } catch (...) {
        // A device that does not answer is not this meter.
    }
    return false;
}

std::string FlukeMeter::Configuration() {
    ClearErrorQueue();
    // Callers read the function digit at position 1 of the reply and the range digit at position
    // 2.
    SetCommand("G0");
    return Response();
}

bool FlukeMeter::AutoRanging() {
    bool on;
    if (model_.hasLowestRange) {
        ClearErrorQueue();
        SetCommand("G5");
        on = ReplyChar(Response(), 3) == '0';
    } else {
        // The 8840 has no "G5": its configuration shows range code 0 while
        // it auto-ranges.
        on = ReplyChar(Configuration(), 2) == '0';
    }
    CheckForSystemError();
    return on;
}

void FlukeMeter::SetAutoRanging(bool value) {
    ClearErrorQueue();
    SetCommand(value ? "R0" : "R7");
    CheckForSystemError();
}

Variant FlukeMeter::MeasurementFunction() {
    Variant result = Variant::Null();
    auto f = functions_->Find(Variant(ReplyDigit(Configuration(), 1)));
    CheckForSystemError();
    // An unlisted function digit leaves the result Null, where Range and SetRange raise an error.
    if (f) result = Variant(f->FunctionName);
    return result;
}

void FlukeMeter::SetMeasurementFunction(const Variant& value) {
    ClearErrorQueue();
    auto f = functions_->Find(value);
    // Raised after X0 but before any F command, so the meter keeps its function.
    if (!f) Fail("Measurement function \"" + value.ToString() + "\" cannot be found.");
    SetCommand("F" + std::to_string(f->FunctionNumber));
    CheckForSystemError();
}

double FlukeMeter::Range() {
    // Function and range come from the same reply, so they describe one moment.
    const std::string r = Configuration();
    auto f = functions_->Find(Variant(ReplyDigit(r, 1)));
    if (!f) Fail("Failed to find current measurement function.");
    const double limit = RangeLimit(ClassName(), *f, ReplyDigit(r, 2));
    CheckForSystemError();
    return limit;
}

void FlukeMeter::SetRange(double value) {
    auto f = functions_->Find(Variant(ReplyDigit(Configuration(), 1)));
    if (!f) Fail("Failed to find current measurement function.");
    if (f->RangeUpperLimits) {
        const auto& limits = *f->RangeUpperLimits;
        std::string command;
        // The lowest range (R8) is tested first; R0 and R7 are no ranges.
        if (model_.hasLowestRange && limits.size() > 8 && value <= limits[8]) command = "R8";
        // Takes the first limit that holds the value: 0.21 on VOLT:DC passes 0.2 and stops at 2,
        // giving R2. A negative value fits the lowest range; a NaN fits none and is reported as
        // too high.
        for (size_t n = 1; command.empty() && n <= 6 && n < limits.size(); ++n)
            if (value <= limits[n]) command = "R" + std::to_string(n);
        if (command.empty()) Fail("Range value " + Variant(value).ToString() + " is too high.");
        SetCommand(command);
    }
    CheckForSystemError();
}

double FlukeMeter::Reading() {
    ClearErrorQueue();
    SetCommand("?");
    Delay(50, true);
    const std::string r = Response();
    double v = 0;
    if (!HeadNumber(r, &v)) Fail("The reply \"" + Printable(r) + "\" is not a reading.");
    CheckForSystemError();
    return v;
}

Fluke8842Multimeter::Fluke8842Multimeter() : FlukeMeter(k8842) {}

Fluke8840Multimeter::Fluke8840Multimeter() : FlukeMeter(k8840) {}

}  // namespace devices
