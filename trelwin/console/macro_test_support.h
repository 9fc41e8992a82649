#pragma once
// A stand-in for the main window's controls, and a fixture with a program
// folder of its own, a memory console and a clean macro store.
#include "trelwin/console/function_file.h"
#include "trelwin/console/macro_host.h"
#include "trelwin/console/macro_lines.h"
#include "trelwin/console/macro_runner.h"
#include "trelwin/console/process_cmd.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/setup_test_support.h"

#include "platform/system/clock.h"
#include "sim/unit/simulator.h"
#include "sim/unit/words.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/slots.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/user_info.h"

#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace trelwin::macrotest {

// Setters record into public fields and getters answer from them, so a test both scripts the
// window and inspects it. The function index has no setter here: a test writes the field directly,
// and -1 stands until it does.
class TestHost : public MacroHost {
public:
    // The count goes up even when the new list equals the old one, so a needless refill can be
    // seen.
    void SetFunctionList(const std::vector<std::string>& entries) override { list = entries, ++listFills; }
    int FunctionListIndex() const override { return index; }
    int SectionListIndex() const override { return section; }
    void SetSectionListIndex(int i) override { section = i; }
    // Keeps the whole sequence rather than the last state, so a lock followed by an unlock shows
    // as false, true.
    void EnableUI(bool enabled) override { enableCalls.push_back(enabled); }
    void ShowConsoleFrame() override { ++consoleFrameShown; }
    std::string StatusText() const override { return status; }
    void SetStatusText(const std::string& text) override { status = text; }
    void FocusStatus() override { ++focus; }
    void SetContinueEnabled(bool enabled) override { continueEnabled = enabled; }
    void SetContinueCaption(const std::string& c) override { caption = c; }
    void SetIpAddressText(const std::string& text) override { ipText = text; }
    std::string ListedUnitIP(int k) const override { return "10.0.0." + std::to_string(k); }
    int ListedUnitIndex(int k) const override { return k; }

    std::vector<std::string> list;
    int listFills = 0;
    int index = -1;
    int section = -1;
    std::vector<bool> enableCalls;
    int consoleFrameShown = 0;
    std::string status;
    int focus = 0;
    bool continueEnabled = false;
    std::string caption;
    std::string ipText;
};

class MacroFixture : public setuptest::ProgramFolderTest {
protected:
    // The resets come before the console and host are installed, so nothing left by an earlier
    // test is seen through them.
    void SetUp() override {
        ProgramFolderTest::SetUp();
        Macros.reset();
        Runner.reset();
        Dispatcher.reset();
        ResetKeywordHandlers();
        Defaults.ConsoleEcho = true;
        SetConsole(&console);
        SetMacroHost(&host);
    }
    // The host and console pointers lead to members of this fixture, so they are cleared first;
    // the objects they point to go away with the test.
    void TearDown() override {
        SetMacroHost(nullptr);
        SetConsole(nullptr);
        ResetKeywordHandlers();
        Macros.reset();
        Runner.reset();
        Defaults.reset();
        ProgramFolderTest::TearDown();
    }
    // Writes a function file (lines joined by CR LF) and loads it.
    bool Load(const std::vector<std::string>& lines, const std::string& name = "General.txt") {
        std::string text;
        // Every line gets its CR LF, the last one too; an empty list writes an empty file.
        for (const auto& l : lines) text += l + "\r\n";
        Write(name, text);
        return ReadFunctionFile(Path(name));
    }
    // The lines of function k as the runner would see them.
    std::vector<std::string> Lines(int k) const {
        std::vector<std::string> out;
        // Columns 1 and 2 hold the function's first and last position in MacroText, counted from
        // 1, hence the pc - 1 wherever the string is indexed.
        int pc = Macros.FunctionTable[static_cast<std::size_t>(k)][1];
        const int end = Macros.FunctionTable[static_cast<std::size_t>(k)][2];
        while (pc >= 1 && pc <= end) {
            const std::size_t nul = Macros.MacroText.find('\0', static_cast<std::size_t>(pc - 1));
            out.push_back(Macros.MacroText.substr(static_cast<std::size_t>(pc - 1), nul - static_cast<std::size_t>(pc - 1)));
            // One step passes the NUL and one returns to counting from 1. With "AB", NUL, "CD",
            // NUL and pc = 1, the NUL is at index 2, "AB" is taken, and pc becomes 4, the position
            // of "C".
            pc = static_cast<int>(nul) + 2;
        }
        return out;
    }
    // Gives a name the fixed width of 18: "Alpha" gets 13 spaces, and a longer name is cut.
    static std::string Name(const std::string& n) {
        std::string s = n;
        s.resize(18, ' ');
        return s;
    }

