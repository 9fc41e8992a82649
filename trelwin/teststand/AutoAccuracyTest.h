#pragma once
// Two classes of the program that nothing creates: an automatic accuracy test
// whose Execute does nothing, and a logical range whose pressure controller
// is never set.
#include <memory>

#include "instrumentation/Instrument.h"
#include "platform/automation/variant.h"

namespace trelwin {

class AutoAccuracyTest {
public:
    // Does nothing; always false.
    bool Execute(const automation::Variant& argument);
};

class LogicalRange {
public:
    // Always an empty reference: nothing sets it.
    std::shared_ptr<instrumentation::PressureController> PressureController() const { return pressureController_; }

private:
    std::shared_ptr<instrumentation::PressureController> pressureController_;
};

}  // namespace trelwin
