#pragma once
// A loopback unit simulator with connected slots, and the captured messages,
// for the link's tests.
#include "platform/system/clock.h"
#include "sim/unit/simulator.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/link/receives.h"
#include "trelwin/link/silence.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/unit_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace trelwin::testing_support {

// A text's lines, split at CR LF; a final empty piece is dropped.
inline std::vector<std::string> SplitCrLfLines(const std::string& t) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < t.size()) {
        const std::size_t e = t.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(t.substr(at));
            break;
        }
        out.push_back(t.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

// Real wait for a condition another thread makes true; the bound only ends a
// hung test, so it leaves room for a busy machine.
template <typename F>
bool WaitFor(F f, int ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f();
}

// The link's tables reset, its messages captured, the slots connected to a
// unit simulator on loopback and closed again afterwards.
class LinkTestBase : public ::testing::Test {
protected:
    void ResetLink() {
        SetConsole(&console);
        SetLinkMessageHandler([this](const std::string& s) { messages.push_back(s); });
        Link.reset();
        Link.ReplyTimeoutMs = 5000;  // a broken test fails instead of hanging
        Slots.reset();
        Replies.reset();
        Packets.reset();
        Routing.reset();
        SystemSetup.reset();
    }
    void CloseLink() {
        for (int s = 1; s < kSlotCount; ++s)
            if (Slots.UnitTcpSocket[s] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[s]);
        Slots.reset();
        sim.stop();
        SetLinkMessageHandler(nullptr);
        SetConsole(nullptr);
        Link.reset();
    }
    // Connects slot to simulated unit `unit`.
    void Connect(int16_t slot, int unit) {
        Slots.UnitIPAddress[static_cast<std::size_t>(slot)] = "127.0.0.1";
        Link.UnitPort = sim.tcpPort(unit);
        BX_connect(slot);
        ASSERT_TRUE(Slots.BX_is_connected[static_cast<std::size_t>(slot)]);
        ASSERT_TRUE(WaitFor([&] { return sim.connectionCount(unit) == 1; }));
    }
    // Waits until n bytes wait on the slot's socket. The socket is only
    // asked, not read: the link's look at a slot takes what has come into
    // its read-ahead and then counts only that, so looking while the bytes
    // still arrive would wait for ever on a busy machine; and the test's next
    // step then takes them all in one receive, as it would on a quiet one.
    bool BytesWaitOn(int16_t slot, int32_t n) {
        return WaitFor([&] {
            int32_t onSocket = 0;
            return net::ioctlBytesWaiting(Slots.UnitTcpSocket[static_cast<std::size_t>(slot)], onSocket) == 0 &&
                   onSocket >= n;
        });
    }
    static sim::Bytes Text(uint8_t type, const std::string& text, int32_t value = 0) {
        return sim::MakeTextReply(type, value, text);
    }

    sim::UnitSimulator sim;
    MemoryConsole console;
    std::vector<std::string> messages;
};

// `units` default units started before each test.
class LinkFixture : public LinkTestBase {
protected:
    void SetUp() override {
        ResetLink();
        for (int i = 0; i < units; ++i) sim.addUnit();
        ASSERT_TRUE(sim.start()) << sim.error();
    }
    void TearDown() override { CloseLink(); }

    int units = 1;
};

}  // namespace trelwin::testing_support
