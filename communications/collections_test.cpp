/*
 * Runs the board, port and device collections against a simulated GPIB controller and
 * pseudo-terminals, so no hardware is needed. The fixture starts one controller with three
 * devices, but connects no board to it; a test that needs a board does that itself, before it
 * creates the collection or searches, because both probe at once. The GPIB settings and port paths
 * are shared by the whole process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "communications/Collections.h"
#include "communications/GpibBoard.h"
#include "communications/GpibDevice.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"
#include "platform/serial/serial.h"
#include "sim/gpib/gpib_sim.h"
#include "testing/raised_error.h"
#include "communications/test_board.h"

using automation::Variant;
using communications::GpibBoard;

namespace {

using testing_support::RaisedError;

// Keeps the order of the items, so a comparison also checks the order in which the listeners were
// found.
template <class C>
std::vector<std::string> keysOf(const C& items) {
    std::vector<std::string> keys;
    for (auto& i : items) keys.push_back(i->Key());
    return keys;
}

class CollectionsTest : public ::testing::Test {
protected:
    // The reset comes first so that nothing from an earlier test is left. The three devices cover
    // both address forms: 5 and 9 have a primary address only, 7 also has the secondary address
    // 96.
    void SetUp() override {
        gpib::ResetForTests();
        communications::StartUp::Main();
        ASSERT_TRUE(ctl.start());
        ctl.attach(5, std::make_shared<sim::EchoIdnDevice>("ACME,A,5,1"));
        ctl.attach(7, 96, std::make_shared<sim::EchoIdnDevice>("ACME,B,7,1"));
        ctl.attach(9, std::make_shared<sim::EchoIdnDevice>("ACME,C,9,1"));
        gpib::SetListenerProbeMs(50);
    }
    // The port paths must go too, or the number a test bound to its pseudo-terminal would still
    // point at a device that has been closed.
    void TearDown() override {
        gpib::ResetForTests();
        serial::ClearPortPaths();
    }

    sim::GpibControllerSim ctl;
};

// ---- listeners ----

TEST_F(CollectionsTest, FindListenersListsEveryListenerButTheBoard) {
    gpib::SetBoardController(0, ctl.where());
    // A device at the board's own address (0) is the board itself.
    ctl.attach(0, std::make_shared<sim::EchoIdnDevice>("ACME,SELF,0,1"));
    auto b = NewTestBoard();
    auto found = b->FindListeners();
    EXPECT_EQ(found->GpibBoard(), b);
    EXPECT_EQ(keysOf(found->NewEnum()),
              (std::vector<std::string>{"GPIB0: PAD=5, SAD=NOSAD", "GPIB0: PAD=7, SAD=96", "GPIB0: PAD=9, SAD=NOSAD"}));
    EXPECT_EQ(found->Count(), 3);
    // Late bound, the enumerator answers under the member's name and under
    // the name an enumerating client asks for.
    for (const char* name : {"NewEnum", "_NewEnum"}) {
        const Variant listed = automation::Invoke(std::dynamic_pointer_cast<automation::Object>(found), name);
        ASSERT_TRUE(listed.IsArray()) << name;
        EXPECT_EQ(listed.ToArray().items.size(), 3u) << name;
    }
    // Key and position must lead to the very same object, not to an equal one; the comparison is
    // between pointers.
    auto second = found->Item(Variant("GPIB0: PAD=7, SAD=96"));
    EXPECT_EQ(second, found->Item(Variant(int32_t{2})));
    // Being listed does not open a device. The command that follows is sent without an explicit
    // Initialize.
    EXPECT_FALSE(second->Initialized());
    second->SetCommand("*IDN?");
    EXPECT_EQ(second->Response(), "ACME,B,7,1\n");

    // A second search gives the same members; what was handed out stays usable.
    found->Refresh();
    EXPECT_EQ(found->Count(), 3);
    EXPECT_TRUE(second->IsListening());

    // Position 4 is one past the three members and gives error 9, while an unknown key gives error
    // 5.
    auto e = RaisedError([&] { found->Item(Variant(int32_t{4})); });
    EXPECT_EQ(e.HResult(), 9u);
    e = RaisedError([&] { found->Item(Variant("GPIB0: PAD=1, SAD=NOSAD")); });
    EXPECT_EQ(e.HResult(), 5u);
}

// Covers two ways to an empty list: no board at all, where Refresh returns at once, and a board
// that cannot be used, where the failed initialization is not reported.
TEST_F(CollectionsTest, ListenerSearchWithoutAUsableBoardIsEmptyAndSilent) {
    auto none = communications::NewGpibDevices();
    none->Refresh();
    EXPECT_EQ(none->Count(), 0);
    auto missing = NewTestBoard(4);  // no controller for GPIB4
    auto found = missing->FindListeners();
    EXPECT_EQ(found->Count(), 0);
}

// The number 5 is an address word with primary address 5 and no secondary, so its key equals that
// of the device already found. The text is refused because it is not numeric.
TEST_F(CollectionsTest, AddDeviceRefusesDuplicatesAndNonNumbers) {
    gpib::SetBoardController(0, ctl.where());
    auto found = NewTestBoard()->FindListeners();
    EXPECT_EQ(found->AddDevice(Variant(int32_t{5})), nullptr);  // already listed
    EXPECT_EQ(found->AddDevice(Variant("five")), nullptr);
    EXPECT_EQ(found->Count(), 3);
}

// ---- boards ----

TEST_F(CollectionsTest, GpibBoardsListsTheConfiguredControllersOnly) {
    gpib::SetBoardController(2, ctl.where());
    // Only board 2 has a controller, so it becomes the first member: position 1, board index 2.
    auto boards = communications::NewGpibBoards();
    ASSERT_EQ(boards->Count(), 1);
    auto b = boards->Item(Variant("GPIB2"));
    EXPECT_EQ(b, boards->Item(Variant(int32_t{1})));
    EXPECT_EQ(b->BoardIndex(), 2);
    EXPECT_FALSE(b->Initialized());  // the probe closed it again
    // Three refusals that all come back as null: a board already listed, a number just above the 0
    // to 99 that are probed, and a text that is not a number.
    EXPECT_EQ(boards->AddBoard(Variant(int32_t{2})), nullptr);
    EXPECT_EQ(boards->AddBoard(Variant(int32_t{100})), nullptr);
    EXPECT_EQ(boards->AddBoard(Variant("x")), nullptr);
    EXPECT_EQ(boards->Count(), 1);
    EXPECT_EQ(RaisedError([&] { boards->Item(Variant("GPIB0")); }).HResult(), 5u);
}

TEST_F(CollectionsTest, GpibBoardsWithoutAnyControllerIsEmptyWithoutError) {
    auto boards = communications::NewGpibBoards();
    EXPECT_EQ(boards->Count(), 0);
}

// The board is opened before the collection is made, so the probe finds it in use and must leave
// it alone. The unchanged descriptor and an interface clear that still succeeds on it show that it
// was not closed.
TEST_F(CollectionsTest, ABoardHeldOpenIsListedWithoutBeingClosed) {
    gpib::SetBoardController(1, ctl.where());
    auto held = NewTestBoard(1);
    held->Initialize();
    const int d = held->BoardDescriptor();
    auto boards = communications::NewGpibBoards();
    ASSERT_EQ(boards->Count(), 1);
    EXPECT_TRUE(boards->Item(Variant("GPIB1"))->Initialized());
    EXPECT_EQ(held->BoardDescriptor(), d);
    EXPECT_EQ(gpib::ibsic(d) & gpib::ERR, 0);
}

// ---- serial ports ----

TEST_F(CollectionsTest, SerialPortsListsAPortThatExists) {
    // A pseudo-terminal stands in for a serial device that can be opened. Its path is bound to
    // port 200 before the collection is created, since creation already probes the ports.
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    serial::SetPortPath(200, name);
    auto ports = communications::NewSerialPorts();
    auto p = ports->Item(Variant("COM200"));
    EXPECT_EQ(p->CommPort(), 200);
    EXPECT_EQ(ports->AddPort(Variant(int32_t{200 + 256})), nullptr);  // low 8 bits: listed already
    EXPECT_EQ(ports->AddPort(Variant("abc")), nullptr);
    // Counts are compared relative to each other because the machine may have serial ports of its
    // own.
    const int before = ports->Count();
    ports->Remove(Variant("COM200"));
    EXPECT_EQ(ports->Count(), before - 1);
    // The same number that was refused as a duplicate is accepted once the member is gone, and 456
    // again comes down to port 200.
    auto again = ports->AddPort(Variant(int32_t{200 + 256}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->CommPort(), 200);
    // Every member is a port that really opens.
    for (auto& port : ports->NewEnum()) EXPECT_TRUE(communications::SerialPortExists(port->CommPort()));
    ::close(slave);
    ::close(master);
}

// Checks the mapping in both directions: a path gets a number, and that number leads back to the
// path.
TEST_F(CollectionsTest, SerialDeviceNodesGetAPortNumberThatReachesThem) {
    // Whatever the machine has: every node listed maps to a number whose path it is.
    for (const auto& node : serial::ListPortNodes()) {
        const int n = serial::PortNumberForPath(node);
        ASSERT_GT(n, 0) << node;
        EXPECT_EQ(serial::PortPath(n), node);
    }
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const int n = serial::PortNumberForPath(name);
    ASSERT_GT(n, 0);
    EXPECT_EQ(serial::PortPath(n), name);
    // Asking again for the same path must give the same number, not use up another one.
    EXPECT_EQ(serial::PortNumberForPath(name), n);
    ::close(slave);
    ::close(master);
}

}  // namespace
