/*
 * Turns a resistance read by an attached multimeter into a temperature along a straight line given
 * by a slope and an offset. The meter, an optional second instrument and the command texts are set
 * beforehand; Temperature then prepares both instruments, takes the reading, sends the closing
 * commands and does the arithmetic. Setters report a change when the value differs, while loading
 * from a property bag writes the fields directly. The defaults stand in the initializer, the
 * reader and the writer alike and have to stay equal there.
 */
#include <cmath>

#include "devices/chambers/Chambers.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"

// Makes the class creatable by its program id.
AUTOMATION_REGISTER_CLASS(devices::PROGID_RTD, devices::ResistanceTemperatureDevice)

namespace devices {

using automation::Variant;

namespace {
constexpr uint32_t RT_OVERFLOW_HR = 0x800A0006u;         // run-time error 6
constexpr uint32_t RT_DIVISION_BY_ZERO_HR = 0x800A000Bu;  // run-time error 11
}  // namespace

// It does not return, which is why the header's stubs with a result type can consist of this call
// alone.
void ResistanceTemperatureDevice::No() const { automation::RaiseNotImplemented(ClassName()); }

// The table is built on the first call and then shared by all objects of the class. That works
// because the handlers get their object as an argument and capture nothing.
const automation::MemberTable* ResistanceTemperatureDevice::Members() const {
    static const automation::MemberTable table = [] {
        using T = ResistanceTemperatureDevice;
        // The two instrument properties go out as pointers to the base Object and come back in
        // through ToObjectAs with the interface the setter needs. Temperature has a getter only,
        // since its setter is not implemented here.
        automation::MemberTableOf<T> t;
        t.Get("ClassName", [](T& o) { return Variant(o.ClassName()); })
            .Get("FourWireMeasurements", [](T& o) { return Variant(o.FourWireMeasurements()); })
            .Let("FourWireMeasurements", [](T& o, const Variant& v) { o.SetFourWireMeasurements(v.ToBoolean()); })
            .Get("Multimeter", [](T& o) { return Variant(std::shared_ptr<automation::Object>(o.Multimeter())); })
            .Let("Multimeter", [](T& o, const Variant& v) { o.SetMultimeter(v.ToObjectAs<instrumentation::Multimeter>()); })
            .Get("MultimeterPostReadCommands", [](T& o) { return Variant(o.MultimeterPostReadCommands()); })
            .Let("MultimeterPostReadCommands", [](T& o, const Variant& v) { o.SetMultimeterPostReadCommands(v.ToString()); })
            .Get("MultimeterPreReadCommands", [](T& o) { return Variant(o.MultimeterPreReadCommands()); })
            .Let("MultimeterPreReadCommands", [](T& o, const Variant& v) { o.SetMultimeterPreReadCommands(v.ToString()); })
            .Get("Slope", [](T& o) { return Variant(o.Slope()); })
            .Let("Slope", [](T& o, const Variant& v) { o.SetSlope(v.ToDouble()); })
            .Get("SupportInstrument", [](T& o) { return Variant(std::shared_ptr<automation::Object>(o.SupportInstrument())); })
            .Let("SupportInstrument", [](T& o, const Variant& v) { o.SetSupportInstrument(v.ToObjectAs<instrumentation::Instrument>()); })
            .Get("SupportInstrumentPostReadCommands", [](T& o) { return Variant(o.SupportInstrumentPostReadCommands()); })
            .Let("SupportInstrumentPostReadCommands", [](T& o, const Variant& v) { o.SetSupportInstrumentPostReadCommands(v.ToString()); })
            .Get("SupportInstrumentPreReadCommands", [](T& o) { return Variant(o.SupportInstrumentPreReadCommands()); })
            .Let("SupportInstrumentPreReadCommands", [](T& o, const Variant& v) { o.SetSupportInstrumentPreReadCommands(v.ToString()); })
            .Get("Temperature", [](T& o) { return Variant(o.Temperature()); })
            .Get("ZeroOffset", [](T& o) { return Variant(o.ZeroOffset()); })
            .Let("ZeroOffset", [](T& o, const Variant& v) { o.SetZeroOffset(v.ToDouble()); });
        return t.Table();
    }();
    return &table;
}

// Forms the whole body of a setter whose parameter must be called v. The field is stored before
// the change is reported, so a listener that reads it back sees the new value.
#define RTD_SET(field, name)                \
    if (field != v) {                               \
        field = v;                                  \
        PropertyChanged(name);                      \
    }

void ResistanceTemperatureDevice::SetFourWireMeasurements(bool v) { RTD_SET(fourWire_, "FourWireMeasurements") }
void ResistanceTemperatureDevice::SetMultimeterPostReadCommands(const std::string& v) { RTD_SET(meterPost_, "MultimeterPostReadCommands") }
void ResistanceTemperatureDevice::SetMultimeterPreReadCommands(const std::string& v) { RTD_SET(meterPre_, "MultimeterPreReadCommands") }
void ResistanceTemperatureDevice::SetSlope(double v) { RTD_SET(slope_, "Slope") }
void ResistanceTemperatureDevice::SetSupportInstrumentPostReadCommands(const std::string& v) { RTD_SET(supportPost_, "SupportInstrumentPostReadCommands") }
void ResistanceTemperatureDevice::SetSupportInstrumentPreReadCommands(const std::string& v) { RTD_SET(supportPre_, "SupportInstrumentPreReadCommands") }
void ResistanceTemperatureDevice::SetZeroOffset(double v) { RTD_SET(offset_, "ZeroOffset") }
// Pointers are compared by identity: setting the same meter again reports nothing, and a null
// pointer detaches it.
void ResistanceTemperatureDevice::SetMultimeter(MeterPtr v) { RTD_SET(meter_, "Multimeter") }
void ResistanceTemperatureDevice::SetSupportInstrument(InstrumentPtr v) { RTD_SET(support_, "SupportInstrument") }
#undef RTD_SET

// Reading this property also reports a change: the caller receives the shared meter itself and can
// alter it without passing through a setter here. Code inside the class uses meter_ directly and
// so avoids the report.
ResistanceTemperatureDevice::MeterPtr ResistanceTemperatureDevice::Multimeter() {
    PropertyChanged("Multimeter");
    return meter_;
}

ResistanceTemperatureDevice::InstrumentPtr ResistanceTemperatureDevice::SupportInstrument() {
    PropertyChanged("SupportInstrument");
    return support_;
}

// With the defaults, a reading of 138.536 gives (138.536 - 100) / 0.38536 = 100, and a reading of
// 100 gives 0.
double ResistanceTemperatureDevice::Temperature() {
    // Checked first, so that without a meter no command goes to the support instrument either.
    if (!meter_) automation::RaiseFail(ClassName(), "An ohmmeter is required to read the RTD.");
    // The support instrument is prepared before the meter and gets its closing commands after it,
    // so its setup encloses the whole measurement. Its commands are skipped when none is attached.
    if (!supportPre_.empty() && support_) support_->SetCommand(supportPre_);
    if (!meterPre_.empty()) meter_->SetCommand(meterPre_);
    // Selected after the pre-read commands, so the function chosen here is the one in force for
    // the reading whatever those commands selected.
    meter_->SetMeasurementFunction(Variant(fourWire_ ? "FRESISTANCE" : "RESISTANCE"));
    // The ranging choice has to be read before it is overwritten, as it is written back after the
    // reading.
    const bool ranging = meter_->AutoRanging();
    meter_->SetAutoRanging(true);
    const double r = meter_->Reading();
    meter_->SetAutoRanging(ranging);
    if (!meterPost_.empty()) meter_->SetCommand(meterPost_);
    if (!supportPost_.empty() && support_) support_->SetCommand(supportPost_);
    // A zero slope has no temperature: it is an error, not an infinity.
    if (slope_ == 0) automation::Raise(RT_DIVISION_BY_ZERO_HR, ClassName(), "Division by zero");
    const double t = (r - offset_) / slope_;
    // Catches a quotient too large for a double, such as 38.536 / 1e-308, and also a reading,
    // slope or offset that was not finite itself.
    if (!std::isfinite(t)) automation::Raise(RT_OVERFLOW_HR, ClassName(), "Overflow");
    return t;
}

// Runs from the constructor as well; it writes the fields without reporting changes and lets go of
// both instruments.
void ResistanceTemperatureDevice::InitProperties() {
    meter_.reset();
    support_.reset();
    meterPre_.clear();
    meterPost_.clear();
    supportPre_.clear();
    supportPost_.clear();
    slope_ = 0.38536;
    offset_ = 100.0;
    fourWire_ = false;
}

// Each value is read in its own ResumeNext, so one that is missing or does not convert leaves its
// field as it was and the rest are still read.
void ResistanceTemperatureDevice::ReadProperties(const automation::PropertyBag& bag) {
    using automation::ResumeNext;
    ResumeNext([&] { meter_ = bag.ReadProperty("Multimeter", Variant::Nothing()).ToObjectAs<instrumentation::Multimeter>(); });
    ResumeNext([&] { support_ = bag.ReadProperty("SupportInstrument", Variant::Nothing()).ToObjectAs<instrumentation::Instrument>(); });
    ResumeNext([&] { meterPre_ = bag.ReadProperty("MultimeterPreReadCommands", Variant("")).ToString(); });
    ResumeNext([&] { meterPost_ = bag.ReadProperty("MultimeterPostReadCommands", Variant("")).ToString(); });
    ResumeNext([&] { supportPre_ = bag.ReadProperty("SupportInstrumentPreReadCommands", Variant("")).ToString(); });
    ResumeNext([&] { supportPost_ = bag.ReadProperty("SupportInstrumentPostReadCommands", Variant("")).ToString(); });
    ResumeNext([&] { slope_ = bag.ReadProperty("Slope", Variant(0.38536)).ToDouble(); });
    // The bag calls this value "Offset" although the property is named ZeroOffset; reader and
    // writer must keep the same key or saved offsets are no longer found.
    ResumeNext([&] { offset_ = bag.ReadProperty("Offset", Variant(100.0)).ToDouble(); });
    ResumeNext([&] { fourWire_ = bag.ReadProperty("FourWireMeasurements", Variant(false)).ToBoolean(); });
}

// The last argument of each call is the default and must match the one ReadProperties falls back
// on; otherwise a value left out for being the default would load as another.
void ResistanceTemperatureDevice::WriteProperties(automation::PropertyBag& bag) {
    using automation::ResumeNext;
    using O = std::shared_ptr<automation::Object>;
    ResumeNext([&] { bag.WriteProperty("Multimeter", Variant(O(meter_)), Variant::Nothing()); });
    ResumeNext([&] { bag.WriteProperty("SupportInstrument", Variant(O(support_)), Variant::Nothing()); });
    ResumeNext([&] { bag.WriteProperty("MultimeterPreReadCommands", Variant(meterPre_), Variant("")); });
    ResumeNext([&] { bag.WriteProperty("MultimeterPostReadCommands", Variant(meterPost_), Variant("")); });
    ResumeNext([&] { bag.WriteProperty("SupportInstrumentPreReadCommands", Variant(supportPre_), Variant("")); });
    ResumeNext([&] { bag.WriteProperty("SupportInstrumentPostReadCommands", Variant(supportPost_), Variant("")); });
    ResumeNext([&] { bag.WriteProperty("Slope", Variant(slope_), Variant(0.38536)); });
    ResumeNext([&] { bag.WriteProperty("Offset", Variant(offset_), Variant(100.0)); });
    ResumeNext([&] { bag.WriteProperty("FourWireMeasurements", Variant(fourWire_), Variant(false)); });
}

}  // namespace devices
