#pragma once
// The two waits of the program's procedures (the word splitter and the text
// helpers, words.h, come with them for their many readers).
#include "trelwin/link/words.h"

namespace trelwin {

// Shows the console and waits, keeping the window live.
void WaitSeconds(float seconds);

// Busy-waits on the performance counter; lets nothing run.
void PreciseWait(float seconds);

}  // namespace trelwin
