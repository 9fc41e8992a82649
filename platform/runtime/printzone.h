#pragma once
// A line printed the classic way, with items in print zones of 14 columns.
//
//   rt::PrintLine().add(DateText()).add(TimeText()).add(" Error ").str()
//
// add() puts the first item at column 1 and every further item at the next
// zone: blanks are written until the line's length is the next multiple of 14
// greater than its present length, so items start at columns 1, 15, 29, 43 ...
// and an item that reaches or passes a zone start pushes the next one to the
// zone after it. append() joins an item close, without blanks. A number item
// is written as its number text (a blank or "-" in the sign position) followed
// by one blank. The line end (CR LF) is the writer's business.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/numtext.h"

namespace rt {

inline constexpr size_t kPrintZoneWidth = 14;

class PrintLine {
public:
    // Items at the next zone (the first at column 1).
    PrintLine& add(std::string_view text);
    PrintLine& add(const char* text) { return add(std::string_view(text)); }
    PrintLine& add(const std::string& text) { return add(std::string_view(text)); }
    PrintLine& add(double v, Precision p = Precision::Double);
    PrintLine& add(float v) { return add(static_cast<double>(v), Precision::Single); }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    PrintLine& add(T v) {
        return addText(NumText(static_cast<int64_t>(v)) + " ", true);
    }

    // Items joined close to what stands before them.
    PrintLine& append(std::string_view text);
    PrintLine& append(const char* text) { return append(std::string_view(text)); }
    PrintLine& append(const std::string& text) { return append(std::string_view(text)); }
    PrintLine& append(double v, Precision p = Precision::Double);
    PrintLine& append(float v) { return append(static_cast<double>(v), Precision::Single); }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    PrintLine& append(T v) {
        return addText(NumText(static_cast<int64_t>(v)) + " ", false);
    }

    // Moves to the next zone start after the present length (a lone comma);
    // an add() right after it stands there.
    PrintLine& nextZone();

    const std::string& str() const { return line_; }

private:
    PrintLine& addText(std::string_view text, bool zoned);
    std::string line_;
    bool started_ = false;
    bool atZone_ = false;  // just moved to a zone start: the next add() stays there
};

}  // namespace rt
