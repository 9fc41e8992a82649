/*
 * Registers a factory for each set-up dialog by window name; a call builds a new dialog owned by
 * the returned pointer.
 */
#include "trelwin/setup/setup.h"

#include "trelwin/console/launchers.h"
#include "trelwin/setup/Configure.h"
#include "trelwin/setup/Device_form.h"

#include <memory>

namespace trelwin {

void WireSetup() {
    SetToolWindow("Device_form", [] { return std::unique_ptr<QWidget>(new Device_form); });
    SetToolWindow("Configure", [] { return std::unique_ptr<QWidget>(new Configure); });
}

}  // namespace trelwin
