#pragma once
// The answer of a command whose work belongs to a part of the program that
// this build does not have yet (tests, calibration, production, displays).
#include <string>

namespace trelwin::pending {

// The console line of a command this build does not have.
void NotAvailable(const std::string& what);

}  // namespace trelwin::pending
