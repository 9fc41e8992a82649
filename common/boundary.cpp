/*
 * Turns whatever a component throws into an automation error, for one failure in flight or for the
 * handlers of a whole member table.
 */
#include "common/boundary.h"

#include <vector>

namespace common {

void RaiseAsAutomation(const std::string& source) {
    try {
        // Rethrows the exception in flight to sort it by type; with none in flight, this would end
        // in std::terminate.
        throw;
    } catch (const automation::AutomationError&) {
        throw;
    } catch (...) {
        const automation::ErrorRecord r = automation::CurrentError();
        throw automation::AutomationError(r.hresult, source, r.description);
    }
}

automation::MemberTable Guarded(const automation::MemberTable& table) {
    using automation::Object;
    using automation::Variant;
    automation::MemberTable out;
    for (const auto& name : table.Names()) {
        const automation::Member& m = *table.Find(name);
        automation::Member& g = out.Add(name);
        // Only handlers that are set get a wrapper, so an absent one stays absent. The wrapper
        // owns a copy of the handler, so the source table may be a temporary.
        if (m.get)
            g.get = [f = m.get](Object& o) { return AsAutomation(o.ClassName(), [&] { return f(o); }); };
        if (m.let)
            g.let = [f = m.let](Object& o, const Variant& v) { AsAutomation(o.ClassName(), [&] { f(o, v); }); };
        if (m.method)
            g.method = [f = m.method](Object& o, std::vector<Variant>& a) {
                return AsAutomation(o.ClassName(), [&] { return f(o, a); });
            };
    }
    if (const automation::Member* d = table.Default()) out.SetDefault(d->name);
    return out;
}

}  // namespace common
