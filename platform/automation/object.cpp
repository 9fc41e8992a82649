/*
 * Reads, sets and calls an object's members by name at run time. The entry points refuse a null
 * object, look the name up in the table the object's class publishes and run the matching
 * accessor. A class without a table and a name the table lacks end in the same error.
 */
#include "platform/automation/object.h"

#include "platform/automation/error.h"

namespace automation {

namespace {

[[noreturn]] void RaiseNotSet() {
    Raise(OBJECT_NOT_SET_HR, "", "Object variable or With block variable not set");
}

[[noreturn]] void RaiseNoMember(const Object& o) {
    Raise(MEMBER_NOT_FOUND_HR, o.ClassName(), "Object doesn't support this property or method");
}

const Member* Lookup(const Object& o, std::string_view name) {
    const MemberTable* t = o.Members();
    return t ? t->Find(name) : nullptr;
}

}  // namespace

Variant GetProperty(const std::shared_ptr<Object>& object, std::string_view name) {
    if (!object) RaiseNotSet();
    const Member* m = Lookup(*object, name);
    if (m && m->get) return m->get(*object);
    if (m && m->method) {
        std::vector<Variant> none;
        return m->method(*object, none);
    }
    RaiseNoMember(*object);
}

void SetProperty(const std::shared_ptr<Object>& object, std::string_view name, const Variant& value) {
    if (!object) RaiseNotSet();
    const Member* m = Lookup(*object, name);
    if (!m || !m->let) RaiseNoMember(*object);
    m->let(*object, value);
}

Variant Invoke(const std::shared_ptr<Object>& object, std::string_view name, std::vector<Variant>& args) {
    if (!object) RaiseNotSet();
    const Member* m = Lookup(*object, name);
    // The method comes first here while GetProperty tries the getter first, so a name that has
    // both runs a different one in each.
    if (m && m->method) return m->method(*object, args);
    if (m && m->get && args.empty()) return m->get(*object);
    RaiseNoMember(*object);
}

Variant Invoke(const std::shared_ptr<Object>& object, std::string_view name, std::vector<Variant>&& args) {
    // Inside this body args is an lvalue, so the call picks the overload above and does not
    // recurse.
    return Invoke(object, name, args);
}

}  // namespace automation
