#pragma once
// Command buttons whose captions break over several lines, as the forms drew
// them when a caption was longer than the button was wide; the widget style
// draws a button's caption on one line only.
#include <QPushButton>

namespace trelwin {

// The property a wrapping button carries (true), so that a check of the
// layout measures its caption as wrapped.
inline constexpr char kWrapsCaption[] = "wrapsCaption";

// The caption of button is broken at spaces to fit its width.
void WrapCaption(QPushButton* button);

}  // namespace trelwin
