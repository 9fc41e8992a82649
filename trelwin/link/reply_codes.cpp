/*
 * Builds the readiness probe's text and answers questions about commands from the units' table,
 * keeping no state.
 */
#include "trelwin/link/reply_codes.h"

#include "platform/runtime/numtext.h"

namespace trelwin {

std::string ReadinessProbeText(int unit) { return std::string(kReadinessWord) + " " + rt::NumText(unit) + " ;"; }

uint8_t ReplyStatusOf(const std::string& command) { return unitcmd::ReliedOnReplyCode(command); }

bool KnownStatus(uint8_t status) { return unitcmd::IsReliedOnCode(status); }

std::string UnitNamedBy(const std::string& command) {
    const int unit = unitcmd::NamedUnit(command);
    // Zero or less means no unit; to_string, unlike NumText, puts no blank first, so 111 gives
    // "111".
    return unit > 0 ? std::to_string(unit) : std::string();
}

}  // namespace trelwin
