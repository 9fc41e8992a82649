/*
 * Fills a member table through which late-bound callers reach a pressure controller by name. Each
 * entry is a small function that takes the driver, forwards to one of its typed methods and wraps
 * the result in a Variant where needed. The common instrument members go in first and the pressure
 * members follow, after which the driver can still adjust the table.
 */
#pragma once
// The members of a pressure controller's own interface reachable by name
// (Property get and let, late-bound calls); an indexed member reached by name
// acts on the active channel.
#include <vector>

#include "instrumentation/generic.h"
#include "platform/automation/object.h"

namespace devices {

// The entries call the methods directly, so T must offer every one named here or the driver does
// not compile. The caller owns the table, and the returned reference is the one passed in.
template <class T>
automation::MemberTableOf<T>& PressureMembers(automation::MemberTableOf<T>& t) {
    using automation::Variant;
    using V = std::vector<Variant>;
    instrumentation::AddCommonMembers(t);
    // Picks the optional channel of a method call: no arguments give an empty Variant, otherwise
    // the first counts and the rest are ignored. The entries capture it by copy because they
    // outlive this function.
    auto idx = [](V& a) { return a.empty() ? Variant() : a[0]; };
    t.Get("ActiveChannel", [](T& o) { return o.ActiveChannel(); })
        .Let("ActiveChannel", [](T& o, const Variant& v) { o.SetActiveChannel(v); })
        .Get("AutoRanging", [](T& o) { return Variant(o.AutoRanging()); })
        .Let("AutoRanging", [](T& o, const Variant& v) { o.SetAutoRanging(Variant(), v.ToBoolean()); })
        .Get("DifferentialMode", [](T& o) { return Variant(o.DifferentialMode()); })
        .Let("DifferentialMode", [](T& o, const Variant& v) { o.SetDifferentialMode(Variant(), v.ToBoolean()); })
        .Get("DifferentialUnit", [](T& o) { return Variant(o.DifferentialUnit()); })
        .Get("FullScalePressure", [](T& o) { return Variant(o.FullScalePressure()); })
        .Let("FullScalePressure", [](T& o, const Variant& v) { o.SetFullScalePressure(Variant(), v.ToDouble()); })
        .Method("GetTransducerSNs", [idx](T& o, V& a) { return o.GetTransducerSNs(idx(a)); })
        .Method("Halt", [](T& o, V&) { o.Halt(); return Variant(); })
        .Get("IsBusy", [](T& o) { return Variant(o.IsBusy()); })
        .Get("IsReZeroing", [](T& o) { return Variant(o.IsReZeroing()); })
        .Method("IsolatePressureOutput", [idx](T& o, V& a) { o.IsolatePressureOutput(idx(a)); return Variant(); })
        .Get("Pressure", [](T& o) { return Variant(o.Pressure()); })
        .Let("Pressure", [](T& o, const Variant& v) { o.SetPressure(Variant(), v.ToDouble()); })
        .Get("PressureIsSet", [](T& o) { return Variant(o.PressureIsSet()); })
        .Get("PressureSetPoint", [](T& o) { return Variant(o.PressureSetPoint()); })
        .Let("PressureSetPoint", [](T& o, const Variant& v) { o.SetPressureSetPoint(Variant(), v.ToDouble()); })
        .Get("PressureTolerance", [](T& o) { return Variant(o.PressureTolerance()); })
        .Let("PressureTolerance", [](T& o, const Variant& v) { o.SetPressureTolerance(Variant(), v.ToDouble()); })
        .Get("ReferencePressure", [](T& o) { return Variant(o.ReferencePressure()); })
        .Method("ReZero", [idx](T& o, V& a) { o.ReZero(idx(a)); return Variant(); })
        .Method("Vent", [idx](T& o, V& a) { o.Vent(idx(a)); return Variant(); });
    return t;
}


}  // namespace devices
