// Classes of the test component library.
#include <cstdint>

#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/automation/testlib/gauge.h"

namespace autotest {

using automation::Variant;

// A persistable part held inside a gauge, saved as a nested object.
class Probe : public automation::Persistable {
public:
    std::string ClassName() const override { return "AutoTest.Probe"; }
    const automation::MemberTable* Members() const override {
        // Built on the first call and shared by every Probe. The functions in it take the object
        // as a parameter, so they must not capture one. Being static, the table outlives the
        // pointer returned to callers.
        static const automation::MemberTable table =
            automation::MemberTableOf<Probe>()
                .Get("Serial", [](Probe& p) { return Variant(p.serial_); })
                .Let("Serial", [](Probe& p, const Variant& v) { p.serial_ = v.ToString(); })
                .Default("Serial")
                .Table();
        return &table;
    }
    void ReadProperties(const automation::PropertyBag& bag) override {
        // A missing key gives the empty default. If the read or conversion raises, the assignment
        // never happens and the old serial stays.
        automation::ResumeNext([&] { serial_ = bag.ReadProperty("Serial", "").ToString(); });
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        // The last argument is the default; a serial equal to it is left out of the bag. It must
        // match the default used in ReadProperties.
        automation::ResumeNext([&] { bag.WriteProperty("Serial", serial_, ""); });
    }

private:
    std::string serial_;
};

// Both bases lead to automation::Object. Gauge inherits it virtually, and the object must hold a
// single Object for the registry's factory to convert it to a shared_ptr<Object>.
class GaugeImpl : public Gauge, public automation::Persistable {
public:
    std::string ClassName() const override { return "AutoTest.Gauge"; }

    double Span() const override { return span_; }
    void SetSpan(double v) override {
        // The check comes before the store, so a refused value changes nothing and raises no
        // event. Zero is refused too.
        if (v <= 0) automation::Raise(0x80070057u, ClassName(), "Span must be above 0.");
        span_ = v;
        // Raised after the store, so a handler that reads Span sees the new value.
        PropertyChanged("Span");
    }
    std::string Label() const override { return label_; }
    void SetLabel(const std::string& v) override {
        label_ = v;
        // There is no comparison with the old text, so setting the same label again raises the
        // event again.
        PropertyChanged("Label");
    }
    void Fail(uint32_t number, const std::string& description) override {
        automation::Raise(number, ClassName(), description);
    }

    const automation::MemberTable* Members() const override {
        // One table serves every gauge. Span and Label go through their setters and so get the
        // check and the event; Channels and Probe write their fields directly and raise no event.
        static const automation::MemberTable table =
            automation::MemberTableOf<GaugeImpl>()
                .Get("Span", [](GaugeImpl& g) { return Variant(g.Span()); })
                .Let("Span", [](GaugeImpl& g, const Variant& v) { g.SetSpan(v.ToDouble()); })
                .Get("Label", [](GaugeImpl& g) { return Variant(g.Label()); })
                .Let("Label", [](GaugeImpl& g, const Variant& v) { g.SetLabel(v.ToString()); })
                .Get("Channels", [](GaugeImpl& g) { return Variant(g.channels_); })
                .Let("Channels", [](GaugeImpl& g, const Variant& v) { g.channels_ = v.ToInteger(); })
                .Get("Probe", [](GaugeImpl& g) { return Variant(g.probe_); })
                .Let("Probe", [](GaugeImpl& g, const Variant& v) { g.probe_ = v.ToObject(); })
                .Get("Version", [](GaugeImpl&) { return Variant("1.0"); })  // read-only
                .Method("Fail",
                        [](GaugeImpl& g, std::vector<Variant>& a) {
                            // The indexing below does not check bounds, so the count has to be
                            // checked first.
                            if (a.size() != 2) automation::Raise(0x80070057u, g.ClassName(), "Fail takes 2 arguments.");
                            // The Long carries the error number as signed bits: -2147220985
                            // becomes 0x80040207 again.
                            g.Fail(static_cast<uint32_t>(a[0].ToLong()), a[1].ToString());
                            return Variant();
                        })
                .Method("Double",  // doubles its by-reference argument and returns the old value
                        [](GaugeImpl&, std::vector<Variant>& a) {
                            // at() raises on an empty argument list. The old value is copied
                            // before the slot is overwritten, and if it is not a number the
                            // conversion raises with the argument unchanged.
                            Variant old = a.at(0);
                            a[0] = Variant(old.ToDouble() * 2);
                            return old;
                        })
                .Default("Label")
                .Table();
        return &table;
    }

    void InitProperties() override {
        // Written straight to the fields, so a new object raises no PropertyChanged while it is
        // set up. Channels and the probe keep their initial values.
        span_ = 100.0;
        label_ = "new";
    }
    void ReadProperties(const automation::PropertyBag& bag) override {
        // Each key has its own ResumeNext, so one that cannot be read leaves its field alone and
        // the next are still tried. The defaults must equal those in WriteProperties: a gauge with
        // 16 channels saves no such key and relies on 16 being supplied here.
        automation::ResumeNext([&] { span_ = bag.ReadProperty("Span", 1.0).ToDouble(); });
        automation::ResumeNext([&] { label_ = bag.ReadProperty("Label", "").ToString(); });
        // The braces make the default an Integer; a plain 16 would make a Long.
        automation::ResumeNext([&] { channels_ = bag.ReadProperty("Channels", int16_t{16}).ToInteger(); });
        automation::ResumeNext([&] { probe_ = bag.ReadProperty("Probe", Variant::Nothing()).ToObject(); });
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        automation::ResumeNext([&] { bag.WriteProperty("Span", span_, 1.0); });
        automation::ResumeNext([&] { bag.WriteProperty("Label", label_, ""); });
        automation::ResumeNext([&] { bag.WriteProperty("Channels", channels_, int16_t{16}); });
        // An object that cannot be saved raises here, and the keys written before it stay in the
        // bag.
        automation::ResumeNext([&] { bag.WriteProperty("Probe", probe_, Variant::Nothing()); });
    }

private:
    // The initial values below match the defaults of the bag, so an object fresh from CreateObject
    // saves an empty bag.
    double span_ = 1.0;
    std::string label_;
    int16_t channels_ = 16;
    // Null when the gauge has no probe; otherwise it shares ownership with whoever set it.
    std::shared_ptr<automation::Object> probe_;
};

// A class that is not persistable.
class Plain : public automation::Object {
public:
    std::string ClassName() const override { return "AutoTest.Plain"; }
};

}  // namespace autotest

// These objects are built when the library is loaded, which is what registers the classes. The
// part before the dot also decides the file name searched for: "AutoTest" leads to libautotest.so,
// so the built library must carry that name.
AUTOMATION_REGISTER_CLASS("AutoTest.Gauge", autotest::GaugeImpl)
AUTOMATION_REGISTER_CLASS("AutoTest.Probe", autotest::Probe)
AUTOMATION_REGISTER_CLASS("AutoTest.Plain", autotest::Plain)
