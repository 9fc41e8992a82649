/*
 * Stores plain values and objects under names and turns them to and from JSON text. Writing an
 * object runs SaveObject, which lets the object fill a bag of its own, so nested objects become
 * nested bags; reading goes back through RestoreObject and the registry. BagCodec does the JSON
 * side and leaves nested objects as class name and bag, so parsing text creates no object until a
 * read asks for one.
 */
#include "platform/automation/propertybag.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cctype>
#include <cmath>
#include <limits>

#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/ui/latin1.h"

namespace automation {

// At most one of the three payloads is in use, and ReadProperty tests nested, then unreadable,
// then value. Copied bags share the nested record, which is const, so a change to one copy cannot
// show in another.
struct PropertyBag::Entry {
    std::string name;
    Variant value;                             // when not nested
    std::shared_ptr<const PersistedObject> nested;  // a persisted object
    std::string unreadable;                    // why the stored value cannot be read
};

namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

[[noreturn]] void BadBag(const std::string& why) {
    Raise(INVALID_BAG_HR, "PropertyBag", "Invalid property bag: " + why);
}


// Compares against VarTypeName, so reader and writer share one spelling. Array is not listed
// because DecodeValue deals with it before calling here.
VarType TypeFromName(const QString& n) {
    static const VarType all[] = {VarType::Empty,  VarType::Null,     VarType::Integer, VarType::Long,
                                  VarType::Single, VarType::Double,   VarType::Currency, VarType::Date,
                                  VarType::String, VarType::Object,   VarType::Boolean, VarType::Variant};
    for (auto t : all) {
        if (n == QLatin1String(VarTypeName(t))) return t;
    }
    BadBag("unknown type " + ui::S(n));
}

QJsonObject Tagged(VarType t) {
    QJsonObject o;
    o["Type"] = QLatin1String(VarTypeName(t));
    return o;
}

}  // namespace

// Converts between bags and JSON.
struct BagCodec {
    // A plain JSON string, boolean or number stands for String, Boolean or Double, and the other
    // kinds carry a Type tag. So the text 12 and the number 12 stay apart, as do an Integer 3 and
    // a Double 3.
    static QJsonValue EncodeValue(const Variant& v) {
        switch (v.Type()) {
            case VarType::String:
                return ui::Q(v.ToString());
            case VarType::Boolean:
                return v.ToBoolean();
            case VarType::Double: {
                double d = v.ToDouble();
                if (std::isfinite(d)) return d;
                // JSON has no number for infinity or NaN, so these go as tagged words that
                // DecodeValue turns back.
                QJsonObject o = Tagged(VarType::Double);
                o["Value"] = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
                return o;
            }
            case VarType::Empty:
            case VarType::Null:
                return Tagged(v.Type());
            case VarType::Integer:
            case VarType::Long:
            case VarType::Single:
            case VarType::Date: {
                QJsonObject o = Tagged(v.Type());
                o["Value"] = v.Type() == VarType::Date ? v.ToDate().serial : v.ToDouble();
                return o;
            }
            case VarType::Currency: {
                QJsonObject o = Tagged(VarType::Currency);
                // Written as decimal text: a JSON number is commonly read as a double, exact only
                // up to 2^53, which would round 9223372036854775807 to 9223372036854775808.
                o["Value"] = QString::number(v.ToCurrency().scaled);
                return o;
            }
            case VarType::Object:
                if (v.IsNothing()) return Tagged(VarType::Object);
                return EncodeObject(SaveObject(v.ToObject()));
            case VarType::Array: {
                const Array& a = v.ToArray();
                QJsonObject o;
                o["Type"] = "Array";
                o["ElementType"] = QLatin1String(VarTypeName(a.elementType));
                o["LowerBound"] = a.lowerBound;
                QJsonArray items;
                for (const auto& item : a.items) items.append(EncodeValue(item));
                o["Items"] = items;
                return o;
            }
            default:
                Raise(NOT_PERSISTABLE_HR, "PropertyBag", "This kind of value cannot be saved");
        }
    }

    static QJsonObject EncodeBag(const PropertyBag& bag) {
        QJsonObject o;
        for (const auto& e : bag.entries_) {
            o[ui::Q(e.name)] = e.nested ? QJsonValue(EncodeObject(*e.nested)) : EncodeValue(e.value);
        }
        return o;
    }

    static QJsonObject EncodeObject(const PersistedObject& p) {
        QJsonObject o;
        o["Class"] = ui::Q(p.className);
        o["Properties"] = EncodeBag(p.bag);
        return o;
    }

