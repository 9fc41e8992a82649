#pragma once
// What the sheet displays share: the message loop passes, a packet kept
// aside and decoded again later, and the unit rows that carry scanners.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "trelwin/link/wait.h"

class QWidget;

namespace trelwin::sheet_support {

// Lets pending window events through, times times.
void Yield(int times = 1);

// The packet just read (PacketBuffer, its received length).
std::vector<uint8_t> KeepPacket();
// Puts a kept packet back into PacketBuffer and decodes it.
void DecodeKept(const std::vector<uint8_t>& packet);

// The frame of a sheet display: no close command and no maximise button;
// the window is left through its own exit button.
void ApplySheetWindowFrame(QWidget& window);

// The first device row (1 to the rows in use) of type 1, 6, 7 or 13; 0 when none.
int16_t FirstScannerUnitRow();

// The value at position (from 1) of the packet decoded last, when the packet
// carried that many values.
bool ValueAt(int position, float& value);

}  // namespace trelwin::sheet_support
