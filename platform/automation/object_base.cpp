/*
 * Keeps members in a vector in the order added, with a map from lower-cased name to position, so a
 * second Add in another casing returns the first member.
 */
#include "platform/automation/object_base.h"

#include "platform/runtime/strings.h"

namespace automation {

Member& MemberTable::Add(const std::string& name) {
    auto key = rt::AsciiLower(name);
    auto it = index_.find(key);
    if (it != index_.end()) return members_[it->second];
    index_.emplace(key, members_.size());
    members_.push_back(Member{name, {}, {}, {}});
    // Good only until another new name is added, since growing the vector can move its members.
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

}  // namespace automation
