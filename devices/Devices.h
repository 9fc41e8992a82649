#pragma once
// The Devices library (libdevices.so): one driver class per supported
// instrument model. A client creates a driver by its ProgID, gives it a
// Communications connection and drives it through the Instrumentation
// interfaces (instrumentation/Instrument.h):
//
//   auto dmm = automation::CreateObjectAs<instrumentation::Multimeter>(devices::PROGID_KEITHLEY192);
//   dmm->SetConnection(gpibDevice);
//   dmm->SetMeasurementFunction(automation::Variant("VOLT:DC"));
//   double v = dmm->Reading();
//
// Other members of a driver's own interface are reached by name through
// Instrument::Property (for example "SerialNumber"). Errors are
// automation::AutomationError with the driver's ProgID as source.
#include <cstdint>

namespace devices {

// The classes of the library, registered under "Devices.<Class>".
inline constexpr const char* PROGID_KEITHLEY192 = "Devices.Keithley192Multimeter";
inline constexpr const char* PROGID_KEITHLEY195 = "Devices.Keithley195Multimeter";
inline constexpr const char* PROGID_KEITHLEY196 = "Devices.Keithley196Multimeter";
inline constexpr const char* PROGID_KEITHLEY197 = "Devices.Keithley197Multimeter";
inline constexpr const char* PROGID_KEITHLEY199 = "Devices.Keithley199Multimeter";
inline constexpr const char* PROGID_FLUKE8842 = "Devices.Fluke8842Multimeter";
inline constexpr const char* PROGID_FLUKE8840 = "Devices.Fluke8840Multimeter";
inline constexpr const char* PROGID_KEITHLEY2000 = "Devices.Keithley2000Multimeter";
inline constexpr const char* PROGID_MENSORCPC6000 = "Devices.MensorCPC6000";
inline constexpr const char* PROGID_MENSORCPC6050 = "Devices.MensorCPC6050";
inline constexpr const char* PROGID_DHIPPC3 = "Devices.DHIPPC3";
inline constexpr const char* PROGID_RUSKA7615 = "Devices.Ruska7615PressureController";

// ---- Enumerations of the library's type library

// Device errors of the Fluke meters: FLUKE_ERROR OR the meter's error code.
enum CONST_Fluke8842ErrorCodes : uint32_t {
    FLUKE_OK = 0,
    FLUKE_ERROR = 0x80040500u,
    FLUKE_ERR_ANALOGSELFTEST = 0x80040501u,
    FLUKE_ERR_DIGITALSELFTEST = 0x80040519u,
    FLUKE_ERR_OPERATION = 0x8004051Eu,
};

// The command language a Keithley 2000 answers in.
enum CONST_K2000CommandLanguage : int32_t {
    K2000CL_UNKNOWN = 0,
    K2000CL_SCPI = 1,
    K2000CL_KEITHLEY199 = 2,
    K2000CL_FLUKE8842 = 3,
};

// Bits of the Ruska 7615's operation condition register.
enum Ruska7615OperationStatusBits : int32_t {
    Ruska7615StatusCalibrating = 1,
    Ruska7615StatusSettling = 2,
    Ruska7615StatusRanging = 4,
    Ruska7615StatusSweeping = 8,
    Ruska7615StatusMeasuring = 16,
    Ruska7615StatusWaitingForTrigger = 32,
    Ruska7615StatusCorrecting = 128,
    Ruska7615StatusSelfTest = 256,
    Ruska7615StatusInstrumentSummary = 0x2000,
    Ruska7615StatusProgramRunning = 0x4000,
};

// Bits of the Ruska 7615's questionable condition register.
enum Ruska7615QuestionableStatusBits : int32_t {
    Ruska7615QuestionableVoltage = 1,
    Ruska7615QuestionableCurrent = 2,
    Ruska7615QuestionableTime = 4,
    Ruska7615QuestionableTemperature = 8,
    Ruska7615QuestionablePhase = 32,
    Ruska7615QuestionableModulation = 64,
    Ruska7615QuestionableCalibration = 128,
    Ruska7615QuestionablePressure = 256,
    Ruska7615QuestionableInstrumentSummary = 0x2000,
    Ruska7615QuestionableCommandWarning = 0x4000,
};

}  // namespace devices
