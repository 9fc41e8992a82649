#include "platform/automation/object.h"

#include <cctype>

#include "platform/automation/error.h"
#include "platform/runtime/error.h"
#include "platform/runtime/strings.h"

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

Variant DefaultMemberValue(const std::shared_ptr<Object>& object) {
    if (!object) throw rt::RuntimeError(rt::err::ObjectNotSet);
    const MemberTable* t = object->Members();
    const Member* m = t ? t->Default() : nullptr;
    if (!m || !m->get) throw rt::RuntimeError(rt::err::TypeMismatch);
    return m->get(*object);
}

Member& MemberTable::Add(const std::string& name) {
    auto key = rt::AsciiLower(name);
    auto it = index_.find(key);
    if (it != index_.end()) return members_[it->second];
    index_.emplace(key, members_.size());
    members_.push_back(Member{name, {}, {}, {}});
    return members_.back();
}

const Member* MemberTable::Find(std::string_view name) const {
    auto it = index_.find(rt::AsciiLower(name));
    return it == index_.end() ? nullptr : &members_[it->second];
}

std::vector<std::string> MemberTable::Names() const {
    std::vector<std::string> r;
    for (const auto& m : members_) r.push_back(m.name);
    return r;
}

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
    if (m && m->method) return m->method(*object, args);
    if (m && m->get && args.empty()) return m->get(*object);
    RaiseNoMember(*object);
}

Variant Invoke(const std::shared_ptr<Object>& object, std::string_view name, std::vector<Variant>&& args) {
    return Invoke(object, name, args);
}

}  // namespace automation