    // A stored value; nested objects are handled by the caller.
    static Variant DecodeValue(const QJsonValue& j) {
        if (j.isString()) return Variant(ui::S(j.toString()));
        if (j.isBool()) return Variant(j.toBool());
        if (j.isDouble()) return Variant(j.toDouble());
        if (!j.isObject()) BadBag("a value of an unknown form");
        QJsonObject o = j.toObject();
        // DecodeBag takes out a bag's own nested objects before coming here, so a Class at this
        // point can only sit among an array's items.
        if (o.contains("Class")) BadBag("an object inside an array");
        QString type = o.value("Type").toString();
        if (type == "Array") {
            Array a;
            a.elementType = TypeFromName(o.value("ElementType").toString());
            a.lowerBound = o.value("LowerBound").toInt();
            for (const auto& item : o.value("Items").toArray()) a.items.push_back(DecodeValue(item));
            return Variant(std::move(a));
        }
        const QJsonValue value = o.value("Value");
        switch (TypeFromName(type)) {
            case VarType::Empty:
                return Variant();
            case VarType::Null:
                return Variant::Null();
            case VarType::Object:
                return Variant::Nothing();
            case VarType::Integer:
                // Goes through the Variant's conversion, because a direct C++ cast of a double
                // outside the integer's range is undefined.
                return Variant(Variant(value.toDouble()).ToInteger());
            case VarType::Long:
                return Variant(Variant(value.toDouble()).ToLong());
            case VarType::Single:
                return Variant(static_cast<float>(value.toDouble()));
            case VarType::Date:
                return Variant(Date{value.toDouble()});
            case VarType::Currency: {
                bool ok = false;
                qint64 scaled = value.toString().toLongLong(&ok);
                // A missing Value, or one given as a JSON number, yields no digits and is refused
                // too.
                if (!ok) BadBag("a Currency value that is not a number");
                return Variant(Currency::FromScaled(scaled));
            }
            case VarType::Double: {
                QString s = value.toString();
                if (s == "nan") return Variant(std::numeric_limits<double>::quiet_NaN());
                if (s == "inf") return Variant(std::numeric_limits<double>::infinity());
                if (s == "-inf") return Variant(-std::numeric_limits<double>::infinity());
                return Variant(value.toDouble());
            }
            default:
                BadBag("a value of type " + ui::S(type));
        }
    }

    // QJsonObject holds its keys sorted, so the entries of a bag read from text come in key order:
    // names written as B, A are listed as A, B.
    static PropertyBag DecodeBag(const QJsonObject& o) {
        PropertyBag bag;
        for (auto it = o.begin(); it != o.end(); ++it) {
            PropertyBag::Entry e;
            e.name = ui::S(it.key());
            const QJsonValue v = it.value();
            if (v.isObject() && v.toObject().contains("Class")) {
                // Decoded outside the try below, so a broken nested object such as {"Class":5}
                // passes its error out and refuses the whole text. A bad plain value deeper inside
                // still fails alone, in its own bag.
                e.nested = std::make_shared<PersistedObject>(DecodeObject(v.toObject()));
            } else {
                // A value that cannot be decoded fails alone, when its key is
                // read, so the other keys of the bag still restore.
                try {
                    e.value = DecodeValue(v);
                } catch (const AutomationError& x) {
                    e.unreadable = x.Description();
                } catch (const std::exception& x) {
                    e.unreadable = x.what();
                }
            }
            bag.entries_.push_back(std::move(e));
        }
        return bag;
    }

    static PersistedObject DecodeObject(const QJsonObject& o) {
        const QJsonValue cls = o.value("Class");
        const QJsonValue props = o.value("Properties");
        // Properties may be absent, which gives an empty bag, but Class must be a text. Whether
        // that class exists shows only when the object is restored.
        if (!cls.isString() || !(props.isObject() || props.isUndefined())) BadBag("a nested object");
        return PersistedObject{ui::S(cls.toString()), DecodeBag(props.toObject())};
    }
};

// Defaulted here and not in the header, because copying and destroying the vector need the full
// Entry, which the header only declares.
PropertyBag::PropertyBag() = default;
PropertyBag::PropertyBag(const PropertyBag&) = default;
PropertyBag::PropertyBag(PropertyBag&&) noexcept = default;
PropertyBag& PropertyBag::operator=(const PropertyBag&) = default;
PropertyBag& PropertyBag::operator=(PropertyBag&&) noexcept = default;
PropertyBag::~PropertyBag() = default;

// Two reads of a nested object give two separate objects. The default stands in only for an absent
// name; an unreadable value raises instead.
Variant PropertyBag::ReadProperty(std::string_view name, const Variant& defaultValue) const {
    for (const auto& e : entries_) {
        if (!SameName(e.name, name)) continue;
        if (e.nested) return Variant(RestoreObject(*e.nested));
        if (!e.unreadable.empty()) Raise(INVALID_BAG_HR, "PropertyBag", e.unreadable);
        return e.value;
    }
    return defaultValue;
}

