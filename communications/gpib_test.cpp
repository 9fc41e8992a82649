/*
 * Tests the GPIB board and device classes against a simulated controller with two instruments, one
 * at address 5 and one at primary 7, secondary 96. Commands pass from a device object through the
 * driver layer to the simulator, and the tests check both the object's properties and what the
 * instrument received. Board objects of the same index share one table entry holding the
 * descriptor and a use count, which some tests read directly. Failures are caught with RaisedError
 * and compared by number, source and text.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "communications/Connection.h"
#include "communications/GpibBoard.h"
#include "communications/GpibDevice.h"
#include "communications/WaitSettings.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/gpib/gpib.h"
#include "sim/gpib/gpib_sim.h"
#include "testing/raised_error.h"
#include "communications/test_board.h"

using communications::GpibBoard;
using communications::GpibDevice;

namespace {

using testing_support::RaisedError;

// Only board 0 is given a controller. Boards of other indexes can be created and configured, but
// the test of board 3 relies on opening them to fail.
class GpibClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpib::ResetForTests();
        communications::StartUp::Main();
        // The controller must be running before its address is handed to board 0 below. If it
        // cannot start, the fatal assertion ends SetUp and the test body is not run.
        ASSERT_TRUE(ctl.start());
        ctl.attach(5, scanner);
        ctl.attach(7, 96, secondary);
        gpib::SetBoardController(0, ctl.where());
        gpib::SetListenerProbeMs(50);
    }
    // Runs before the fixture's members are destroyed, so the driver state is reset while the
    // simulated controller still exists.
    void TearDown() override { gpib::ResetForTests(); }

    // Returns a reference, so each use sees the current count and descriptor of the board.
    communications::GpibBoardEntry& entry(int i) { return communications::ThreadState().GpibBoardTable[i]; }

    sim::GpibControllerSim ctl;
    // The fixture keeps its own pointers to the instruments, so that a test can queue replies,
    // raise service requests and look at the bytes written.
    std::shared_ptr<sim::EchoIdnDevice> scanner = std::make_shared<sim::EchoIdnDevice>("ACME,SCANNER,5,1.0");
    std::shared_ptr<sim::EchoIdnDevice> secondary = std::make_shared<sim::EchoIdnDevice>("ACME,SAD,7,1.0");
};

// ---- the board ----

TEST_F(GpibClassesTest, ANewBoardIsBoardZeroAndNotOpen) {
    auto b = automation::CreateObjectAs<GpibBoard>("Communications.GpibBoard");
    EXPECT_EQ(b->BoardIndex(), 0);
    EXPECT_EQ(b->BoardName(), "GPIB0");
    EXPECT_EQ(b->Key(), "GPIB0");
    EXPECT_FALSE(b->Initialized());
    EXPECT_EQ(b->BoardDescriptor(), -1);
    // Connection's default member is the key.
    EXPECT_EQ(automation::GetProperty(b, "Key").ToString(), "GPIB0");
    EXPECT_TRUE(std::dynamic_pointer_cast<communications::Connection>(b));
}

TEST_F(GpibClassesTest, ABoardSharedByTwoObjectsGoesOfflineWhenTheLastLetsGo) {
    auto a = NewTestBoard();
    auto b = NewTestBoard();
    EXPECT_EQ(a->Initialize(), 0);
    // The interface clear count shows how often the board was really set up. It must still be 1
    // after the second object's Initialize, which only raises the use count to 2.
    EXPECT_EQ(ctl.ifcCount(), 1);
    // The second object has not called Initialize yet, but already reports the board as open
    // because the first one opened it.
    EXPECT_TRUE(b->Initialized());
    EXPECT_EQ(b->BoardDescriptor(), a->BoardDescriptor());
    EXPECT_EQ(b->Initialize(), 0);
    EXPECT_EQ(ctl.ifcCount(), 1);  // not opened nor configured again
    EXPECT_EQ(entry(0).count, 2);

    a->Disconnect();
    EXPECT_FALSE(a->Initialized());
    EXPECT_TRUE(b->Initialized());
    a.reset();  // a second give-back of the same object changes nothing
    EXPECT_TRUE(b->Initialized());
    // If destroying the object after its Disconnect gave the board back again, the count would
    // drop to 0 and the board would close under the remaining user.
    EXPECT_EQ(entry(0).count, 1);
    // Kept in a local because the object no longer has the descriptor after Disconnect, and the
    // driver is asked about it below.
    const int d = b->BoardDescriptor();
    b->Disconnect();
    EXPECT_EQ(entry(0).descriptor, -1);
    EXPECT_EQ(entry(0).count, 0);
    // The descriptor really went offline.
    EXPECT_NE(gpib::ibsic(d) & gpib::ERR, 0);
}

TEST_F(GpibClassesTest, ABoardObjectMadeBeforeTheBoardOpenedSeesTheOpenDescriptor) {
    auto early = NewTestBoard();
    auto opener = NewTestBoard();
    opener->Initialize();
    // This object was created first and never initialized itself, so the descriptor must come from
    // the shared state and not from a copy taken at creation.
    EXPECT_TRUE(early->Initialized());
    EXPECT_EQ(early->BoardDescriptor(), opener->BoardDescriptor());
}

TEST_F(GpibClassesTest, ABoardWithoutAControllerRaisesTheIbfindError) {
    auto b = NewTestBoard(3);
    auto e = RaisedError([&] { b->Initialize(); });
    // The number is 0xFFFF0000 combined with the driver's error code, here 7 for ENEB.
    EXPECT_EQ(e.HResult(), 0xFFFF0007u);
    EXPECT_EQ(e.Source(), "Communications.GpibBoard");
    // Only the start is compared, since the hexadecimal status digits that follow are not what
    // this test is about.
    EXPECT_EQ(e.Description().rfind("ibfind error\r\nGPIB Status = ", 0), 0u) << e.Description();
    EXPECT_NE(e.Description().find("\r\nENEB (7) - Non-existent interface board"), std::string::npos);
    EXPECT_EQ(b->BoardDescriptor(), -1);
}

TEST_F(GpibClassesTest, BoardIndexOutsideTheTableIsRefusedAndChangesAreSignalled) {
    auto b = NewTestBoard();
    b->Initialize();
    std::vector<std::string> changed;
    auto p = std::dynamic_pointer_cast<automation::Persistable>(b);
    auto sub = p->PropertyChangedEvent.Connect([&](const std::string& n) { changed.push_back(n); });
    // Assigning the value the board already has must not raise a change event.
    b->SetBoardIndex(0);
    EXPECT_TRUE(changed.empty());
    for (int bad : {100, -1}) {
        auto e = RaisedError([&] { b->SetBoardIndex(bad); });
        // 0x17 is 23, the EHDL code. A refused index must leave both the old index and the open
        // board in place.
        EXPECT_EQ(e.HResult(), 0xFFFF0017u);
        EXPECT_EQ(e.Description(), "EHDL (23) - Input Handle is invalid");
        EXPECT_EQ(b->BoardIndex(), 0);
        EXPECT_TRUE(b->Initialized());
    }
    b->SetBoardIndex(1);
    // The list holds a single entry, which also proves that the two refused assignments signalled
    // nothing.
    EXPECT_EQ(changed, std::vector<std::string>{"BoardIndex"});
    EXPECT_EQ(b->BoardName(), "GPIB1");
    EXPECT_FALSE(b->Initialized());
    EXPECT_EQ(entry(0).descriptor, -1);  // the old board went offline with its last user
}

TEST_F(GpibClassesTest, BoardTimeOutMicroSecondsFollowsTheTable) {
    auto b = NewTestBoard();
    // Pairs of driver time-out code and microseconds: code 11 is one second, and code 17 is 1000
    // seconds, or 1000000000, which still fits into 32 bits. The board is never opened here, so no
    // controller is involved.
    const struct { int code; int32_t us; } cases[] = {
        {0, 0}, {1, 10}, {2, 30}, {5, 1000}, {11, 1000000}, {13, 10000000}, {17, 1000000000}};
    for (auto c : cases) {
        b->SetTimeOut(c.code);
        EXPECT_EQ(b->TimeOut(), c.code);
        EXPECT_EQ(b->TimeOutMicroSeconds(), c.us) << c.code;
    }
}

TEST_F(GpibClassesTest, BoardEndOfStringIsComposedFromTheDriverSettings) {
    auto b = NewTestBoard();
    // The low byte is the character and the higher bits are the mode: 0x40A is line feed with
    // 0x400 (end reads on it), and 0x1C0D is carriage return with 0x400, 0x800 and 0x1000. The
    // values are set one after another on the same board, so bits left over from the previous one
    // would show.
    for (int eos : {0x40A, 0x80A, 0x1C0D, 0x0, 0x100D}) {
        b->SetEndOfString(eos);
        EXPECT_EQ(b->EndOfString(), eos);
    }
    b->SetEndOrIdentify(false);
    EXPECT_FALSE(b->EndOrIdentify());
    b->SetEndOrIdentify(true);
    EXPECT_TRUE(b->EndOrIdentify());
}

TEST_F(GpibClassesTest, BoardAddressesAreCachedAndSentOnlyWhenOpen) {
    auto b = NewTestBoard();
    b->SetPrimaryAddress(3);
    EXPECT_FALSE(b->Initialized());
    EXPECT_EQ(b->PrimaryAddress(), 3);
    b->Initialize();
    // Starts at -1, so that an ibask call that stores nothing cannot pass for address 0.
    int pad = -1;
    gpib::ibask(b->BoardDescriptor(), gpib::IbaPAD, &pad);
    EXPECT_EQ(pad, 0);  // never handed to the driver
    // Once the board is open, an assignment does reach the driver, unlike the 3 set before
    // opening.
    b->SetPrimaryAddress(4);
    gpib::ibask(b->BoardDescriptor(), gpib::IbaPAD, &pad);
    EXPECT_EQ(pad, 4);
}

TEST_F(GpibClassesTest, BoardBusCommandsAndReadsAreBeyondTheControllerAndKeepTheOldValues) {
    auto b = NewTestBoard();
    auto e = RaisedError([&] { b->SetCommand("?_"); });
    // 0x0B is 11, the driver's ECAP code for a missing capability.
    EXPECT_EQ(e.HResult(), 0xFFFF000Bu);
    EXPECT_EQ(e.Description().rfind("ibcmd(\"?_\") error\r\nGPIB Status = ", 0), 0u) << e.Description();
    // A command that failed is not remembered, so the property still has its initial value.
    EXPECT_EQ(b->Command(), "");
    e = RaisedError([&] { b->Response(); });
    EXPECT_EQ(e.Description().rfind("ibrd error\r\n", 0), 0u);
    b->Clear();
    EXPECT_EQ(b->LastResponse(), "");
}

TEST_F(GpibClassesTest, ErrorAndStatusTexts) {
    // The text functions take these variables by reference and can write to them, so the code is
    // set again before each call that depends on it.
    int32_t code = 9;
    EXPECT_EQ(communications::GpibCommon::GetGpibErrorText(code), "EXXX (9) - Unknown error code");
    code = 6;
    EXPECT_EQ(communications::GpibCommon::GetGpibErrorText(code), "EABO (6) - I/O operation aborted");
    int32_t status = 0xC100;
    code = 6;
    // C100 is made up of 0x8000 (error), 0x4000 (time-out) and 0x0100 (completed).
    EXPECT_EQ(communications::GpibCommon::GetGpibStatusText(status, code),
              "GPIB Status = C100\r\nEABO (6) - I/O operation aborted");
    // A status word handed on sign-extended (EERR as a 32-bit number) still
    // shows as its 16 bits.
    status = gpib::EERR | gpib::TIMO;
    code = 6;
    EXPECT_EQ(communications::GpibCommon::GetGpibStatusText(status, code),
              "GPIB Status = C000\r\nEABO (6) - I/O operation aborted");
    // The failed call leaves its status and error code on this thread. Passing zeros afterwards
    // asks for those values, and both variables must come back filled in.
    gpib::ibfind("GPIB9");  // ENEB on this thread
    status = 0;
    code = 0;
    const std::string t = communications::GpibCommon::GetGpibStatusText(status, code);
    EXPECT_EQ(code, gpib::ENEB);
    EXPECT_NE(status & 0x8000, 0);
    EXPECT_NE(t.find("ENEB (7)"), std::string::npos);
}

// ---- the device ----

TEST_F(GpibClassesTest, GetDeviceOpensAListenerLazily) {
    auto b = NewTestBoard();
    // Time-out and end-of-string are set on the board before GetDevice, because the new device
    // takes its starting values from there.
    b->SetTimeOut(gpib::T3s);
    b->SetEndOfString(0x40A);
    auto d = b->GetDevice(5);
    EXPECT_EQ(d->Key(), "GPIB0: PAD=5, SAD=NOSAD");
    // GetDevice only creates the object; the first command below brings it online.
    EXPECT_FALSE(d->Initialized());
    EXPECT_EQ(d->TimeOut(), gpib::T3s);
    EXPECT_EQ(d->EndOfString(), 0x40A);
    EXPECT_EQ(d->GpibBoard(), b);
    d->SetCommand("*IDN?");
    EXPECT_TRUE(d->Initialized());
    EXPECT_EQ(d->Response(), "ACME,SCANNER,5,1.0\n");
    EXPECT_EQ(d->LastResponse(), "ACME,SCANNER,5,1.0\n");
    EXPECT_EQ(d->Command(), "*IDN?");

    // Without arguments the primary address is -1, not yet chosen, and the secondary is 0, meaning
    // none.
    auto dflt = b->GetDevice();
    EXPECT_EQ(dflt->PrimaryAddress(), -1);
    EXPECT_EQ(dflt->SecondaryAddress(), 0);
    EXPECT_EQ(dflt->EndOrIdentify(), b->EndOrIdentify());
}

TEST_F(GpibClassesTest, ADeviceAtASecondaryAddressAnswers) {
    auto d = NewTestBoard()->GetDevice(7, 96);
    EXPECT_EQ(d->Key(), "GPIB0: PAD=7, SAD=96");
    // No explicit Initialize is needed before this call or the query that follows.
    EXPECT_TRUE(d->IsListening());
    d->SetCommand("*IDN?");
    EXPECT_EQ(d->Response(), "ACME,SAD,7,1.0\n");
}

TEST_F(GpibClassesTest, AMissingListenerRaisesNotListening) {
    auto d = NewTestBoard()->GetDevice(12);
    for (auto call : std::vector<std::function<void()>>{[&] { d->Initialize(); }, [&] { d->IsListening(); },
                                                         [&] { d->SetCommand("X"); }, [&] { d->DeviceDescriptor(); }}) {
        // Each of the four calls tries to bring the same device online. As none succeeds, the
        // device is still offline for the next one, and each must fail with the same error.
        auto e = RaisedError(call);
        // This is the class's own error number, not the 0xFFFF form used for failed driver calls.
        EXPECT_EQ(e.HResult(), 0x80040207u);
        EXPECT_EQ(e.Source(), "Communications.GpibDevice");
        EXPECT_EQ(e.Description(), "Initialize function detected no listeners.");
        EXPECT_FALSE(d->Initialized());
    }
    EXPECT_EQ(d->Command(), "");
}

TEST_F(GpibClassesTest, WritesAppendTheEosCharacterTheDeviceAsksFor) {
    auto d = NewTestBoard()->GetDevice(5);
    // Bit 0x800 asks for the character to be appended on writes: 0x80A turns "*IDN?" into
    // "*IDN?\n", but "ABC\n" already ends in it and is not given a second one. Bit 0x400 alone
    // appends nothing, and 0x80D appends a carriage return.
    const struct { int eos; const char* text; const char* wire; } cases[] = {
        {0x80A, "*IDN?", "*IDN?\n"}, {0x80A, "ABC\n", "ABC\n"}, {0x80A, "", "\n"},
        {0x40A, "*IDN?", "*IDN?"},   {0x0, "XYZ", "XYZ"},       {0x80D, "R1", "R1\r"}};
    for (auto c : cases) {
        d->SetEndOfString(c.eos);
        d->SetCommand(c.text);
        // Command returns the text as the caller gave it, without the appended character.
        EXPECT_EQ(d->Command(), c.text);
        // Fatal, because calling back() on an empty list would be undefined.
        ASSERT_FALSE(scanner->writes().empty());
        EXPECT_EQ(scanner->writes().back(), c.wire) << c.text;
    }
}

TEST_F(GpibClassesTest, SerialPollReturnsTheStatusByteWithTheServiceRequestBit) {
    auto d = NewTestBoard()->GetDevice(5);
    EXPECT_EQ(d->ResponseByte(), 0);
    scanner->requestService(0x01);
    // The status byte 0x01 is combined with the service request bit 0x40, giving 0x41. The poll
    // clears only the request bit, so the next one reads 0x01.
    EXPECT_EQ(d->ResponseByte(), 0x41);
    EXPECT_EQ(d->ResponseByte(), 0x01);  // the poll took the request back
    scanner->setStatusByte(0);
    scanner->requestService();
    EXPECT_EQ(d->ResponseByte(), 64);
}

TEST_F(GpibClassesTest, TheListenerCheckKeepsNoStatusByteForALaterPoll) {
    scanner->requestService(0x01);
    // The service request is pending before the device is opened. Had the listener check stored a
    // status byte, the poll at the end would return that old value instead of 0.
    auto d = automation::CreateObjectAs<GpibDevice>("Communications.GpibDevice");
    d->SetPrimaryAddress(5);
    ASSERT_EQ(d->Initialize(), 0);  // checks that a listener is there
    // What the device says now, not what it said at the check.
    scanner->setStatusByte(0);
    EXPECT_EQ(d->ResponseByte(), 0);
}

TEST_F(GpibClassesTest, ANewDeviceWaitsTenSecondsHoweverItIsMade) {
    // The two creation calls are separate paths to a new object, and both must give the same
    // default.
    EXPECT_EQ(automation::CreateObjectAs<GpibDevice>("Communications.GpibDevice")->TimeOut(), gpib::T10s);
    auto made = std::dynamic_pointer_cast<GpibDevice>(automation::CreateNewObject("Communications.GpibDevice"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->TimeOut(), gpib::T10s);
}

TEST_F(GpibClassesTest, ATimeOutGivesTheTmoErrorAndKeepsTheLastResponse) {
    auto d = NewTestBoard()->GetDevice(5);
    d->SetTimeOut(gpib::T100ms);
    d->SetCommand("*IDN?");
    d->Response();
    // The one reply was consumed by the read before, so this read finds nothing and runs into the
    // 100 ms limit.
    auto e = RaisedError([&] { d->Response(); });
    EXPECT_EQ(e.HResult(), 0xFFFF0006u);
    EXPECT_EQ(e.Description(), "ibrd error\r\nGPIB Status = C100\r\nEABO (6) - I/O operation aborted");
    EXPECT_EQ(d->LastResponse(), "ACME,SCANNER,5,1.0\n");
    // The device keeps the status and error code of its failed call for the caller to inspect.
    EXPECT_NE(d->ibsta() & gpib::TIMO, 0);
    EXPECT_EQ(d->iberr(), gpib::EABO);
}

TEST_F(GpibClassesTest, AReplyTooLateForItsQueryDoesNotAnswerTheNext) {
    auto d = NewTestBoard()->GetDevice(5);
    d->SetTimeOut(gpib::T30ms);
    ASSERT_EQ(d->Initialize(), 0);
    // Nothing has been asked yet, so this read times out. The reply queued next plays the part of
    // an answer that arrives after its reader gave up.
    EXPECT_EQ(RaisedError([&] { d->Response(); }).HResult(), 0xFFFF0006u);
    scanner->queueReply("late\n");
    // Sending the new query must discard the waiting "late\n", or the next read would return it in
    // place of the identity.
    d->SetCommand("*IDN?");
    EXPECT_EQ(d->Response(), "ACME,SCANNER,5,1.0\n");
    // Whatever is done to discard the old reply must leave the device's own time-out as it was
    // set.
    EXPECT_EQ(d->TimeOut(), gpib::T30ms);
}

TEST_F(GpibClassesTest, ADeviceWithoutTimeOutReadsWithinTheProcessWideLimit) {
    auto d = NewTestBoard()->GetDevice(5);
    // TNONE switches the device's own limit off, so the read can only end through the process-wide
    // one.
    d->SetTimeOut(gpib::TNONE);
    ASSERT_EQ(d->Initialize(), 0);
    communications::SetGpibReadTimeOut(100);
    const auto t0 = std::chrono::steady_clock::now();
    const auto e = RaisedError([&] { d->Response(); });
    // Put back before any check, because the setting applies to the whole process and would carry
    // over into other tests.
    communications::SetGpibReadTimeOut(0);
    // The bound is deliberately wide: it tells a limited wait from an endless one without
    // depending on the speed of the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(e.HResult(), 0xFFFF0006u);
    EXPECT_EQ(d->TimeOut(), gpib::TNONE);
}

TEST_F(GpibClassesTest, ClearSendsTheDeviceClearAndForgetsTheLastTexts) {
    auto d = NewTestBoard()->GetDevice(5);
    d->SetCommand("*IDN?");
    d->Response();
    d->Clear();
    EXPECT_EQ(scanner->clears(), 1);
    EXPECT_EQ(d->Command(), "");
    EXPECT_EQ(d->LastResponse(), "");
    // The clear resets the instrument and the remembered texts, but the device stays online.
    EXPECT_TRUE(d->Initialized());
}

TEST_F(GpibClassesTest, SettingsGoToTheDriverOnlyWhileOnlineAndAreSignalledOnChange) {
    auto d = NewTestBoard()->GetDevice(5);
    std::vector<std::string> changed;
    auto p = std::dynamic_pointer_cast<automation::Persistable>(d);
    auto sub = p->PropertyChangedEvent.Connect([&](const std::string& n) { changed.push_back(n); });
    d->SetPrimaryAddress(5);
    EXPECT_TRUE(changed.empty());
    // Still offline: the value is kept in the object and signalled now, and reaches the driver
    // when Initialize opens the device, as the first ibask shows.
    d->SetTimeOut(gpib::T1s);
    EXPECT_EQ(changed, std::vector<std::string>{"TimeOut"});
    d->Initialize();
    int v = 0;
    gpib::ibask(d->DeviceDescriptor(), gpib::IbaTMO, &v);
    EXPECT_EQ(v, gpib::T1s);
    // While online, the new value goes to the driver at once.
    d->SetTimeOut(gpib::T3s);
    gpib::ibask(d->DeviceDescriptor(), gpib::IbaTMO, &v);
    EXPECT_EQ(v, gpib::T3s);
    // A refused value keeps the old one.
    auto e = RaisedError([&] { d->SetPrimaryAddress(77); });
    // 77 is no valid primary address, so the driver refuses it and the object keeps 5.
    EXPECT_EQ(e.Description().rfind("ibpad error\r\n", 0), 0u) << e.Description();
    EXPECT_EQ(d->PrimaryAddress(), 5);
    // Another board while online is refused; the same one is accepted.
    d->SetGpibBoard(d->GpibBoard());
    e = RaisedError([&] { d->SetGpibBoard(NewTestBoard(1)); });
    EXPECT_EQ(e.HResult(), 0x80010001u);
    EXPECT_EQ(e.Description(), "Cannot set GPIB Board Property while GPIB Device is online.");
    d->Disconnect();
    EXPECT_FALSE(d->Initialized());
    EXPECT_TRUE(d->GpibBoard()->Initialized());  // going offline leaves the board open
}

TEST_F(GpibClassesTest, DeviceTimeOutMicroSecondsPicksTheSmallestCodeThatCoversIt) {
    auto d = std::dynamic_pointer_cast<GpibDevice>(automation::CreateNewObject("Communications.GpibDevice"));
    // Requested microseconds, the code chosen and the time that code stands for. 20 lies between
    // 10 and 30, so it is rounded up to code 2; 300000001 is just over 300 seconds and needs code
    // 17. Zero selects code 0, no time-out.
    const struct { int32_t us; int code; int32_t back; } cases[] = {
        {20, 2, 30},   {1000, 5, 1000}, {0, 0, 0},          {1, 1, 10},
        {10, 1, 10},   {11, 2, 30},     {300000001, 17, 1000000000}, {1000000000, 17, 1000000000}};
    for (auto c : cases) {
        d->SetTimeOutMicroSeconds(c.us);
        EXPECT_EQ(d->TimeOut(), c.code) << c.us;
        EXPECT_EQ(d->TimeOutMicroSeconds(), c.back) << c.us;
    }
    // A known starting value, so that a refused assignment that still changed something would be
    // noticed.
    d->SetTimeOut(gpib::T10s);
    for (int32_t bad : {-1, 1000000001}) {
        auto e = RaisedError([&] { d->SetTimeOutMicroSeconds(bad); });
        EXPECT_EQ(e.HResult(), 6u);
        EXPECT_EQ(d->TimeOut(), gpib::T10s);
    }
}

// ---- persistence ----

TEST_F(GpibClassesTest, BoardPropertyBagRoundTrip) {
    // Saving and restoring do not need an open board, so an index without a controller will do.
    auto b = NewTestBoard(4);
    auto back = std::dynamic_pointer_cast<GpibBoard>(automation::RestoreObjectFromText(automation::SaveObjectToText(b)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->BoardIndex(), 4);
    EXPECT_EQ(back->BoardName(), "GPIB4");

    auto bag = automation::PropertyBag::FromText(R"({"BoardIndex": 150})");
    auto fresh = automation::CreateObjectAs<automation::Persistable>("Communications.GpibBoard");
    fresh->ReadProperties(bag);
    // An index outside the table is ignored when properties are read, whereas SetBoardIndex raises
    // an error for it.
    EXPECT_EQ(std::dynamic_pointer_cast<GpibBoard>(fresh)->BoardIndex(), 0);
}

TEST_F(GpibClassesTest, DevicePropertyBagRoundTrip) {
    auto d = std::dynamic_pointer_cast<GpibDevice>(automation::CreateNewObject("Communications.GpibDevice"));
    EXPECT_EQ(d->PrimaryAddress(), -1);
    EXPECT_EQ(d->TimeOut(), gpib::T10s);
    EXPECT_TRUE(d->EndOrIdentify());
    // The values set here differ from the defaults, so a property lost in saving or restoring
    // would show up as its default.
    d->SetPrimaryAddress(7);
    d->SetSecondaryAddress(96);
    d->SetTimeOut(gpib::T1s);
    d->SetEndOrIdentify(false);
    d->SetEndOfString(0x40A);
    d->SetGpibBoard(NewTestBoard(2));
    auto back = std::dynamic_pointer_cast<GpibDevice>(automation::RestoreObjectFromText(automation::SaveObjectToText(d)));
    ASSERT_TRUE(back);
    // The board is saved along with the device: index 2 comes back as part of the key.
    EXPECT_EQ(back->Key(), "GPIB2: PAD=7, SAD=96");
    EXPECT_EQ(back->TimeOut(), gpib::T1s);
    EXPECT_FALSE(back->EndOrIdentify());
    EXPECT_EQ(back->EndOfString(), 0x40A);
    // Being online is not part of the saved state; a restored device has to be opened again.
    EXPECT_FALSE(back->Initialized());

    // The defaults are what a new persistent device starts with.
    auto blank = std::dynamic_pointer_cast<GpibDevice>(
        automation::RestoreObjectFromText(R"({"Class": "Communications.GpibDevice", "Properties": {}})"));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->Key(), "GPIB0: PAD=-1, SAD=NOSAD");
    EXPECT_EQ(blank->TimeOut(), gpib::T10s);
    EXPECT_TRUE(blank->EndOrIdentify());
}

TEST_F(GpibClassesTest, LateBoundCallsReachTheMembers) {
    auto b = NewTestBoard();
    // Arguments travel as a list of variants, and the optional secondary address is simply left
    // out.
    std::vector<automation::Variant> args{automation::Variant(int32_t{5})};
    auto dv = automation::Invoke(b, "GetDevice", args);
    auto d = dv.ToObject();
    ASSERT_TRUE(d);
    // Assigning the property by name sends the query just as SetCommand does, and reading Response
    // by name fetches the reply.
    automation::SetProperty(d, "Command", "*IDN?");
    EXPECT_EQ(automation::GetProperty(d, "Response").ToString(), "ACME,SCANNER,5,1.0\n");
    EXPECT_EQ(automation::GetProperty(d, "Key").ToString(), "GPIB0: PAD=5, SAD=NOSAD");
}

}  // namespace