    MemoryConsole console;
    TestHost host;
};

// Two simulated scanner units on slots 1 and 2 (addresses 111 and 112), a
// calibration unit that is not connected, and a row sharing unit 111.
class UnitCommandTest : public MacroFixture {
protected:
    void SetUp() override {
        MacroFixture::SetUp();
        sys::setClock(&real_);  // the simulator answers in real time
        Link.reset();
        Link.ReplyTimeoutMs = 5000;
        SetLinkMessageHandler([this](const std::string& s) { messages.push_back(s); });
        Slots.reset();
        Replies.reset();
        Packets.reset();
        Routing.reset();
        UserInfo.reset();
        sim::UnitConfig a, b;
        a.address = 111;
        b.address = 112;
        sim.addUnit(a);
        sim.addUnit(b);
        // The order of the tests decides the reply: a command starting with a lower-case q or w
        // gets four raw bytes, one starting with LA4 gets the text "Ready", and the rest get their
        // own text back after "done ".
        sim.setResponder([](const std::string& cmd) -> std::optional<sim::Bytes> {
            if (!cmd.empty() && (cmd[0] == 'q' || cmd[0] == 'w')) return sim::Bytes{'A', '1', '2', '3'};
            if (cmd.rfind("LA4", 0) == 0) return sim::MakeTextReply(sim::kTypeValueText, 0, "Ready", 154);
            // Each reply carries its command's code, as a unit's do.
            return sim::MakeTextReply(sim::kTypeComplete, 0, "done " + cmd, sim::CommandCode(cmd));
        });
        // The simulator must run before the Connect calls below, which ask it for its ports.
        ASSERT_TRUE(sim.start()) << sim.error();
        // Rows: 1 and 2 scanner units 111 and 112, 3 a calibration unit,
        // 4 a scanner row that shares row 1's connection.
        SystemSetup.DeviceCount = 4;
        SetRow(1, kDeviceOstrel, 111, 1, 0);
        SetRow(2, kDeviceGwn, 112, 2, 0);
        SetRow(3, kDevice524XPcu, 113, 3, 0);
        SetRow(4, kDevice5206Sp, 111, 1, kSharedConnection);
        // Slots count from 1 and the simulator's units from 0, so slot 1 goes to unit 0.
        Connect(1, 0);
        Connect(2, 1);
        Routing.CmdDestList = "AD1AD2OD1LA4SD1SD5OP1PC4CV1XYZ";
        // The list above is 30 characters, ten codes of three, and entries 1 to 10 all get the
        // same route.
        for (int i = 1; i <= 10; ++i) Routing.CmdDestRoute[static_cast<std::size_t>(i)] = kRouteTcp;
    }
    void TearDown() override {
        // Sockets are closed while the slot table still holds their handles, so this loop must
        // stay ahead of the reset.
        for (int s = 1; s < kSlotCount; ++s)
            if (Slots.UnitTcpSocket[s] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[s]);
        Slots.reset();
        sim.stop();
        SetLinkMessageHandler(nullptr);
        Link.reset();
        Routing.reset();
        TextLogs.reset();
        FastLog.reset();
        ScanMirror.reset();
        // real_ is a member of this fixture, so the base fixture's clock goes back in before real_
        // is destroyed.
        sys::setClock(&clock_);
        MacroFixture::TearDown();
    }
    static void SetRow(int r, int16_t type, int16_t crs, int16_t slot, int16_t shared) {
        auto& row = SystemSetup.DeviceTable[static_cast<std::size_t>(r)];
        row[kDevType] = type;
        row[kDevCrs] = crs;
        row[kDevSlot] = slot;
        row[kDevShared] = shared;
    }
    void Connect(int16_t slot, int unit) {
        Slots.UnitIPAddress[slot] = "127.0.0.1";
        // The port is one setting shared by all slots, so it is set anew just before each
        // connection.
        Link.UnitPort = sim.tcpPort(unit);
        BX_connect(slot);
        // A failed ASSERT leaves only this helper: SetUp goes on with its next line, though the
        // test is marked as failed.
        ASSERT_TRUE(Slots.BX_is_connected[slot]);
    }
    void Run(const std::string& l) {
        // ProcessCmd works on a copy, so the caller's text stays as it was.
        std::string line = l;
        ProcessCmd(line);
    }
    std::vector<std::string> Log(int unit) { return sim.commandLog(unit); }

    sys::RealClock real_;
    sim::UnitSimulator sim;
    std::vector<std::string> messages;
};

}  // namespace trelwin::macrotest