// The entry is built completely before the old one goes, so an error from SaveObject or from the
// array check leaves the earlier value in place. A rewritten name moves to the end: after writing
// A, B, A the order is B, A.
void PropertyBag::WriteProperty(std::string_view name, const Variant& value, const Variant& defaultValue) {
    Entry e;
    e.name = std::string(name);
    if (value.IsObject() && !value.IsNothing()) {
        e.nested = std::make_shared<PersistedObject>(SaveObject(value.ToObject()));
    } else {
        if (value.IsArray()) {
            for (const auto& item : value.ToArray().items) {
                // DecodeValue refuses an object inside an array, so one is turned away here,
                // before it gets into text that could not be read back.
                if (item.IsObject() && !item.IsNothing())
                    Raise(NOT_PERSISTABLE_HR, "PropertyBag", "An array of objects cannot be saved");
            }
        }
        e.value = value;
    }
    Remove(name);
    // The default itself is not recorded: whoever reads must pass the same one, or a left-out
    // value comes back changed. Nested objects skip this test and are stored whatever the default
    // is.
    if (!e.nested && value.SameValue(defaultValue)) return;
    entries_.push_back(std::move(e));
}

bool PropertyBag::Contains(std::string_view name) const {
    for (const auto& e : entries_) {
        if (SameName(e.name, name)) return true;
    }
    return false;
}

std::vector<std::string> PropertyBag::Names() const {
    std::vector<std::string> r;
    for (const auto& e : entries_) r.push_back(e.name);
    return r;
}

void PropertyBag::Remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return SameName(e.name, name); });
}

void PropertyBag::Clear() { entries_.clear(); }
bool PropertyBag::Empty() const { return entries_.empty(); }

// The pointer belongs to the entry, so copy what is needed before that name is written again or
// removed. A plain value and Nothing both give nullptr.
const PersistedObject* PropertyBag::Nested(std::string_view name) const {
    for (const auto& e : entries_) {
        if (SameName(e.name, name)) return e.nested.get();
    }
    return nullptr;
}

// Qt writes JSON as UTF-8, so a Latin-1 character such as 0xE9 takes two bytes in this text.
std::string PropertyBag::ToText() const {
    return QJsonDocument(BagCodec::EncodeBag(*this)).toJson(QJsonDocument::Compact).toStdString();
}

namespace {
QJsonObject ParseObject(std::string_view text) {
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &err);
    // An array such as [] is valid JSON yet no bag, hence the second test.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) BadBag("the text is not a JSON object");
    return doc.object();
}
}  // namespace

PropertyBag PropertyBag::FromText(std::string_view text) { return BagCodec::DecodeBag(ParseObject(text)); }

// A null pointer also fails the cast, and is reported with PropertyBag as source since there is no
// class to name. Objects that WriteProperties puts into the bag are saved by the same route, as
// WriteProperty calls back here.
PersistedObject SaveObject(const std::shared_ptr<Object>& object) {
    auto p = std::dynamic_pointer_cast<Persistable>(object);
    if (!p) {
        Raise(NOT_PERSISTABLE_HR, object ? object->ClassName() : std::string("PropertyBag"),
              "Illegal parameter. Can't write object because it does not support persistence");
    }
    PersistedObject result{p->ClassName(), {}};
    p->WriteProperties(result.bag);
    return result;
}

// CreateObject raises rather than return null, so a failed cast means the class is not
// Persistable. InitProperties is not called, so ReadProperties has to supply the defaults for keys
// left out of the bag.
std::shared_ptr<Object> RestoreObject(const PersistedObject& persisted) {
    auto object = CreateObject(persisted.className);
    auto p = std::dynamic_pointer_cast<Persistable>(object);
    if (!p) Raise(E_NOINTERFACE_HR, persisted.className, "No such interface supported");
    p->ReadProperties(persisted.bag);
    return object;
}

std::string PersistedToText(const PersistedObject& persisted) {
    return QJsonDocument(BagCodec::EncodeObject(persisted)).toJson(QJsonDocument::Compact).toStdString();
}

PersistedObject PersistedFromText(std::string_view text) { return BagCodec::DecodeObject(ParseObject(text)); }

std::string SaveObjectToText(const std::shared_ptr<Object>& object) { return PersistedToText(SaveObject(object)); }

std::shared_ptr<Object> RestoreObjectFromText(std::string_view text) {
    return RestoreObject(PersistedFromText(text));
}

std::shared_ptr<Object> CreateNewObject(std::string_view progId) {
    auto object = CreateObject(progId);
    // A class without persistence is returned just as its factory made it.
    if (auto p = std::dynamic_pointer_cast<Persistable>(object)) p->InitProperties();
    return object;
}

}  // namespace automation
