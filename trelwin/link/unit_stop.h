#pragma once
// The stop of every scanning unit (the console's all-unit stop).

namespace trelwin {

// Sends "AD0 " to the connection of every device row of type 1, 2, 3, 12 or
// 13, in row order, and reads (and ignores) each reply.
void StopAllScanners();

}  // namespace trelwin
