#pragma once
// The drivers of the two-channel Mensor pressure controllers, CPC6000 and
// CPC6050. Both speak the controller's line commands ("CHAN A", "SETPT?",
// "ERRORNO?" ...), each command followed by CR LF; every reply starts with one
// filler character that is dropped and ends with CR LF that is removed. On a
// TCP connection a keep-alive timer asks for the identity after ten idle
// minutes, so that the controller does not drop the line.
//
// Channels are named "A" and "B" (letter case ignored); any other channel is
// refused with 0x80070057 before anything is sent.
//
// GetTransducerSNs answers an array of serial numbers, Null when there are
// none, or, when the reading failed, a Long holding the failure's number.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/frame/frame.h"
#include "devices/frame/frmTimers.h"
#include "instrumentation/Instrument.h"

namespace devices {

// The first error number the Mensor drivers raise.
inline constexpr uint32_t kMensorErrorBase = 0x80040500u;

class MensorCPC6000 : public DriverFrame, public virtual instrumentation::PressureController {
public:
    using Variant = automation::Variant;
    MensorCPC6000();
    ~MensorCPC6000() override;
    const automation::MemberTable* Members() const override;

    // Instrument
    void CheckForSystemError() override;
    void ClearErrorQueue() override;
    std::string Command() override { return lastCommand_; }
    void SetCommand(const std::string& value) override;
    ConnectionPtr Connection() override;
    void SetConnection(ConnectionPtr value) override;
    int32_t Initialize() override;
    std::string LastResponse() override { return lastResponse_; }
    std::string Manufacturer() override { return Identity(manufacturer_); }
    std::string ModelNumber() override { return Identity(model_); }
    int32_t OperationalStatus() override { NotImplemented(); }
    int32_t QuestionableStatus() override { NotImplemented(); }
    void Reset() override;
    std::string Response() override;
    std::string Revision() override { return Identity(revision_); }
    std::string SerialNumber() override { return Identity(serial_); }
    void ShutDown() override;
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    // PressureController
    Variant ActiveChannel() override;
    void SetActiveChannel(const Variant& value) override;
    bool AutoRanging(const Variant& Index = {}) override;
    void SetAutoRanging(const Variant& Index, bool value) override;
    bool DifferentialMode(const Variant& Index = {}) override;
    void SetDifferentialMode(const Variant& Index, bool value) override;
    bool DifferentialUnit(const Variant& = {}) override { return false; }
    double FullScalePressure(const Variant& Index = {}) override;
    void SetFullScalePressure(const Variant& Index, double value) override;
    Variant GetValveNames() override { NotImplemented(); }
    Variant GetValves(const Variant& = {}) override { NotImplemented(); }
    Variant GetTransducerSNs(const Variant& Index = {}) override;
    void Halt() override;
    bool IsBusy() override;
    bool IsReZeroing(const Variant& Index = {}) override;
    void IsolatePressureOutput(const Variant& Index = {}) override;
    double Pressure(const Variant& Index = {}) override;
    void SetPressure(const Variant& Index, double value) override;
    bool PressureIsSet(const Variant& Index = {}) override;
    double PressureSetPoint(const Variant& Index = {}) override;
    void SetPressureSetPoint(const Variant& Index, double value) override;
    double PressureTolerance(const Variant& Index = {}) override;
    void SetPressureTolerance(const Variant& Index, double value) override;
    double ReferencePressure(const Variant& Index = {}) override;
    void SetReferencePressure(const Variant&, double) override { NotImplemented(); }
    void ReZero(const Variant& Index = {}) override;
    int32_t SetValves(const Variant& Valves = {}) override;
    double Temperature(const Variant& = {}) override { return 0; }
    void SetTemperature(const Variant&, double) override { NotImplemented(); }
    void Vent(const Variant& Index = {}) override;

    // The keep-alive timer (the holder's tmrTick) and its countdown.
    TimerControl& tmrKeepAlive() { return holder_->tmrTick(); }
    void InitProperties() override;

protected:
    MensorCPC6000(std::string_view className, const char* wrongDevice, const char* verifyPrefix);

    // Whether an index names a channel (not omitted, Empty, Null or "").
    static bool Given(const Variant& Index);
    // The channel an index names, upper-cased (trimmed when trim), or
    // 0x80070057 when it is neither "A" nor "B".
    std::string ChannelOf(const Variant& Index, bool trim) const;
    // Index handling of a query: the reply of q, or nullopt when the channel
    // could not be selected.
    virtual std::optional<std::string> Query(const Variant& Index, const std::string& q);
    // Index handling of a setting or action, then the error check.
    virtual void Setting(const Variant& Index, const std::string& s);
    // Selects channel c: true when the controller reads it back.
    bool Select(const std::string& c);
    std::string Ask(const std::string& q);
    double Number(const std::string& q) { return Leading(Ask(q)); }
    // The number at the head of a reply; a reply without one raises.
    double Leading(const std::string& reply) const;
    static std::string Upper(std::string s);
    static std::string NumberText(double v);
    [[noreturn]] void InvalidArgument() const;
    void CheckFinite(double v) const;
    void ReadIdentity();
    std::string& Identity(std::string& field);
    bool IsTcp(const ConnectionPtr& c) const;
    // On TCP, drops what waits on the line before a command goes out: a
    // reply the last exchange left behind (another instrument answering a
    // command that has none) must not stand for the next command's reply.
    void DropStaleReplies();
    void KeepAliveTick();

    const char* verifyPrefix_;
    std::string lastCommand_;
    std::string lastResponse_;
    std::string manufacturer_, model_, serial_, revision_;
    bool initialized_ = false;
    int exchange_ = 0;  // depth of Command and Response in progress
    // A query went out and its reply has not been read yet (a client's raw
    // Command and Response included): the reply on the line is the query's.
    bool awaitingReply_ = false;
    std::unique_ptr<frmTimers> holder_;
};

class MensorCPC6050 : public MensorCPC6000 {
public:
    MensorCPC6050();
    ~MensorCPC6050() override;
    const automation::MemberTable* Members() const override;

    void CheckForSystemError() override;
    void SetCommand(const std::string& value) override;
    void SetConnection(ConnectionPtr value) override;
    int32_t Initialize() override;
    void ShutDown() override;
    bool VerifyDevice(ConnectionPtr DeviceConnection = nullptr) override;

    Variant ActiveChannel() override;
    void SetActiveChannel(const Variant& value) override;
    bool AutoRanging(const Variant& Index = {}) override;
    bool CalibrationDisabled(const Variant& Index = {});
    void SetCalibrationDisabled(const Variant& Index, bool value);
    bool DifferentialMode(const Variant& Index = {}) override;
    void Halt() override;
    bool IsBusy() override;
    bool IsReZeroing(const Variant& Index = {}) override;
    double Pressure(const Variant& Index = {}) override;
    void SetPressureTolerance(const Variant& Index, double value) override;
    double ReferencePressure(const Variant& Index = {}) override;
    void ReZero(const Variant& Index = {}) override;
    int32_t SetValves(const Variant& Valves = {}) override;

    bool CalibrationMemory(char channel) const { return channel == 'A' ? calA_ : calB_; }

protected:
    std::optional<std::string> Query(const Variant& Index, const std::string& q) override;
    void Setting(const Variant& Index, const std::string& s) override;
    // Selects the channel of Index (none: the active one stays); a channel
    // the controller refuses raises 0x80070057 once the previous channel is
    // back.
    void SelectChannel(const Variant& Index);

private:
    bool calA_ = false, calB_ = false;
    // Whether Initialize read them (only those are written back).
    bool calRead_ = false;
};

}  // namespace devices
