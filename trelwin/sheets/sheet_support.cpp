/*
 * Gives the sheet windows their shared helpers. A received packet can be copied out of the link's
 * global buffer and later put back and decoded again, after which single values are read by
 * position. Putting one back overwrites the buffer, so a newer packet must be kept first if it is
 * still needed.
 */
#include "trelwin/sheets/sheet_support.h"

#include "platform/runtime/error.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/wait.h"

#include <QWidget>

#include <algorithm>

namespace trelwin::sheet_support {

void Yield(int times) {
    for (int i = 0; i < times; ++i) sys::doEvents();
}

// The length is clamped to the buffer: a negative one gives an empty packet, and one that is too
// large stops at the buffer's end.
std::vector<uint8_t> KeepPacket() {
    const int n = std::clamp<int>(Replies.ResponseLength, 0, kPacketBufferSize);
    return std::vector<uint8_t>(Replies.PacketBuffer.begin(), Replies.PacketBuffer.begin() + n);
}

void DecodeKept(const std::vector<uint8_t>& packet) {
    const std::size_t n = std::min<std::size_t>(packet.size(), kPacketBufferSize);
    std::copy(packet.begin(), packet.begin() + static_cast<long>(n), Replies.PacketBuffer.begin());
    // Length and bytes must both be back before DecodePacket, which takes no arguments and works
    // on the shared state.
    SetResponseFromBuffer(static_cast<int>(n));
    DecodePacket();
}

void ApplySheetWindowFrame(QWidget& window) {
    // The close box stays: with the main window hidden it is the way out of a run.
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

int16_t FirstScannerUnitRow() {
    const int rows = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
    // Rows count from 1, which leaves 0 free to mean that none was found.
    for (int r = 1; r <= rows; ++r) {
        const int16_t t = SystemSetup.DeviceTable[static_cast<std::size_t>(r)][kDevType];
        if (t == kDeviceOstrel || t == kDevice5238Fiu || t == kDevicePelliomFiu || t == kDeviceGwn)
            return static_cast<int16_t>(r);
    }
    return 0;
}

bool ValueAt(int position, float& value) {
    // On false, value keeps what it held, so the caller must test the result.
    if (position < 1 || position > Packets.ValueCount || position >= kPacketDataSize) return false;
    value = Packets.PacketData[static_cast<std::size_t>(position)];
    return true;
}

}  // namespace trelwin::sheet_support
