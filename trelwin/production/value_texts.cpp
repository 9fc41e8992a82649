#include "trelwin/production/value_texts.h"

#include "platform/runtime/numtext.h"

namespace trelwin {

std::string SerialText(int32_t serial) {
    std::string t = rt::NumText(serial);
    if (t.size() < 7) t.insert(0, 7 - t.size(), ' ');
    return t;
}

}  // namespace trelwin
