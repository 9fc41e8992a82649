#pragma once
// Texts the production checks write for a value.
#include <cstdint>
#include <string>

namespace trelwin {

// The number text of a serial number with blanks in front up to 7 characters.
std::string SerialText(int32_t serial);

}  // namespace trelwin
