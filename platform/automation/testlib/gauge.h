#pragma once
// The interface of the test library's gauge, as a component library's public
// header would give it to its clients.
#include <string>

#include "platform/automation/object.h"

namespace autotest {

class Gauge : public virtual automation::Object {
public:
    virtual double Span() const = 0;
    virtual void SetSpan(double v) = 0;
    virtual std::string Label() const = 0;
    virtual void SetLabel(const std::string& v) = 0;
    // Raises the error (number, "AutoTest.Gauge", description) from inside the library.
    virtual void Fail(uint32_t number, const std::string& description) = 0;
};

}  // namespace autotest
