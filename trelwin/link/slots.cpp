#include "trelwin/link/slots.h"

#include <functional>


#include "platform/runtime/error.h"
#include "platform/system/events.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/wait.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace trelwin {

SlotTables Slots;

namespace {

// Each connection's count of the times it was made or went (ConnectionNumber).
std::array<uint64_t, kSlotCount> g_connection{};
// Whether its blocking receives give up after the first sleep (ReceivesTimed).
std::array<bool, kSlotCount> g_timedReceives{};

// The connection goes (closed, or replaced by a new one): nothing on it or
// owed by it counts any more.
void ConnectionChanges(int16_t slot) {
    const auto i = static_cast<std::size_t>(slot);
    ++g_connection[i];
    g_timedReceives[i] = false;
}

}  // namespace

void CheckSlot(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
}

net::Socket SocketOf(int16_t slot) {
    CheckSlot(slot);
    return Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
}

void BX_init() {
    for (int i = 0; i < kSlotCount; ++i) {
        Slots.UnitIPAddress[static_cast<std::size_t>(i)] = "0.0.0.0";
        Slots.BX_is_connected[static_cast<std::size_t>(i)] = false;
    }
    Slots.ws_rc = net::cleanup();
    Slots.ws_rc = net::startup(257);
}

uint32_t ResolveHostAddress(const std::string& text) { return net::resolveHost(text); }

bool BX_connect(int16_t slot, int timeoutMs, const std::function<void(const std::string&)>& failed) {
    CheckSlot(slot);
    const auto i = static_cast<std::size_t>(slot);
    const std::string& ip = Slots.UnitIPAddress[i];
    // A second connect replaces the first connection rather than leaving it
    // open and unreferenced.
    if (Slots.BX_is_connected[i] && Slots.UnitTcpSocket[i] != net::INVALID_SOCKET) {
        net::closesocket(Slots.UnitTcpSocket[i]);
        Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
        Slots.BX_is_connected[i] = false;
    }
    Slots.UnitIpNumber[i] = ResolveHostAddress(ip);
    if (Slots.UnitIpNumber[i] == net::AddrNone) {
        failed(" Cannot locate Module " + ip);
        return false;
    }
    ConnectionChanges(slot);
    Slots.ClosedByUnit[i] = false;
    Slots.UnitTcpSocket[i] = net::tcpSocket();
    if (Slots.UnitTcpSocket[i] == net::INVALID_SOCKET) {
        failed(" Cannot create socket for IP " + ip);
        return false;
    }
    Slots.ws_rc = net::connect(Slots.UnitTcpSocket[i], Slots.UnitIpNumber[i], Link.UnitPort, timeoutMs);
    if (Slots.ws_rc == net::SOCKET_ERROR) {
        net::closesocket(Slots.UnitTcpSocket[i]);
        Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
        failed(" Connect failed with Device at " + ip);
        return false;
    }
    net::setNoDelay(Slots.UnitTcpSocket[i], true);
    // Its blocking receives give up after the first sleep of a reply wait,
    // which one of them takes (read_ahead.h); the link's other blocking
    // receives are made only once the socket is readable.
    const timeval firstSleep{0, static_cast<suseconds_t>(kFirstSleepMs * 1000)};
    g_timedReceives[i] =
        ::setsockopt(Slots.UnitTcpSocket[i], SOL_SOCKET, SO_RCVTIMEO, &firstSleep, sizeof firstSleep) == 0;
    Slots.BX_is_connected[i] = true;
    sys::doEvents();
    return true;
}

void BX_connect(int16_t slot) { BX_connect(slot, -1, [](const std::string& text) { LinkMessage(text); }); }

void BX_disconnect(int16_t row) {
    if (row < 0 || row >= static_cast<int>(SystemSetup.DeviceTable.size()))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    if (SystemSetup.DeviceTable[static_cast<std::size_t>(row)][kDevShared] != 0) return;
    // Rows past the last slot have no connection of their own to close.
    if (row >= kSlotCount) return;
    const auto i = static_cast<std::size_t>(row);
    ConnectionChanges(row);
    Slots.ClosedByUnit[i] = false;
    if (Slots.UnitTcpSocket[i] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[i]);
    Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
    Slots.BX_is_connected[i] = false;
}

uint64_t ConnectionNumber(int16_t slot) {
    return slot >= 0 && slot < kSlotCount ? g_connection[static_cast<std::size_t>(slot)] : 0;
}

bool ReceivesTimed(int16_t slot) {
    return slot >= 0 && slot < kSlotCount && g_timedReceives[static_cast<std::size_t>(slot)];
}

void MarkClosedByUnit(int16_t slot) {
    const auto i = static_cast<std::size_t>(slot);
    ConnectionChanges(slot);
    if (Slots.UnitTcpSocket[i] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[i]);
    Slots.UnitTcpSocket[i] = net::INVALID_SOCKET;
    Slots.BX_is_connected[i] = false;
    Slots.ClosedByUnit[i] = true;
}

bool PeerClosed(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount) return false;
    const net::Socket s = Slots.UnitTcpSocket[static_cast<std::size_t>(slot)];
    if (s == net::INVALID_SOCKET) return false;
    char byte = 0;
    return ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void EndIfUnitClosed(int16_t slot) {
    if (slot < 0 || slot >= kSlotCount || !Slots.ClosedByUnit[static_cast<std::size_t>(slot)]) return;
    throw FunctionAborted("unit closed its connection");
}

int32_t SendTextData(net::Socket socket, const std::string& text) {
    if (text.empty()) return 0;
    return net::send(socket, text);
}

std::string FrameCommand(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(kMaxCommandText))
        throw rt::RuntimeError(rt::err::SubscriptOutOfRange);
    const std::size_t length = text.size() + 4;
    std::string frame = "VK";
    frame += static_cast<char>(length / 256);
    frame += static_cast<char>(length % 256);
    return frame + text;
}

}  // namespace trelwin
