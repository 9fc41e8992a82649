/*
 * Builds the fixed-width texts that show serial numbers, decimal values, frame counts and
 * connector results. Padding sets the columns, and a value too long for its field is kept whole
 * and widens the line.
 */
#include "trelwin/production/value_texts.h"

#include "platform/runtime/format.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "trelwin/link/scan_mirror.h"

namespace trelwin {

namespace {

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

std::string SerialText(int32_t serial) {
    std::string t = rt::NumText(serial);
    if (t.size() < 7) t.insert(0, 7 - t.size(), ' ');
    return t;
}

// `pointAt` is the point's column counted from 1; a text without a point is aligned by its end.
std::string DecimalField(float v, const char* pattern, size_t pointAt, size_t width) {
    std::string t = rt::Format(v, pattern);
    auto point = t.find('.');
    if (point == std::string::npos) point = t.size();
    if (point + 1 < pointAt) t.insert(0, pointAt - point - 1, ' ');
    if (t.size() < width) t.append(width - t.size(), ' ');
    // Each replacement keeps the length, so the columns hold. They need the padding done first:
    // ".5" with `pointAt` 4 and `width` 6 becomes "   .5 ", then "  0.5 ".
    ReplaceFirst(t, "- ", " -");
    ReplaceFirst(t, " -.", "-0.");
    ReplaceFirst(t, "  .", " 0.");
    ReplaceFirst(t, ". ", ".0");
    return t;
}

std::string FramesReceivedText(int32_t received, int32_t asked) {
    return " Only" + rt::NumText(received) + " of" + rt::NumText(asked) + " frames received ";
}

// Ports count from 100 times the connector plus 1: 16 ports on connector 2 give "201-216".
// Connectors without ports are left out.
std::string ConnectorPortRanges() {
    std::string ranges;
    for (int i = 1; i <= 8; ++i)
        if (ConnectorPorts(i) > 0)
            ranges += rt::Trim(rt::NumText(100 * i + 1)) + "-" + rt::Trim(rt::NumText(100 * i + ConnectorPorts(i))) + "  ";
    return ranges;
}

// `serial` and `range` are ignored when `works` is false.
std::string ConnectorResultLine(int connector, bool works, int32_t serial, float range) {
    if (!works) return "     Connector " + rt::NumText(connector) + " Failed or Not Tested ";
    std::string s = rt::NumText(serial);
    while (s.size() < 7) s += ' ';
    std::string r = rt::Format(range, " ###0.###");
    while (r.size() < 9) r += ' ';
    return "     Connector " + rt::NumText(connector) + " works, using s/n " + s + "   of range " + r;
}

}  // namespace trelwin
