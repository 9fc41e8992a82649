#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "communications/Connection.h"
#include "communications/SerialPort.h"
#include "communications/WaitSettings.h"
#include "communications/constants.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/serial/serial.h"
#include "platform/system/clock.h"
#include "sim/instruments/instrument_sim.h"
#include "testing/raised_error.h"

using communications::Connection;
using communications::SerialPort;

namespace {

using testing_support::RaisedError;

constexpr int kPort = 3;
// Ends a hung test only: a reply from the simulated meter's thread, or bytes
// on their way through the pseudo-terminal, may take any time on a busy
// machine.
constexpr int kHungReadMs = 30000;

std::shared_ptr<SerialPort> newPort() {
    return std::dynamic_pointer_cast<SerialPort>(automation::CreateNewObject("Communications.SerialPort"));
}

// Waits until n bytes wait on the port's handle (false: a hung test).
bool waitForBytes(int fd, int n) {
    for (int i = 0; i < kHungReadMs; ++i) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { serial::SetPortPath(kPort, pty.slavePath()); }
    void TearDown() override { serial::ClearPortPaths(); }
    sim::ScpiResponder dmm;
    sim::PtyInstrumentPort pty{dmm};
};

TEST(SerialSettings, SettingsTextOfTheControlBlock) {
    struct Case {
        uint32_t baud;
        uint8_t size, parity, stop;
        const char* text;
    };
    const std::vector<Case> cases = {
        {9600, 8, 0, 0, "9600,n,8,1"},   {9600, 7, 2, 0, "9600,e,7,1"},   {19200, 7, 1, 2, "19200,o,7,2"},
        {300, 5, 3, 1, "300,m,5,1.5"},   {115200, 8, 4, 0, "115200,s,8,1"}, {1200, 8, 9, 7, "1200,n,8,1"},
    };
    for (const auto& k : cases) {
        serial::DCB d;
        d.BaudRate = k.baud;
        d.ByteSize = k.size;
        d.Parity = k.parity;
        d.StopBits = k.stop;
        EXPECT_EQ(serial::SettingsFromDcb(d), k.text);
    }
}

TEST_F(SerialPortTest, KeyFromThePortsOwnConfiguration) {
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    ::cfsetispeed(&t, B19200);
    ::cfsetospeed(&t, B19200);
    // A pseudo-terminal always keeps 8 data bits without parity, so only the
    // speed comes from the line here; the other fields' texts are in the table above.
    ASSERT_EQ(::tcsetattr(pty.slaveFd(), TCSANOW, &t), 0);
    auto p = newPort();
    p->SetCommPort(kPort);
    EXPECT_EQ(p->Key(), "COM3:19200,n,8,1");
    p->SetMultiDropAddress(0);
    EXPECT_EQ(p->Key(), "COM3:19200,n,8,1;MDA=0");
    p->SetMultiDropAddress(-5);
    EXPECT_EQ(p->MultiDropAddress(), -1);
    EXPECT_EQ(p->Key(), "COM3:19200,n,8,1");
    p->SetCommPort(0);
    EXPECT_EQ(p->CommPort(), 1);
    p->SetCommPort(258);
    EXPECT_EQ(p->CommPort(), 2);
}

TEST_F(SerialPortTest, CommandAndCrLfRepliesSplitAcrossReads) {
    auto p = newPort();
    p->SetCommPort(kPort);
    p->SetSettings("9600,n,8,1");
    p->SetReadTimeOut(kHungReadMs);
    auto c = std::dynamic_pointer_cast<Connection>(p);
    c->SetCommand("*IDN?");  // opens lazily, CR appended
    EXPECT_TRUE(c->Initialized());
    EXPECT_EQ(c->Response(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0");
    EXPECT_EQ(c->Command(), "*IDN?");
    EXPECT_EQ(dmm.commandLog().back(), "*IDN?");

    // CR at the end of one read, LF at the start of the next.
    ASSERT_TRUE(pty.sendNow("1.234\r"));
    ASSERT_TRUE(waitForBytes(p->CommID(), 6));
    EXPECT_EQ(p->PeekResponse(), "");  // one pass: no terminator yet
    ASSERT_TRUE(pty.sendNow("\n5.6\r\n"));
    ASSERT_TRUE(waitForBytes(p->CommID(), 6));
    EXPECT_EQ(c->Response(), "1.234");
    EXPECT_EQ(c->Response(), "5.6");  // from the buffer, without reading

    // Nothing more: the read time-out, at least its whole length of real
    // time (that it ends at its own limit, AReadTimeOutRunsOnTheClockInForce
    // shows on a driven clock, whatever the load on the machine).
    p->SetReadTimeOut(100);
    const auto t0 = std::chrono::steady_clock::now();
    auto e = RaisedError([&] { c->Response(); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(e.HResult(), 0x887701A4u);
    EXPECT_EQ(e.Source(), "Communications.SerialPort");
    EXPECT_EQ(e.Description(), "Serial Port object timed out on reading response.");
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, kHungReadMs);
    EXPECT_EQ(c->LastResponse(), "5.6");
}

TEST_F(SerialPortTest, AReplyTooLateForItsQueryDoesNotAnswerTheNext) {
    auto p = newPort();
    p->SetCommPort(kPort);
    p->SetReadTimeOut(50);
    ASSERT_EQ(p->Initialize(), 0);
    EXPECT_EQ(RaisedError([&] { p->Response(); }).HResult(), 0x887701A4u);
    ASSERT_TRUE(pty.sendNow("la"));
    ASSERT_TRUE(waitForBytes(p->CommID(), 2));
    EXPECT_EQ(RaisedError([&] { p->Response(); }).HResult(), 0x887701A4u);  // "la" kept in the buffer
    ASSERT_TRUE(pty.sendNow("te\r\n"));
    ASSERT_TRUE(waitForBytes(p->CommID(), 4));
    p->SetReadTimeOut(kHungReadMs);
    p->SetCommand("*IDN?");
    EXPECT_EQ(p->Response(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0");
}

TEST_F(SerialPortTest, AReadTimeOutOfZeroTakesTheProcessWideLimit) {
    auto p = newPort();
    p->SetCommPort(kPort);
    p->SetReadTimeOut(0);
    ASSERT_EQ(p->Initialize(), 0);
    communications::SetSerialReadTimeOut(150);
    const auto t0 = std::chrono::steady_clock::now();
    const auto e = RaisedError([&] { p->Response(); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    communications::SetSerialReadTimeOut(0);
    EXPECT_EQ(e.HResult(), 0x887701A4u);
    // Not the port's own 10 s: that it ends at the process-wide limit itself,
    // AReadTimeOutRunsOnTheClockInForce shows on a driven clock.
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 10000);
}

// The read time-out runs on the clock in force: under a test's driven clock,
// which moves only when something waits on it, a silent line times out on
// that clock's time (the port's own limit, or the process-wide one for 0).
TEST_F(SerialPortTest, AReadTimeOutRunsOnTheClockInForce) {
    sys::DrivenClock clock;
    sys::ScopedClock scope(clock);
    struct Case { int32_t own, processWide; };
    for (const Case c : {Case{400, 0}, Case{0, 400}}) {
        auto p = newPort();
        p->SetCommPort(kPort);
        p->SetReadTimeOut(c.own);
        communications::SetSerialReadTimeOut(c.processWide);
        ASSERT_EQ(p->Initialize(), 0);
        // A read that would never end is ended here, as a failure.
        std::atomic<bool> done{false}, rescued{false};
        std::thread guard([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!done) {
                rescued = true;
                clock.advance(3600);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const double start = clock.now();
        const auto e = RaisedError([&] { p->Response(); });
        done = true;
        guard.join();
        communications::SetSerialReadTimeOut(0);
        EXPECT_FALSE(rescued) << c.own;
        EXPECT_EQ(e.HResult(), 0x887701A4u);
        // At its limit: the clock moves only by what the read waits for.
        EXPECT_GE(clock.now() - start, 0.4) << c.own;
        EXPECT_LT(clock.now() - start, 0.45) << c.own;
        p->Disconnect();
    }
}

TEST_F(SerialPortTest, PeekLooksWithoutTaking) {
    auto p = newPort();
    p->SetCommPort(kPort);
    p->SetReadTimeOut(100);
    ASSERT_EQ(p->Initialize(), 0);
    ASSERT_TRUE(pty.sendNow("OK\r\nNEXT"));
    ASSERT_TRUE(waitForBytes(p->CommID(), 8));
    EXPECT_EQ(p->PeekResponse(), "OK");
    EXPECT_EQ(p->PeekResponse(), "OK");
    EXPECT_EQ(p->Response(), "OK");
    p->SetRxTerminator("");
    EXPECT_EQ(p->PeekResponse(), "NEXT");
    EXPECT_EQ(p->Response(), "NEXT");
    EXPECT_EQ(p->Response(), "");  // whatever arrived, never waits
}

TEST_F(SerialPortTest, TwoObjectsShareOnePortAndItsBuffer) {
    auto& entry = communications::ThreadState().SerialPortTable[kPort - 1];
    auto a = newPort();
    a->SetCommPort(kPort);
    a->SetReadTimeOut(kHungReadMs);
    ASSERT_EQ(a->Initialize(), 0);
    auto b = newPort();
    b->SetCommPort(kPort);
    b->SetReadTimeOut(kHungReadMs);
    EXPECT_TRUE(b->Initialized());  // joined the open port
    EXPECT_EQ(b->CommID(), a->CommID());
    EXPECT_EQ(entry.count, 2);

    b->SetCommand("*IDN?");
    EXPECT_EQ(a->Response(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0");  // whoever asks first

    // b gives its use back twice: only its one use counts, a keeps the port.
    b->Disconnect();
    b->Disconnect();
    EXPECT_FALSE(b->Initialized());
    EXPECT_TRUE(a->Initialized());
    EXPECT_EQ(entry.count, 1);
    b->SetCommand("*IDN?");  // b takes a use again and joins
    EXPECT_EQ(entry.count, 2);
    EXPECT_EQ(a->Response(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0");

    a.reset();
    EXPECT_NE(entry.handle, -1);
    EXPECT_TRUE(b->Initialized());
    b->SetCommand("*IDN?");
    EXPECT_EQ(b->Response(), "TRELWIN SIM,LINE INSTRUMENT,0,1.0");
    b.reset();
    EXPECT_EQ(entry.handle, -1);
    EXPECT_EQ(entry.count, 0);
    // The port is really closed: it can be opened again.
    serial::Handle h = serial::OpenPort(kPort);
    EXPECT_NE(h, serial::INVALID_HANDLE);
    serial::ClosePort(h);
}

TEST_F(SerialPortTest, OpenFailureRaisesTheSystemError) {
    serial::SetPortPath(9, "/nonexistent/tty-for-test");
    auto p = newPort();
    p->SetCommPort(9);
    auto e = RaisedError([&] { p->Initialize(); });
    EXPECT_EQ(e.HResult(), 2u);
    EXPECT_EQ(e.Source(), "Communications.SerialPort");
    EXPECT_EQ(e.Description(), "The system cannot find the file specified.\r\n");
    EXPECT_FALSE(p->Initialized());
    EXPECT_EQ(communications::ThreadState().SerialPortTable[8].handle, -1);
}

TEST_F(SerialPortTest, BadSettingsAreRefusedWhenApplied) {
    auto p = newPort();
    p->SetCommPort(kPort);
    p->SetSettings("fast,please");  // closed: stored unchecked
    auto e = RaisedError([&] { p->Initialize(); });
    EXPECT_EQ(e.HResult(), 87u);
    EXPECT_FALSE(p->Initialized());
    p->SetSettings("9600,n,8,1");
    ASSERT_EQ(p->Initialize(), 0);
    e = RaisedError([&] { p->SetSettings("nonsense"); });
    EXPECT_EQ(e.HResult(), 87u);
    EXPECT_EQ(p->Settings(), "9600,n,8,1");
}

TEST_F(SerialPortTest, PropertyBagRoundTrip) {
    auto p = newPort();
    p->SetCommPort(kPort);
    p->SetSettings("19200,e,7,1");
    p->SetReadTimeOut(1234);
    p->SetRxTerminator("\n");
    p->SetMultiDropAddress(5);
    auto r = std::dynamic_pointer_cast<SerialPort>(automation::RestoreObjectFromText(automation::SaveObjectToText(p)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Key(), "COM3:19200,e,7,1;MDA=5");
    EXPECT_EQ(r->ReadTimeOut(), 1234);
    EXPECT_EQ(r->RxTerminator(), "\n");
    EXPECT_EQ(r->TxTerminator(), "\r");

    // A stored port number is taken as the setter takes it.
    struct Case { int16_t stored, port; };
    for (Case c : {Case{258, 2}, Case{256, 1}, Case{0, 1}, Case{kPort, kPort}}) {
        automation::PersistedObject saved{"Communications.SerialPort", {}};
        saved.bag.WriteProperty("CommPort", c.stored);
        auto q = std::dynamic_pointer_cast<SerialPort>(automation::RestoreObject(saved));
        ASSERT_TRUE(q);
        EXPECT_EQ(q->CommPort(), c.port) << c.stored;
    }
}

}  // namespace
