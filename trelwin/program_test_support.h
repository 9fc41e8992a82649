#pragma once
// What the tests of the whole program share: its main window and function
// list, a program folder's routing file that routes every command a bench
// function sends, and unit 111 on a simulator the program finds at start-up.
#include "sim/unit/simulator.h"
#include "testing/free_udp_port.h"
#include "trelwin/console/Trelwin_Main.h"

#include <QApplication>
#include <QListWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace trelwin::program_test {

using Clock = std::chrono::steady_clock;

inline long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

inline Trelwin_Main* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<Trelwin_Main*>(w)) return m;
    return nullptr;
}

inline QListWidget* FunctionList() {
    Trelwin_Main* m = MainWindow();
    return m ? m->findChild<QListWidget*>("lstMacroList") : nullptr;
}

// cmddest.txt with a TCP route for every command the bench's functions send.
inline constexpr const char* kEveryRoute =
    "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP1 1\r\nOP2 1\r\nOP3 1\r\nOP4 1\r\nOP5 1\r\n"
    "OP6 1\r\nOP7 1\r\nAD0 1\r\nAD1 1\r\nAD2 1\r\nAD3 1\r\nOD1 1\r\nCV1 1\r\nLA1 1\r\nLA3 1\r\nCA1 1\r\n"
    "PC4 1\r\n";

// Unit 111 (64-port scanners at positions 1 and 2, unless edit says
// otherwise) on a simulator of its own, which the program started next
// finds and connects to through the ports its settings take.
inline void StartUnit111(std::unique_ptr<sim::UnitSimulator>& sim,
                         const std::function<void(sim::UnitConfig&)>& edit = {}) {
    const uint16_t replyPort = testsupport::FreeUdpPort();
    sim::UnitSimulator::Options o;
    o.replyPort = replyPort;
    sim = std::make_unique<sim::UnitSimulator>(o);
    sim::UnitConfig u;
    u.address = 111;
    u.model = 6000;
    u.scanners = {0, 64, 64, 0, 0, 0, 0, 0, 0};
    if (edit) edit(u);
    sim->addUnit(u);
    ASSERT_TRUE(sim->start()) << sim->error();
    ::setenv("TRELWIN_UNIT_PORT", std::to_string(sim->tcpPort(0)).c_str(), 1);
    ::setenv("TRELWIN_DISCOVERY_PORT", std::to_string(sim->discoveryPort()).c_str(), 1);
    ::setenv("TRELWIN_DISCOVERY_REPLY_PORT", std::to_string(replyPort).c_str(), 1);
}

}  // namespace trelwin::program_test
