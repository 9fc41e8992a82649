#pragma once
// The temperature chamber drivers and the resistance thermometer:
//
//   Thermotron2800Oven            "Devices.Thermotron2800Oven"
//   Thermotron3200Oven            "Devices.Thermotron3200Oven"
//   SunChamberEC1x                "Devices.SunChamberEC1x"
//   ResistanceTemperatureDevice   "Devices.ResistanceTemperatureDevice"
//
// The chambers share ChamberFrame: Key with the link's addressing text,
// taking a connection after checking the device, the last command and reply,
// the wrapping of errors and, for the Thermotron, the keep-alive timer that
// asks for the identity after ten idle ticks of a minute on an open TCP line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/frame/frame.h"
#include "devices/frame/frmTimers.h"
#include "communications/SerialPort.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/event.h"

namespace netrova {
class TcpIp;
}

namespace devices {

inline constexpr const char* PROGID_THERMOTRON2800 = "Devices.Thermotron2800Oven";
inline constexpr const char* PROGID_THERMOTRON3200 = "Devices.Thermotron3200Oven";
inline constexpr const char* PROGID_SUNEC1X = "Devices.SunChamberEC1x";
inline constexpr const char* PROGID_RTD = "Devices.ResistanceTemperatureDevice";

// The status word of the 2800 ("DST").
enum CONST_ThermotronStatus : int32_t {
    THERM_KEYBOARDLOCK = 128,
    THERM_ALARMSTATUS = 64,
    THERM_MODEL = 32,
    THERM_TEMPSCALE = 16,
    THERM_PROGRAMSUSPENDED = 8,
    THERM_OPERATINGMODE = 7,
    THERM_OM_STOP = 0,
    THERM_OM_START = 1,
    THERM_OM_RUNMANUAL = 2,
    THERM_OM_RUNPROGRAM = 3,
    THERM_OM_HOLDPROGRAM = 4,
    THERM_OM_PROGRAMENTRY = 5,
    THERM_OM_SETUPMODE = 6,
    THERM_OM_DELAYEDSTART = 7,
};

// The alarm word of the 2800 ("DAL").
enum CONST_ThermotronAlarmStatus : int32_t {
    THERM_CHANNEL1DEVIATION = 1,
    THERM_CHANNEL1PROCESS = 2,
    THERM_CHANNEL2DEVIATION = 4,
    THERM_CHANNEL2PROCESS = 8,
};

// Shared chamber helpers.
namespace chamber {
// The first error number the Thermotron drivers raise.
inline constexpr uint32_t kErrorBase = 0x80040600u;
// s without the CR and LF it ends with.
inline std::string TrimLineEnds(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}
// The number at the head of a reply; a reply without one raises source's
// error, so a garbled or foreign reply never reads as a value.
double Leading(const std::string& reply, const std::string& source);
// A value that becomes part of a command must be a finite number.
void CheckFinite(double v, const std::string& source);
// Whether the whole text (blanks around it allowed) reads as a number.
bool WholeNumber(const std::string& text, double* value);
// Nearest whole number, halves to even, as a Long.
int32_t RoundEven(double v);
}  // namespace chamber

class ChamberFrame : public DriverFrame, public virtual instrumentation::TemperatureController {
public:
    ~ChamberFrame() override;
    std::string Key() override;
    std::string Command() override { return lastCommand_; }
    std::string LastResponse() override { return lastResponse_; }
    void SetConnection(ConnectionPtr value) override;

    // The keep-alive timer (only the Thermotron drivers have one).
    TimerControl* tmrKeepAlive() { return holder_ ? &holder_->tmrTick() : nullptr; }

protected:
    ChamberFrame(std::string_view className, bool keepAlive);
    // The link-addressing text Key puts in front of the connection's class;
    // nullopt: the class has none (no "-" either).
    virtual std::optional<std::string> AddressingText() { return std::nullopt; }
    // The identity query of the keep-alive tick; what a tick does with an error.
    virtual void KeepAliveQuery() {}
    // Whether an exchange with the controller is in progress (its reply not
    // yet read): nothing else may speak on the line meanwhile.
    virtual bool ExchangeOpen() const { return false; }
    // Raises the error being handled again through the library's re-reporting.
    [[noreturn]] void Wrap(const std::string& member) const { ComErrors::RaiseError(ClassName(), member); }
    template <class F>
    auto Wrapped(const std::string& member, F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (...) {
            Wrap(member);
        }
    }
    void RestartCountdown();
    void KeepAliveTick();
    // Whether a connection is one of the TCP connections.
    static bool IsTcp(const ConnectionPtr& c);

