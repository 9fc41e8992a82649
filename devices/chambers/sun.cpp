/*
 * Drives a temperature chamber controller by exchanging lines of text over whatever connection it
 * is given. SetCommand sends a line and Response fetches the answer; Query pairs them to read a
 * number, and Order pairs them to demand a plain OK. The controller answers settings as well as
 * queries, so each send needs its read, or later answers would be matched to the wrong command.
 * Setting a temperature is a sequence of three orders, and the first one refused ends it.
 */
#include <cmath>

#include "devices/chambers/Chambers.h"
#include "devices/chambers/chamber_members.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"

AUTOMATION_REGISTER_CLASS(devices::PROGID_SUNEC1X, devices::SunChamberEC1x)

namespace devices {

using automation::Variant;

SunChamberEC1x::SunChamberEC1x() : ChamberFrame("SunChamberEC1x", false) {}

// ShutDown may raise when the connection fails, and an exception leaving a destructor would end
// the program, so it is swallowed here.
SunChamberEC1x::~SunChamberEC1x() {
    try {
        ShutDown();
    } catch (...) {
    }
}

// The table is built on the first call and shared by all objects of the class. UserTemperature has
// a Get but no Let, so setting it by name is an error.
const automation::MemberTable* SunChamberEC1x::Members() const {
    static const automation::MemberTable table = [] {
        using T = SunChamberEC1x;
        automation::MemberTableOf<T> t;
        TemperatureMembers(t)
            .Get("TemperatureRampRate", [](T& o) { return Variant(o.TemperatureRampRate()); })
            .Let("TemperatureRampRate", [](T& o, const Variant& v) { o.SetTemperatureRampRate(v.ToDouble()); })
            .Get("UserTemperature", [](T& o) { return Variant(o.UserTemperature()); })
            .Get("WaitPeriod", [](T& o) { return o.WaitPeriod(); })
            .Let("WaitPeriod", [](T& o, const Variant& v) { o.SetWaitPeriod(v); });
        return t.Table();
    }();
    return &table;
}

void SunChamberEC1x::SetCommand(const std::string& value) {
    if (!connection_) automation::RaiseFail(ClassName(), "Connection not established.");
    connection_->SetCommand(value + "\r\n");
    // The command is remembered without its line end, and only once the connection has taken it.
    lastCommand_ = value;
}

std::string SunChamberEC1x::Response() {
    if (!connection_) automation::RaiseFail(ClassName(), "Connection not established.");
    // Only line feeds at the very end are removed. "OK\n\n" becomes "OK", while "OK\r" keeps its
    // carriage return and so fails the comparison in Order.
    std::string r = connection_->Response();
    while (!r.empty() && r.back() == '\n') r.pop_back();
    lastResponse_ = r;
    return r;
}

void SunChamberEC1x::SetConnection(ConnectionPtr value) {
    Wrapped("Connection (write) property", [&] { ChamberFrame::SetConnection(std::move(value)); });
}

// Without a connection this raises, whereas Reset and ShutDown simply do nothing.
int32_t SunChamberEC1x::Initialize() {
    if (!connection_) automation::RaiseFail(ClassName(), "No connection established.");
    return connection_->Initialize();
}

void SunChamberEC1x::Reset() {
    if (connection_) connection_->Clear();
}

void SunChamberEC1x::ShutDown() {
    if (connection_) connection_->Disconnect();
}

// The reply is off the line before it is parsed, so one that holds no number raises without
// putting the next query out of step.
double SunChamberEC1x::Query(const std::string& q) {
    SetCommand(q);
    return chamber::Leading(Response(), ClassName());
}

// The comparison is exact: "ok" and " OK" count as refusals, and the caller's text becomes the
// error description.
void SunChamberEC1x::Order(const std::string& o, const char* failure) {
    SetCommand(o);
    if (Response() != "OK") automation::RaiseFail(ClassName(), failure);
}

void SunChamberEC1x::Halt() { Order("STOP", "Unrecognized STOP command."); }

// The value is checked before the first order, so a NaN sends nothing at all. The ramp rate and
// the endless wait must be in place before the set point goes out. The pattern pads to three
// digits: 25 is sent as SET=025.0 and -40 as SET=-040.0.
void SunChamberEC1x::SetTemperature(double value) {
    chamber::CheckFinite(value, ClassName());
    SetTemperatureRampRate(100.0);
    SetWaitPeriod(Variant::Null());
    Order("SET=" + rt::Format(value, "000.0"), "Failed to set temperature.");
}

void SunChamberEC1x::SetTemperatureSetPoint(double value) {
    // The controller answers every setting; reading (and checking) it keeps
    // the answer from being taken as the reply of the next query.
    chamber::CheckFinite(value, ClassName());
    // Only the set point is sent, unpadded (-12.5 gives SET=-12.5); ramp rate and wait period stay
    // as they are.
    Order("SET=" + rt::GeneralText(value), "Failed to set temperature.");
}

// The difference must be strictly below the tolerance. With a set point of 25 and a tolerance of
// 1, a reading of 24.0 is not yet set and 24.01 is.
bool SunChamberEC1x::TemperatureIsSet() {
    const double t = Temperature();
    const double tol = TemperatureTolerance();
    const double sp = TemperatureSetPoint();
    return std::fabs(sp - t) < tol;
}

void SunChamberEC1x::SetTemperatureTolerance(double value) {
    chamber::CheckFinite(value, ClassName());
    tolerance_ = value;
    PropertyChanged("TemperatureTolerance");
}

void SunChamberEC1x::SetTemperatureRampRate(double value) {
    chamber::CheckFinite(value, ClassName());
    Order("RATE=" + rt::Format(value, "000.00"), "Temperature ramp rate was not set.");
}

// The result is a number for a reply such as "30" and the reply's own text for one such as
// "FOREVER". A whole number that cannot be converted is returned as text too.
Variant SunChamberEC1x::WaitPeriod() {
    SetCommand("WAIT?");
    const std::string r = Response();
    double v = 0;
    if (chamber::WholeNumber(r, &v)) {
        try {
            return Variant(chamber::RoundEven(v));
        } catch (...) {
        }
    }
    return Variant(r);
}

// Null, empty and any text that is not a number all send WAIT=FOREVER. Numbers get at least two
// digits: 5 becomes WAIT=05, and the text "120" becomes WAIT=120.
void SunChamberEC1x::SetWaitPeriod(const Variant& value) {
    const bool numeric = !value.IsNull() && !value.IsEmpty() && value.IsNumeric();
    if (numeric) chamber::CheckFinite(value.ToDouble(), ClassName());
    Order(numeric ? "WAIT=" + rt::Format(value.ToDouble(), "00") : std::string("WAIT=FOREVER"),
          "Wait period was not set.");
}

void SunChamberEC1x::InitProperties() {
    tolerance_ = 1.0;
    serialNumber_.clear();
}

// An entry absent from the bag yields its default. The connection is restored last and through
// SetConnection, not by writing the field, so it gets the same handling as one set by a caller.
void SunChamberEC1x::ReadProperties(const automation::PropertyBag& bag) {
    tolerance_ = bag.ReadProperty("TemperatureTolerance", Variant(1.0)).ToDouble();
    serialNumber_ = bag.ReadProperty("SerialNumber", Variant("")).ToString();
    Variant v = bag.ReadProperty("Connection", Variant::Nothing());
    SetConnection(v.ToObjectAs<communications::Connection>());
}

void SunChamberEC1x::WriteProperties(automation::PropertyBag& bag) {
    // The last argument is the default; a value equal to it is left out of the bag, so it must
    // match the default used in ReadProperties.
    bag.WriteProperty("TemperatureTolerance", Variant(tolerance_), Variant(1.0));
    bag.WriteProperty("SerialNumber", Variant(serialNumber_), Variant(""));
    bag.WriteProperty("Connection", Variant(std::shared_ptr<automation::Object>(connection_)), Variant::Nothing());
}

}  // namespace devices
