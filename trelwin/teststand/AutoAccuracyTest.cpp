/*
 * Holds a test step that answers false for any argument.
 */
#include "trelwin/teststand/AutoAccuracyTest.h"

namespace trelwin {

bool AutoAccuracyTest::Execute(const automation::Variant&) { return false; }

}  // namespace trelwin