    // A reply was refused (another address, no addressing, garbage): what
    // else came with it on a serial line is dropped before the next command.
    void LineUnsettled() { unsettled_ = true; }
    void SettleLine(const ConnectionPtr& c);

    std::string lastCommand_;
    std::string lastResponse_;
    std::unique_ptr<frmTimers> holder_;
    bool unsettled_ = false;
    // A command that is answered went out and its reply is not read yet (a
    // client's raw Command and Response included).
    bool awaiting_ = false;
    // A tick reads a countdown that is not a whole number as 10 and passes
    // over a failing query (the timer keeps running).
    bool lenientTick_ = false;
};

// ---- Sun EC1x

class SunChamberEC1x : public ChamberFrame {
public:
    using Variant = automation::Variant;
    SunChamberEC1x();
    ~SunChamberEC1x() override;
    const automation::MemberTable* Members() const override;

    void CheckForSystemError() override { NotImplemented(); }
    void ClearErrorQueue() override { NotImplemented(); }
    void SetCommand(const std::string& value) override;
    void SetConnection(ConnectionPtr value) override;
    int32_t Initialize() override;
    std::string Manufacturer() override { return "Sun Electronic Systems, Inc."; }
    std::string ModelNumber() override { return "EC1x"; }
    int32_t OperationalStatus() override { NotImplemented(); }
    int32_t QuestionableStatus() override { NotImplemented(); }
    void Reset() override;
    std::string Response() override;
    std::string Revision() override { return ""; }
    void ShutDown() override;
    bool VerifyDevice(ConnectionPtr = nullptr) override { return true; }

    void Halt() override;
    double Humidity() override { NotImplemented(); }
    double Temperature() override { return Query("TEMP?"); }
    void SetTemperature(double value) override;
    bool TemperatureIsSet() override;
    double TemperatureSetPoint() override { return Query("SET?"); }
    void SetTemperatureSetPoint(double value) override;
    double TemperatureTolerance() override { return tolerance_; }
    void SetTemperatureTolerance(double value) override;

    double TemperatureRampRate() { return Query("RATE?"); }
    void SetTemperatureRampRate(double value);
    double UserTemperature() { return Query("UCHAN?"); }
    Variant WaitPeriod();
    void SetWaitPeriod(const Variant& value);

    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

protected:

private:
    double Query(const std::string& q);
    void Order(const std::string& o, const char* failure);
    double tolerance_ = 1.0;
};

// ---- Thermotron 2800

class Thermotron2800Oven : public ChamberFrame {
public:
    using Variant = automation::Variant;
    Thermotron2800Oven();
    ~Thermotron2800Oven() override;
    const automation::MemberTable* Members() const override;

    void CheckForSystemError() override;
    void ClearErrorQueue() override;
    void SetCommand(const std::string& value) override;
    ConnectionPtr Connection() override;
    void SetConnection(ConnectionPtr value) override;
    int32_t Initialize() override;
    std::string Manufacturer() override { return "Thermotron Industries"; }
    std::string ModelNumber() override;
    int32_t OperationalStatus() override { return Status(); }
    int32_t QuestionableStatus() override { return AlarmStatus(); }
    void Reset() override;
    std::string Response() override;
    std::string Revision() override;
    void ShutDown() override;
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;
    bool VerifyDevice(ConnectionPtr DeviceConnection, const Variant& UsePrefixProtocol);

    void Halt() override;
    double Humidity() override;
    double Temperature() override;
    void SetTemperature(double value) override;
    bool TemperatureIsSet() override;
    double TemperatureSetPoint() override;
    void SetTemperatureSetPoint(double value) override;
    double TemperatureTolerance() override { return tolerance_; }
    void SetTemperatureTolerance(double value) override;

    int32_t AlarmStatus();
    int32_t Status();
    int32_t MultiDropAddress();
    void SetMultiDropAddress(int32_t value);
    bool UsePrefixProtocol() const { return prefix_; }
    void SetUsePrefixProtocol(bool value);
    void SetSerialNumber(const std::string& value) override;

    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

