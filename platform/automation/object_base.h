#pragma once
// The root class Object, and the value of an object's default member. It sits
// below both the Variant (which holds objects and converts them through their
// default member) and the member tables of object.h (whose members take and
// give Variants), so neither of those two includes the other.
#include <memory>
#include <string>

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

// What an object is worth as a value: its default member read. A null object
// is run-time error 91, an object without a readable default member error 13.
// Defined with the member tables (object.cpp).
Variant DefaultMemberValue(const std::shared_ptr<Object>& object);

}  // namespace automation
