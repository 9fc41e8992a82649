/*
 * Adds by-name handlers to a table the caller passes in, on top of the common instrument members.
 * Each handler calls the typed method of T and wraps its result in a Variant; a value let by name
 * is converted to a double or a string before the setter sees it.
 */
#pragma once
// The members of a temperature controller reachable by name (Property get
// and let, late-bound calls).
#include <vector>

#include "instrumentation/generic.h"
#include "platform/automation/object.h"

namespace devices {

template <class T>
automation::MemberTableOf<T>& TemperatureMembers(automation::MemberTableOf<T>& t) {
    using automation::Variant;
    using V = std::vector<Variant>;
    instrumentation::AddCommonMembers(t);
    t.Method("Halt", [](T& o, V&) { o.Halt(); return Variant(); })
        .Get("Humidity", [](T& o) { return Variant(o.Humidity()); })
        .Get("Temperature", [](T& o) { return Variant(o.Temperature()); })
        .Let("Temperature", [](T& o, const Variant& v) { o.SetTemperature(v.ToDouble()); })
        .Get("TemperatureIsSet", [](T& o) { return Variant(o.TemperatureIsSet()); })
        .Get("TemperatureSetPoint", [](T& o) { return Variant(o.TemperatureSetPoint()); })
        .Let("TemperatureSetPoint", [](T& o, const Variant& v) { o.SetTemperatureSetPoint(v.ToDouble()); })
        .Get("TemperatureTolerance", [](T& o) { return Variant(o.TemperatureTolerance()); })
        .Let("TemperatureTolerance", [](T& o, const Variant& v) { o.SetTemperatureTolerance(v.ToDouble()); })
        .Let("SerialNumber", [](T& o, const Variant& v) { o.SetSerialNumber(v.ToString()); });
    // The caller's own table comes back, so a driver can chain its further members onto the call.
    return t;
}

}  // namespace devices
