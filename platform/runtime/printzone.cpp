/*
 * Builds a print line by padding with blanks up to zone starts; the two flags tell addText whether
 * an item needs a move first.
 */
#include "platform/runtime/printzone.h"

namespace rt {

PrintLine& PrintLine::nextZone() {
    // Always moves on: length 14 gives (14 / 14 + 1) * 14 = 28, not 14.
    size_t target = (line_.size() / kPrintZoneWidth + 1) * kPrintZoneWidth;
    line_.append(target - line_.size(), ' ');
    started_ = true;
    atZone_ = true;
    return *this;
}

PrintLine& PrintLine::addText(std::string_view text, bool zoned) {
    if (zoned && started_ && !atZone_) nextZone();
    line_ += text;
    started_ = true;
    atZone_ = false;
    return *this;
}

PrintLine& PrintLine::add(std::string_view text) { return addText(text, true); }
PrintLine& PrintLine::add(double v, Precision p) { return addText(NumText(v, p) + " ", true); }
PrintLine& PrintLine::append(std::string_view text) { return addText(text, false); }
PrintLine& PrintLine::append(double v, Precision p) { return addText(NumText(v, p) + " ", false); }

}  // namespace rt
