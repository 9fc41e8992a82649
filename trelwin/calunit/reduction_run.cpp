/*
 * Translates type codes to raw-data words and back through one table, and gives the Hass parameter
 * count.
 */
#include "trelwin/calunit/reduction_run.h"

namespace trelwin::calunit {

namespace {
// Indexed by type code, so the order must follow TransducerType.
const char* const kTypeWords[] = {"", "QUARTZ", "TEMP", "MENSOR", "HASS", "TARVIX", "DIGITAL"};
}

std::string TypeWord(int16_t type) {
    return type >= kTypeQuartz && type <= kTypeDigitalMensor ? kTypeWords[type] : std::string();
}

int16_t TypeOfWord(const std::string& word) {
    // Letter case must match exactly.
    for (int16_t t = kTypeQuartz; t <= kTypeDigitalMensor; ++t)
        if (word == kTypeWords[t]) return t;
    return kTypeNone;
}

int HassParameterCount(int16_t transducerCode) { return transducerCode == kHassThirdOrder ? 20 : 28; }

}  // namespace trelwin::calunit
