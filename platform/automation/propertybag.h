#pragma once
// Property-bag persistence. A persistable class saves its settings as named
// values into a bag its container keeps, and restores them from it. A value
// may be a nested persistable object, kept as its class name and its own bag;
// reading it back creates a new object of that class through the registry and
// hands it that bag.
//
// A bag is written and read as JSON text, so that a client can keep it in a
// file and a database in a text column. Names match without regard to case.
//
// Resume-on-error is the classes' part: ReadProperties and WriteProperties
// wrap each key in ResumeNext (error.h) so one failing key does not stop the
// others.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/event.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

namespace automation {

class PropertyBag;
struct PersistedObject;

class Persistable : public virtual Object {
public:
    // New-object initialisation: the container has no bag for it yet.
    virtual void InitProperties() {}
    virtual void ReadProperties(const PropertyBag& bag) = 0;
    virtual void WriteProperties(PropertyBag& bag) = 0;

    // Raised with a property's name when a persisted property changed, so the
    // container knows the object has unsaved changes.
    Event<const std::string&> PropertyChangedEvent;

protected:
    void PropertyChanged(const std::string& name) { PropertyChangedEvent.Raise(name); }
};

class PropertyBag {
public:
    PropertyBag();
    PropertyBag(const PropertyBag&);
    PropertyBag(PropertyBag&&) noexcept;
    PropertyBag& operator=(const PropertyBag&);
    PropertyBag& operator=(PropertyBag&&) noexcept;
    ~PropertyBag();

    // The value stored under name, or defaultValue when there is none. A
    // nested object comes back as a new object restored from its bag; an
    // unknown class, or one that is not persistable, raises (the registry's
    // error, or E_NOINTERFACE_HR).
    Variant ReadProperty(std::string_view name, const Variant& defaultValue = {}) const;

    // Stores value under name; a value that is the same as defaultValue is
    // left out (and an earlier one under that name removed). An object is
    // stored with its class name and the bag its WriteProperties fills; an
    // object that is not persistable raises NOT_PERSISTABLE_HR. Nothing is
    // stored as Nothing.
    void WriteProperty(std::string_view name, const Variant& value, const Variant& defaultValue = {});

    bool Contains(std::string_view name) const;
    std::vector<std::string> Names() const;  // in the order written
    void Remove(std::string_view name);
    void Clear();
    bool Empty() const;

    // The nested object stored under name (class name and bag), or nullptr.
    const PersistedObject* Nested(std::string_view name) const;

    // JSON text of the bag (one object, a member per name). FromText raises
    // INVALID_BAG_HR for text that is not such a bag.
    std::string ToText() const;
    static PropertyBag FromText(std::string_view text);

private:
    struct Entry;
    std::vector<Entry> entries_;
    friend struct BagCodec;
};

struct PersistedObject {
    std::string className;
    PropertyBag bag;
};

// A whole object in persisted form, and back. Save raises NOT_PERSISTABLE_HR
// for an object that is not Persistable; Restore creates the class through
// the registry (CreateObject) and calls its ReadProperties.
PersistedObject SaveObject(const std::shared_ptr<Object>& object);
std::shared_ptr<Object> RestoreObject(const PersistedObject& persisted);
// The same as JSON text: {"Class": "Library.Class", "Properties": {...}}.
std::string SaveObjectToText(const std::shared_ptr<Object>& object);
std::shared_ptr<Object> RestoreObjectFromText(std::string_view text);
PersistedObject PersistedFromText(std::string_view text);
std::string PersistedToText(const PersistedObject& persisted);

// Creates a class as a container creates a new object: CreateObject, then
// InitProperties when the object is persistable.
std::shared_ptr<Object> CreateNewObject(std::string_view progId);

}  // namespace automation
