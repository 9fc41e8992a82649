/*
 * Answers a command with one console line and raises no error itself, so control returns to the
 * caller.
 */
#include "trelwin/console/pending_handlers.h"

#include "platform/runtime/error.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/setup_file.h"

namespace trelwin::pending {

void NotAvailable(const std::string& what) {
    ConsolePrint(" " + what + " : this command is not available in this build");
}

}  // namespace trelwin::pending
