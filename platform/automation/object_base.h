#pragma once
// The root class Object, and the table of members a class publishes (its
// members reachable by name, and the default member that is an object's
// value). It sits below both the Variant (which holds objects and converts
// them through their default member) and the typed tables and calls by name
// of object.h (whose members take and give Variants), so neither of those two
// includes the other.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace automation {

class MemberTable;
class Variant;

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    // "Library.Class": the ProgID of the class and the source of its errors.
    virtual std::string ClassName() const = 0;
    // The members reachable by name, or nullptr when the class publishes none.
    virtual const MemberTable* Members() const { return nullptr; }
};

// One member reachable by name. A property has a getter and/or a setter
// (let and set are one: objects are Variants too); a method takes its
// arguments as a vector it may change (by-reference arguments).
struct Member {
    std::string name;
    std::function<Variant(Object&)> get;
    std::function<void(Object&, const Variant&)> let;
    std::function<Variant(Object&, std::vector<Variant>&)> method;
};

// Names are matched without regard to letter case.
class MemberTable {
public:
    Member& Add(const std::string& name);  // finds or adds
    const Member* Find(std::string_view name) const;
    // The default member (read when an object is converted to a value).
    void SetDefault(const std::string& name) { default_ = name; }
    const Member* Default() const { return default_.empty() ? nullptr : Find(default_); }
    std::vector<std::string> Names() const;  // in the order added

private:
    std::vector<Member> members_;
    std::map<std::string, size_t> index_;  // lower-case name -> position
    std::string default_;
};

}  // namespace automation
