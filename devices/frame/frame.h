#pragma once
// What every driver of the Devices library shares: identity (ClassName, Key),
// the connection it talks through and how a new one is taken, the
// pass-through members, Initialize and ShutDown, the properties reached by
// name, persistence of the connection and the serial number, and the
// re-reporting of errors. Each class's departures from the common shape are
// one row of the deviation table below; the few behaviours that are more
// than a value are small virtual hooks a driver overrides.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/replies.h"
#include "communications/Connection.h"
#include "communications/GpibDevice.h"
#include "instrumentation/ComErrors.h"
#include "instrumentation/Instrument.h"
#include "platform/automation/object.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/variant.h"

namespace devices {

using ConnectionPtr = std::shared_ptr<communications::Connection>;

// The library's error re-reporting is the one the instrument interfaces
// define: "An error in <Class>.<member>." CR LF "Error: <n>" CR LF
// "Description: <d>" CR LF, with the number kept.
namespace ComErrors {
using instrumentation::ComErrors::RaiseError;
}

// ---- The deviation table

// How Key is formed (with a connection / without one):
//   K  class name without library, "-", the connection's class, "-", its Key / "<class>-Nothing-Nothing"
//   C  ClassName, "-", the connection's Key / ClassName + "-Nothing"
//   D  ClassName, "-", the connection's Key / ClassName + "-No connection"
//   R  ClassName, "-", the Key of the inner generic instrument
enum class KeyForm { K, C, D, R };

// What Connection set does with a new connection.
enum class ConnectionRule {
    Verify,           // VerifyDevice; False raises the wrong-device text, the old connection stays
    AnyObject,        // taken without verification or traffic
    ProbeInnerMeter,  // probes for a matching inner meter (the Keithley 2000)
    InnerInstrument,  // handed to a new inner generic instrument that must identify the model
};

// How a connection read back from a property bag is applied.
enum class RestoreRule { ThroughSet, Direct, InnerObject };

struct Deviation {
    const char* className;  // without the library ("Keithley192Multimeter")
    KeyForm key;
    int32_t connectionsNotSupported;  // CONST_ConnectionDialogFlags
    std::vector<const char*> bagKeys;
    ConnectionRule connectionSet;
    const char* wrongDevice;  // the description of a refused connection, or nullptr
    RestoreRule restored;
    bool connectionGetNotifies;  // every read of Connection notifies "Connection"
    // Interface members that raise 0x80004001 ("Interface.Member" where
    // only one interface's member does).
    std::vector<const char*> notImplemented;
};

// The driver classes in the order of the library.
const std::vector<Deviation>& DeviationTable();
// The row of a class (bare class name); throws std::out_of_range for another.
const Deviation& DeviationOf(std::string_view className);

// ---- Shared routines

// Waits Milliseconds (below 1: returns at once); with DoEvents the caller's
// pending events are let through meanwhile. Runs on the clock seam. Raises
// nothing.
void Delay(int32_t Milliseconds, bool DoEvents);

// Replies read as numbers. The length of the number (sign, digits, point,
// exponent) at s[i...], 0 when none; the number at the head of a reply
// (blanks skipped), false when there is none or it is not finite.
size_t NumberLength(const std::string& s, size_t i);
bool HeadNumber(const std::string& reply, double* value);
// A reply as a message may show it (control characters as [hh], at most 40
// characters).
using common::Printable;

// The class name of an object without its library ("GpibDevice" for
// "Communications.GpibDevice").
std::string BareClassName(const automation::Object& object);

// While it lives, every wait on the connection is bounded by a short time of
// its own (the connection's own bound when that is shorter): the commands a
// driver sends as it is released must not hold the release when the
// instrument is off. The connection's settings come back afterwards.
class ShortBound {
public:
    static constexpr int32_t kMilliseconds = 1000;
    explicit ShortBound(ConnectionPtr connection);
    ~ShortBound();
    ShortBound(const ShortBound&) = delete;
    ShortBound& operator=(const ShortBound&) = delete;

private:
    ConnectionPtr connection_;
    int32_t saved_ = -1;
};

// ---- The frame

class DriverFrame : public virtual instrumentation::Instrument, public automation::Persistable {
public:
    explicit DriverFrame(std::string_view className);
    // Releasing a driver takes its connection offline only when the driver
    // is the connection's last holder: the client and other drivers may
    // still be using it.
    ~DriverFrame() override;

    std::string ClassName() const override { return className_; }
    std::string Key() override;
    ConnectionPtr Connection() override;
    void SetConnection(ConnectionPtr value) override;
    int32_t ConnectionsNotSupported() override { return row_.connectionsNotSupported; }
    int32_t Initialize() override;
    std::string Command() override;
    void SetCommand(const std::string& value) override;
    std::string Response() override;
    std::string LastResponse() override;
    std::string SerialNumber() override { return serialNumber_; }
    virtual void SetSerialNumber(const std::string& value);
    void ShutDown() override;
    automation::Variant Property(const std::string& Name) override;
    void SetProperty(const std::string& Name, const automation::Variant& value) override;

    // Persistence of the row's "Connection" and "SerialNumber" keys. Every
    // key is tried. A restored connection whose instrument cannot be
    // verified (switched off, another instrument) leaves the driver without
    // a connection but with every other saved value, and no error reaches
    // the container: the client sees the missing connection and asks for a
    // new one. A value that cannot be saved is raised once all keys are done.
    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

    const Deviation& Row() const { return row_; }

protected:
    [[noreturn]] void Fail(const std::string& description) const;  // 0x80004005
    // Refuses a connection on which this device did not answer as it should,
    // with the class's own text; a GPIB device on a board with no controller
    // setting (where nothing can answer) is refused naming that setting.
    [[noreturn]] void FailWrongDevice(const ConnectionPtr& tried) const;
    [[noreturn]] void NotImplemented(const std::string& description = {}) const;  // 0x80004001
    // The connection in use, or 0x887700AA "No connection established.".
    communications::Connection& Required();
    // The connection in use as a GPIB device (nullptr for none or another kind).
    std::shared_ptr<communications::GpibDevice> GpibConnection() const;

    // Hooks.
    // The connection a bag saves.
    virtual ConnectionPtr SavedConnection() { return connection_; }
    // The Key of the inner generic instrument (form R).
    virtual std::string InnerInstrumentKey() { NotImplemented(); }

    ConnectionPtr connection_;
    std::string serialNumber_;

private:
    bool HasBagKey(std::string_view key) const;
    const Deviation& row_;
    std::string className_;
};

}  // namespace devices
