#pragma once
// The packet-delay test (X1TEST): the replies, bytes and data packets one
// data request brings for a scan set-up's delay.
#include <string>

namespace trelwin {

void RunX1Test();

// Wires X1TEST in the command dispatcher.
void RegisterPacketDelayTest();

}  // namespace trelwin