    // The rounds ClearErrorQueue asks before it gives up.
    static constexpr int kClearRounds = 32;

protected:
    std::optional<std::string> AddressingText() override;
    void KeepAliveQuery() override;
    bool ExchangeOpen() const override { return awaiting_; }

private:
    std::string FormatCommand(const std::string& text, bool prefix, const ConnectionPtr& c) const;
    std::string ReadReply(bool prefix, ConnectionPtr c);
    static void DiscardTcpIpReply(const ConnectionPtr& c);
    std::string Query(const std::string& code);
    void Order(const std::string& code);
    [[noreturn]] void RaiseCode(int code) const;
    bool prefix_ = false;
    double tolerance_ = 1.0;
};

// ---- Thermotron 3200

enum CONST_Thermotron3200Terminator : int32_t {
    THERM_TERM_LASTINPUT = 0,
    THERM_TERM_CR = 1,
    THERM_TERM_LF = 2,
    THERM_TERM_CRLF = 3,
};

enum CONST_Thermotron3200Status : int32_t {
    THERM_OM_3200_RUNPROGRAM = 1,
    THERM_OM_3200_HOLDPROGRAM = 2,
    THERM_OM_3200_RUNMANUAL = 16,
    THERM_OM_3200_HOLDMANUAL = 32,
};

enum CONST_Thermotron3200AlarmStatus : int32_t {
    THERM_LOWDEVIATION = 1,
    THERM_HIGHDEVIATION = 2,
    THERM_LOWPROCESS = 16,
    THERM_HIGHPROCESS = 32,
};

class Thermotron3200Oven : public ChamberFrame {
public:
    using Variant = automation::Variant;
    Thermotron3200Oven();
    ~Thermotron3200Oven() override;
    const automation::MemberTable* Members() const override;

    void CheckForSystemError() override;
    void ClearErrorQueue() override;
    void SetCommand(const std::string& value) override;
    void SetConnection(ConnectionPtr value) override;
    int32_t Initialize() override;
    std::string Manufacturer() override { return "Thermotron"; }
    std::string ModelNumber() override;
    int32_t OperationalStatus() override { return Status(); }
    int32_t QuestionableStatus() override { return AlarmStatus(1); }
    void Reset() override;
    std::string Response() override;
    std::string Revision() override;
    std::string SerialNumber() override;
    void SetSerialNumber(const std::string& value) override;
    void ShutDown() override;
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;
    Variant Property(const std::string& Name) override;
    void SetProperty(const std::string& Name, const Variant& value) override;

    void Halt() override;
    double Humidity() override { return ProcessVariable(2); }
    double Temperature() override { return ProcessVariable(1); }
    void SetTemperature(double value) override;
    bool TemperatureIsSet() override;
    double TemperatureSetPoint() override { return SetPoint(1); }
    void SetTemperatureSetPoint(double value) override { SetSetPoint(1, value); }
    double TemperatureTolerance() override;
    void SetTemperatureTolerance(double value) override { SetDeviation(1, value); }

    int32_t AlarmStatus(int32_t Channel);
    double Deviation(int32_t Index);
    void SetDeviation(int32_t Index, double value);
    double ProcessVariable(int32_t Index);
    double SetPoint(int32_t Index);
    void SetSetPoint(int32_t Index, double value);
    int32_t Status();
    bool SendAcknowledgement() const { return ack_; }
    void SetSendAcknowledgement(bool value);
    int32_t Terminator() const { return terminator_; }
    void SetTerminator(int32_t value);
    bool UsePrefixProtocol() const { return prefix_; }
    void SetUsePrefixProtocol(bool value);

    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

    static constexpr int kClearRounds = 32;
    // How long a reply on the event-driven line, or the identity during a
    // check over a plain TCP connection, may take.
    static constexpr int kReplyMs = 5000;

protected:
    std::optional<std::string> AddressingText() override;
    void KeepAliveQuery() override;
    bool ExchangeOpen() const override { return reading_ > 0 || awaiting_; }

private:
    // Refuses a call that arrives while a reply is awaited: the line carries
    // one exchange at a time. The reply waits run nothing of the client's;
    // only a transport that opens inside a read (a serial port's settling
    // pause lets events through) could still bring one here.
    void RefuseNested() const;
    std::string T() const;
    std::string Frame(const std::string& text, const ConnectionPtr& c);
    std::string ReadFrom(const ConnectionPtr& c);
    std::string ReadEventDriven();
    std::string ReadPlainTcp(const ConnectionPtr& c);
    void ReadAcknowledgement(const ConnectionPtr& c);
    std::string Ask(const std::string& q);
    double Number(const std::string& q) { return chamber::Leading(Ask(q), ClassName()); }
    void Setting(const std::string& s);
    [[noreturn]] void RaiseCode(int code) const;
    [[noreturn]] void NoConnection() const;
    void TakeEventDriven(const std::shared_ptr<netrova::TcpIp>& t);
    void ReleaseEventDriven();
    void OnDataReceived();
    void OnClosed();

