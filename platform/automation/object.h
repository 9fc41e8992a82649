#pragma once
// The object model of the component libraries. Every public class derives
// (virtually, through its interfaces) from Object; objects are held in
// std::shared_ptr and an interface is asked for with std::dynamic_pointer_cast.
// Interfaces are abstract classes deriving *virtually* from Object, so a class
// that implements several of them has one Object inside and casts work
// between all of them.
//
// Late-bound access (a member called by its name at run time) goes through a
// small table of members that a class publishes; a class without a table
// answers every name with "Object doesn't support this property or method".
// This file owns the typed building of those tables and the calls by name;
// the root class and the table itself are in object_base.h, below the
// Variant that holds objects.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/object_base.h"
#include "platform/automation/variant.h"

namespace automation {

// Builds the table of class T with typed accessors:
//   static const MemberTable table = MemberTableOf<Gauge>()
//       .Get("Span", [](Gauge& g) { return Variant(g.Span()); })
//       .Let("Span", [](Gauge& g, const Variant& v) { g.SetSpan(v.ToDouble()); })
//       .Table();
template <class T>
class MemberTableOf {
public:
    MemberTableOf& Get(const std::string& name, std::function<Variant(T&)> f) {
        table_.Add(name).get = [f = std::move(f)](Object& o) { return f(dynamic_cast<T&>(o)); };
        return *this;
    }
    MemberTableOf& Let(const std::string& name, std::function<void(T&, const Variant&)> f) {
        table_.Add(name).let = [f = std::move(f)](Object& o, const Variant& v) {
            f(dynamic_cast<T&>(o), v);
        };
        return *this;
    }
    MemberTableOf& Method(const std::string& name,
                          std::function<Variant(T&, std::vector<Variant>&)> f) {
        table_.Add(name).method = [f = std::move(f)](Object& o, std::vector<Variant>& a) {
            return f(dynamic_cast<T&>(o), a);
        };
        return *this;
    }
    MemberTableOf& Default(const std::string& name) {
        table_.SetDefault(name);
        return *this;
    }
    // Starts from the members of a base class's table.
    MemberTableOf& Inherit(const MemberTable& base) {
        for (const auto& n : base.Names()) table_.Add(n) = *base.Find(n);
        return *this;
    }
    MemberTable Table() const { return table_; }

private:
    MemberTable table_;
};

// Late-bound calls. An unknown name, or a known name without the asked kind of
// access, raises MEMBER_NOT_FOUND_HR with the object's class as source; a
// null object raises OBJECT_NOT_SET_HR. Errors of the member itself pass out
// unchanged. A property read falls back to a method without arguments, and a
// method call without arguments falls back to a property read, as a
// dispatch-by-name call does.
Variant GetProperty(const std::shared_ptr<Object>& object, std::string_view name);
void SetProperty(const std::shared_ptr<Object>& object, std::string_view name, const Variant& value);
Variant Invoke(const std::shared_ptr<Object>& object, std::string_view name, std::vector<Variant>& args);
Variant Invoke(const std::shared_ptr<Object>& object, std::string_view name,
               std::vector<Variant>&& args = {});

}  // namespace automation