    bool prefix_ = true;
    int32_t terminator_ = THERM_TERM_LASTINPUT;
    bool ack_ = true;
    std::string serialCache_;
    std::string rx_;
    int reading_ = 0;
    int replyMs_ = kReplyMs;  // shorter while the driver is released
    std::shared_ptr<netrova::TcpIp> mpTcpIp_;
    std::vector<automation::Event<>::Subscription> subscriptions_;
    // Subscriptions of a connection replaced inside its own event.
    std::vector<automation::Event<>::Subscription> retired_;
};

// ---- The resistance thermometer

class ResistanceTemperatureDevice : public virtual instrumentation::TemperatureController,
                                    public automation::Persistable {
public:
    using Variant = automation::Variant;
    using MeterPtr = std::shared_ptr<instrumentation::Multimeter>;
    using InstrumentPtr = std::shared_ptr<instrumentation::Instrument>;
    ResistanceTemperatureDevice() { InitProperties(); }
    std::string ClassName() const override { return PROGID_RTD; }
    const automation::MemberTable* Members() const override;

    bool FourWireMeasurements() const { return fourWire_; }
    void SetFourWireMeasurements(bool v);
    MeterPtr Multimeter();
    void SetMultimeter(MeterPtr v);
    std::string MultimeterPostReadCommands() const { return meterPost_; }
    void SetMultimeterPostReadCommands(const std::string& v);
    std::string MultimeterPreReadCommands() const { return meterPre_; }
    void SetMultimeterPreReadCommands(const std::string& v);
    double Slope() const { return slope_; }
    void SetSlope(double v);
    InstrumentPtr SupportInstrument();
    void SetSupportInstrument(InstrumentPtr v);
    std::string SupportInstrumentPostReadCommands() const { return supportPost_; }
    void SetSupportInstrumentPostReadCommands(const std::string& v);
    std::string SupportInstrumentPreReadCommands() const { return supportPre_; }
    void SetSupportInstrumentPreReadCommands(const std::string& v);
    double Temperature() override;
    double ZeroOffset() const { return offset_; }
    void SetZeroOffset(double v);

    // Everything else of the interfaces: 0x80004001.
    void CheckForSystemError() override { No(); }
    void ClearErrorQueue() override { No(); }
    std::string Command() override { No(); }
    void SetCommand(const std::string&) override { No(); }
    ConnectionPtr Connection() override { No(); }
    void SetConnection(ConnectionPtr) override { No(); }
    int32_t ConnectionsNotSupported() override { No(); }
    int32_t Initialize() override { No(); }
    std::string Key() override { No(); }
    std::string LastResponse() override { No(); }
    std::string Manufacturer() override { No(); }
    std::string ModelNumber() override { No(); }
    int32_t OperationalStatus() override { No(); }
    Variant Property(const std::string&) override { No(); }
    void SetProperty(const std::string&, const Variant&) override { No(); }
    int32_t QuestionableStatus() override { No(); }
    void Reset() override { No(); }
    std::string Response() override { No(); }
    std::string Revision() override { No(); }
    std::string SerialNumber() override { No(); }
    void ShutDown() override { No(); }
    bool VerifyDevice(ConnectionPtr = nullptr) override { No(); }
    void Halt() override { No(); }
    double Humidity() override { No(); }
    void SetTemperature(double) override { No(); }
    bool TemperatureIsSet() override { No(); }
    double TemperatureSetPoint() override { No(); }
    void SetTemperatureSetPoint(double) override { No(); }
    double TemperatureTolerance() override { No(); }
    void SetTemperatureTolerance(double) override { No(); }

    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

private:
    [[noreturn]] void No() const;
    MeterPtr meter_;
    InstrumentPtr support_;
    std::string meterPre_, meterPost_, supportPre_, supportPost_;
    double slope_ = 0.38536;
    double offset_ = 100.0;
    bool fourWire_ = false;
};

}  // namespace devices
