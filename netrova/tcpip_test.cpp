// Netrova's TcpIp against a loopback peer and the real event loop.
#include "netrova/TcpIp.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "netrova/tcpip_impl.h"
#include "netrova/window.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/net/net.h"
#include "testing/raised_error.h"
#include "testing/real_waits.h"

namespace netrova {
namespace {

using automation::AutomationError;

// Checks done before the clock, so a condition that already holds returns true without running the
// loop, and one that comes true in the last turn still counts. The default 30000 ms is only a
// bound for a hung test.
bool pumpUntil(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs the loop for the full time whatever happens. Tests call it before asserting that something
// did not come, since an unwanted or repeated event needs turns of the loop to show itself.
void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The far end: a listening socket on loopback and the connections it accepted.
struct Peer {
    // Connections accepted here stay in accepted until close or reset takes them out, so the
    // destructor closes each descriptor once. A second close could hit a number that already
    // serves another socket.
    net::Socket listener = net::tcpSocket();
    uint16_t port = 0;
    std::vector<net::Socket> accepted;

    Peer() {
        // Port 0 lets the system pick a free port; localPort then reads back which one it was, for
        // newTcp to connect to.
        net::bind(listener, net::loopback(), 0);
        net::listen(listener, 4);
        port = net::localPort(listener);
    }
    ~Peer() {
        for (auto s : accepted) net::closesocket(s);
        net::closesocket(listener);
    }
    net::Socket accept() {
        // Gives up with INVALID_SOCKET after 30 s instead of blocking for good, so callers check
        // the result before they use the socket.
        if (net::waitReadable(listener, 30000) != 1) return net::INVALID_SOCKET;
        auto s = net::accept(listener);
        if (s != net::INVALID_SOCKET) accepted.push_back(s);
        return s;
    }
    // Reads until n bytes came (or a hung test ends).
    static std::string read(net::Socket s, size_t n) {
        std::string got;
        char buf[4096];
        // TCP keeps no message boundaries, so one recv may bring less than n bytes. The result is
        // shorter than n when the peer closes, fails or stays silent for 30 s, and longer when
        // more was already waiting.
        while (got.size() < n) {
            int r = net::recv(s, buf, sizeof buf, 30000);
            if (r <= 0) break;
            got.append(buf, r);
        }
        return got;
    }
    // Closes so that the other side sees a reset rather than an orderly close.
    void reset(net::Socket s) {
        // Linger switched on with a time of 0 makes closesocket drop the connection with a reset
        // instead of the normal closing exchange.
        linger l{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        net::closesocket(s);
        std::erase(accepted, s);
    }
    void close(net::Socket s) {
        net::closesocket(s);
        std::erase(accepted, s);
    }
};

// Only sets properties; no socket is opened until the first SetCommand, Response, Initialize or
// Connect.
std::shared_ptr<TcpIp> newTcp(uint16_t port) {
    auto tcp = automation::CreateObjectAs<TcpIp>(TCPIP_CLASS);
    tcp->SetRemoteHost("127.0.0.1");
    // RemotePort is a signed 16-bit property, so ports above 32767 go in as negative numbers:
    // 50000 becomes 50000 - 65536 = -15536.
    tcp->SetRemotePort(static_cast<int16_t>(port));
    tcp->SetResponseTimeOut(3000);
    return tcp;
}

// Everything the events said, in order.
struct Log {
    std::vector<std::string> events;
    automation::Event<>::Subscription c, d;
    automation::Event<int32_t, const std::string&>::Subscription e;
    // The handlers capture this, so a Log must stay where it was built. onData runs after
    // "DataReceived" is recorded, which keeps the order right even if the callback reads from the
    // connection.
    explicit Log(TcpIp& t, std::function<void()> onData = {}) {
        c = t.Closed.Connect([this] { events.push_back("Closed"); });
        d = t.DataReceived.Connect([this, onData] {
            events.push_back("DataReceived");
            if (onData) onData();
        });
        e = t.NetworkError.Connect([this](int32_t n, const std::string& s) {
            events.push_back("NetworkError " + std::to_string(n) + " " + s);
        });
    }
    // Matches whole entries. A NetworkError entry carries its number and text, so the bare word
    // would count 0.
    size_t count(const std::string& what) const { return std::count(events.begin(), events.end(), what); }
};

TEST(NetrovaTcpIpTest, IsAConnectionAndACommunicationsTcpIp) {
    auto conn = automation::CreateObjectAs<communications::Connection>("Netrova.TcpIp");
    EXPECT_EQ(conn->ClassName(), "Netrova.TcpIp");
    auto tcp = std::dynamic_pointer_cast<communications::TcpIp>(conn);
    ASSERT_TRUE(tcp);
    EXPECT_EQ(std::dynamic_pointer_cast<communications::Connection>(tcp), conn);
    EXPECT_TRUE(std::dynamic_pointer_cast<TcpIp>(conn));
    EXPECT_EQ(conn->Key(), "255.255.255.255:0");
    EXPECT_FALSE(conn->Initialized());
    EXPECT_EQ(tcp->SocketHandle(), -1);
    EXPECT_EQ(tcp->RemoteHost(), "255.255.255.255");
    // By name, as a late-bound client calls it.
    EXPECT_EQ(automation::GetProperty(conn, "Key").ToString(), "255.255.255.255:0");
    // The same 16 bits read as unsigned are -15536 + 65536 = 50000, which is what Key shows below,
    // while the property itself reads back negative.
    automation::SetProperty(conn, "RemotePort", automation::Variant(int16_t{-15536}));
    EXPECT_EQ(automation::GetProperty(conn, "RemotePort").ToLong(), -15536);
    EXPECT_EQ(conn->Key(), "255.255.255.255:50000");
    // Nothing was ever opened, so Poll finds no message, lets the sockets report once, finds none
    // again and returns.
    EXPECT_NO_THROW(automation::Invoke(conn, "Poll"));
    EXPECT_EQ(automation::Invoke(conn, "GetAsciiHexResponse").ToString(), "");
}

TEST(NetrovaTcpIpTest, DataArrivingInPiecesIsAssembledInDataReceived) {
    Peer peer;
    auto tcp = newTcp(peer.port);
    std::string reply;
    // Response re-enables the read notification after each receive, which is what lets the next
    // piece raise DataReceived again.
    Log log(*tcp, [&] { reply += tcp->Response(); });

    tcp->SetCommand("*IDN?\r\n");  // opens the connection and arms it
    EXPECT_TRUE(tcp->Initialized());
    EXPECT_TRUE(win::IsSelected(tcp->SocketHandle()));
    auto s = peer.accept();
    ASSERT_NE(s, net::INVALID_SOCKET);
    EXPECT_EQ(Peer::read(s, 7), "*IDN?\r\n");
    EXPECT_EQ(tcp->Command(), "*IDN?\r\n");

    net::send(s, std::string("MAKER,"));
    // Waiting for these 6 bytes before sending more forces two separate receives. That is why
    // LastResponse below holds just the second piece while reply holds both.
    ASSERT_TRUE(pumpUntil([&] { return reply.size() >= 6; }));
    net::send(s, std::string("MODEL,1\r\n"));
    ASSERT_TRUE(pumpUntil([&] { return reply.ends_with("\r\n"); }));
    EXPECT_EQ(reply, "MAKER,MODEL,1\r\n");
    EXPECT_EQ(tcp->LastResponse(), "MODEL,1\r\n");
    EXPECT_GE(log.count("DataReceived"), 2u);

    // A long reply needs more than one read of at most 8192 bytes.
    reply.clear();
    const size_t before = log.count("DataReceived");
    const std::string big(10000, 'x');
    net::send(s, big);
    ASSERT_TRUE(pumpUntil([&] { return reply.size() >= big.size(); }));
    EXPECT_EQ(reply, big);
    // 10000 bytes at up to 8192 a read leave at least 1808 for a second one. Response re-enables
    // notification with those still waiting, so they raise their own DataReceived although nothing
    // new was sent.
    EXPECT_GE(log.count("DataReceived") - before, 2u);
    EXPECT_LE(tcp->LastResponse().size(), 8192u);
    EXPECT_EQ(log.count("Closed"), 0u);
}

TEST(NetrovaTcpIpTest, DataLeftUnreadRaisesDataReceivedOnceUntilTheClientReads) {
    Peer peer;
    auto tcp = newTcp(peer.port);
    Log log(*tcp);  // the handler does not read
    tcp->SetCommand("READ?\n");
    auto s = peer.accept();
    ASSERT_NE(s, net::INVALID_SOCKET);
    net::send(s, std::string("1.25\n"));
    ASSERT_TRUE(pumpUntil([&] { return log.count("DataReceived") == 1; }));
    // The five bytes are still in the socket during these 100 ms; the notification stays off until
    // something reads.
    pumpFor(100);
    EXPECT_EQ(log.count("DataReceived"), 1u);  // not once per turn of the loop
    // This read both takes the data and re-enables the notification, so the next send can raise
    // the second event.
    EXPECT_EQ(tcp->Response(), "1.25\n");
    net::send(s, std::string("2.5\n"));
    ASSERT_TRUE(pumpUntil([&] { return log.count("DataReceived") == 2; }));
    pumpFor(30);
    EXPECT_EQ(log.count("DataReceived"), 2u);
}

TEST(NetrovaTcpIpTest, WithoutAnEventLoopItSaysSoInsteadOfStayingSilent) {
    Peer peer;
    automation::ErrorRecord seen;
    // Starts as true so that the false expected at the end has to come from the object.
    bool opened = true;
    std::thread([&] {
        // A thread of its own without a Qt event loop.
        auto tcp = newTcp(peer.port);
        // SetCommand goes through Initialize, which asks CanNotify before it opens anything.
        // Building the object and setting its properties needs no loop, so the error comes only
        // here.
        const auto e = testing_support::RaisedError([&] { tcp->SetCommand("READ?\n"); });
        seen = {e.HResult(), e.Source(), e.Description()};
        // The results are copied out and checked after join, when the thread has ended and its
        // object is gone.
        opened = tcp->Initialized();
    }).join();
    EXPECT_EQ(seen.hresult, 0x800401F0u);
    EXPECT_EQ(seen.source, "Netrova.TcpIp");
    EXPECT_EQ(seen.description, "Netrova.TcpIp raises its events from a Qt event loop, and this thread has none.");
    EXPECT_FALSE(opened);
}

TEST(NetrovaTcpIpTest, PollDeliversWithoutTheEventLoop) {
    Peer peer;
    auto tcp = newTcp(peer.port);
    std::string reply;
    Log log(*tcp, [&] { reply += tcp->Response(); });

    {
        // Nothing queued: returns at once (without waiting for anything to
        // come), raises nothing.
        testsupport::RealWaits waits;
        // Poll may let the sockets report once but must not sleep or wait for a time-out; the
        // counters of RealWaits show whether it did.
        tcp->Poll();
        EXPECT_EQ(waits.sleeps() + waits.timeOuts(), 0) << "Poll waited: " << waits.what();
    }
    EXPECT_TRUE(log.events.empty());

    tcp->SetCommand("READ?\n");
    auto s = peer.accept();
    ASSERT_NE(s, net::INVALID_SOCKET);
    net::send(s, std::string("1.25\n"));
    QElapsedTimer t;
    t.start();
    // The bound ends a hung test only.
    while (!reply.ends_with("\n") && t.elapsed() < 30000) tcp->Poll();
    EXPECT_EQ(reply, "1.25\n");
    // One event despite many polls: the handler's Response emptied the socket, so there was
    // nothing further to report.
    EXPECT_EQ(log.events, std::vector<std::string>{"DataReceived"});
}

TEST(NetrovaTcpIpTest, PollTakesOneNotificationOfItsOwnWindow) {
    auto a = automation::CreateObjectAs<TcpIp>(TCPIP_CLASS);
    auto b = automation::CreateObjectAs<TcpIp>(TCPIP_CLASS);
    Log la(*a), lb(*b);
    const auto ha = std::dynamic_pointer_cast<TcpIpImpl>(a)->Form()->hWnd();
    const auto hb = std::dynamic_pointer_cast<TcpIpImpl>(b)->Form()->hWnd();
    ASSERT_NE(ha, hb);

    // Posted straight to the form's window with no socket involved, so the queue holds exactly
    // three read notifications and each Poll can be checked to take one.
    for (int i = 0; i < 3; ++i) win::PostMessageA(ha, win::WM_USER, 0, net::FD_READ);
    for (int i = 1; i <= 3; ++i) {
        a->Poll();
        EXPECT_EQ(la.count("DataReceived"), static_cast<size_t>(i));
    }
    a->Poll();
    EXPECT_EQ(la.count("DataReceived"), 3u);

    // Other numbers and other objects' notifications stay where they are.
    win::PostMessageA(ha, win::WM_USER + 1, 0, net::FD_READ);
    win::PostMessageA(hb, win::WM_USER, 0, win::WSAMakeSelectReply(net::FD_CLOSE, 10053));
    a->Poll();
    EXPECT_EQ(la.events.size(), 3u);
    EXPECT_TRUE(lb.events.empty());
    win::MSG m;
    EXPECT_TRUE(win::PeekMessageA(&m, ha, win::WM_USER + 1, win::WM_USER + 1, win::PM_NOREMOVE));
    b->Poll();
    // A single message that carries an error together with the close raises two events, the error
    // first.
    EXPECT_EQ(lb.events, (std::vector<std::string>{"NetworkError 10053 Software caused connection abort.", "Closed"}));
    pumpFor(20);  // the loop hands the other message to the window's own procedure
    // A range of 0 to 0 matches every message number, so this shows that nothing at all is left
    // for the window.
    EXPECT_FALSE(win::PeekMessageA(&m, ha, 0, 0, win::PM_NOREMOVE));
    EXPECT_EQ(la.events.size(), 3u);
}

TEST(NetrovaTcpIpTest, PeerClosingRaisesClosedOnceAndTheNextCommandReconnects) {
    Peer peer;
    auto tcp = newTcp(peer.port);
    std::string reply;
    Log log(*tcp, [&] { reply += tcp->Response(); });
    tcp->SetCommand("A\n");
    auto s = peer.accept();
    ASSERT_NE(s, net::INVALID_SOCKET);
    EXPECT_EQ(Peer::read(s, 2), "A\n");  // unread data would make the close a reset
    const std::string key = tcp->Key();
    EXPECT_EQ(key, "127.0.0.1:" + std::to_string(peer.port));

    net::send(s, std::string("last words\n"));
    peer.close(s);
    ASSERT_TRUE(pumpUntil([&] { return log.count("Closed") == 1; }));
    pumpFor(50);
    EXPECT_EQ(log.events, (std::vector<std::string>{"DataReceived", "Closed"}));
    EXPECT_EQ(reply, "last words\n");  // data before the close came first
    // On the close the inner connection is replaced by a fresh one, which has no socket yet. Host,
    // port and time-out are copied over first, which is why the values below survive.
    EXPECT_FALSE(tcp->Initialized());
    EXPECT_EQ(tcp->SocketHandle(), -1);
    EXPECT_EQ(tcp->Key(), key);
    EXPECT_EQ(tcp->RemoteHost(), "127.0.0.1");
    EXPECT_EQ(tcp->RemotePort(), static_cast<int16_t>(peer.port));
    EXPECT_EQ(tcp->ResponseTimeOut(), 3000);

    tcp->SetCommand("B\n");  // a new connection, armed again
    auto s2 = peer.accept();
    ASSERT_NE(s2, net::INVALID_SOCKET);
    EXPECT_EQ(Peer::read(s2, 2), "B\n");
    net::send(s2, std::string("again\n"));
    ASSERT_TRUE(pumpUntil([&] { return reply.ends_with("again\n"); }));
    EXPECT_EQ(log.count("Closed"), 1u);
}

TEST(NetrovaTcpIpTest, AResetRaisesNetworkErrorWithTheSocketNumberThenClosed) {
    Peer peer;
    auto tcp = newTcp(peer.port);
    Log log(*tcp);
    // Opens and arms without sending a command, so the reset is the only thing the socket has to
    // report.
    ASSERT_EQ(tcp->Initialize(), 0);
    auto s = peer.accept();
    ASSERT_NE(s, net::INVALID_SOCKET);
    peer.reset(s);
    ASSERT_TRUE(pumpUntil([&] { return log.count("Closed") == 1; }));
    pumpFor(30);
    EXPECT_EQ(log.events, (std::vector<std::string>{"NetworkError 10054 Connection reset by peer.", "Closed"}));
    EXPECT_FALSE(tcp->Initialized());
}

TEST(NetrovaTcpIpTest, ARefusedConnectionRaisesTheSocketErrorAndSendsNothing) {
    // The inner Peer gets a free port and closes its listener at the end of the block, leaving a
    // port number on which nobody listens.
    uint16_t port;
    {
        Peer gone;
        port = gone.port;
    }
    auto conn = std::dynamic_pointer_cast<communications::Connection>(newTcp(port));
    ASSERT_TRUE(conn);
    Log log(*std::dynamic_pointer_cast<TcpIp>(conn));
    const std::vector<std::function<void()>> calls = {
        [&] { conn->SetCommand("X\n"); },
        [&] { (void)conn->Response(); },
        [&] { (void)conn->Initialize(); },
    };
    for (const auto& call : calls) {
        conn->Disconnect();  // a failed connect keeps its socket until then
        const auto e = testing_support::RaisedError(call);
        // The low word 0x274D is 10061, the socket number for a refused connection, wrapped as an
        // HRESULT.
        EXPECT_EQ(e.HResult(), 0x8007274Du);
        // The error comes from the inner connection and passes through unchanged, so it names that
        // class and not Netrova.TcpIp.
        EXPECT_EQ(e.Source(), "Communications.TcpIp");
        EXPECT_EQ(e.Description(), "Connection refused.");
        // Initialize throws before the text reaches the inner connection, so no command is
        // remembered.
        EXPECT_EQ(conn->Command(), "");
    }
    pumpFor(30);
    // Notifications are asked for only after a successful open, so a refused one is reported by
    // the raised error alone.
    EXPECT_TRUE(log.events.empty());
}

// The same conversation through Connection on both classes gives the same
// results.
TEST(NetrovaTcpIpTest, ConnectionMembersBehaveAsCommunicationsTcpIp) {
    struct Outcome {
        std::string command, response, last, hex, key, afterClear;
        bool initialized;
    };
    // Returns a value, so the checks inside are EXPECT_ ones: the ASSERT_ macros need a function
    // returning void.
    auto converse = [](std::shared_ptr<communications::Connection> conn, Peer& peer) {
        Outcome o;
        auto tcp = std::dynamic_pointer_cast<communications::TcpIp>(conn);
        tcp->SetRemoteHost("127.0.0.1");
        tcp->SetRemotePort(static_cast<int16_t>(peer.port));
        tcp->SetResponseTimeOut(3000);
        conn->SetCommand("MEAS?\r\n");
        auto s = peer.accept();
        EXPECT_EQ(Peer::read(s, 7), "MEAS?\r\n");
        net::send(s, std::string("+1.5E+00\r\n"));
        // Waits on the socket without running the event loop, so no event is dispatched and both
        // classes go through the same steps.
        EXPECT_EQ(net::waitReadable(tcp->SocketHandle(), 3000), 1);
        o.command = conn->Command();
        o.response = conn->Response();
        o.last = conn->LastResponse();
        o.hex = conn->GetAsciiHexResponse(4);
        o.key = conn->Key();
        o.initialized = conn->Initialized();
        conn->Clear();
        // The separator alone, "|", means that both the command and the last response were
        // emptied.
        o.afterClear = conn->Command() + "|" + conn->LastResponse();
        conn->Disconnect();
        EXPECT_FALSE(conn->Initialized());
        return o;
    };
    Peer peer;
    auto plain = converse(automation::CreateObjectAs<communications::Connection>("Communications.TcpIp"), peer);
    auto evented = converse(automation::CreateObjectAs<communications::Connection>("Netrova.TcpIp"), peer);
    EXPECT_EQ(evented.command, plain.command);
    EXPECT_EQ(evented.response, plain.response);
    EXPECT_EQ(evented.response, "+1.5E+00\r\n");
    EXPECT_EQ(evented.last, plain.last);
    EXPECT_EQ(evented.hex, plain.hex);
    EXPECT_EQ(evented.key, plain.key);
    EXPECT_EQ(evented.initialized, plain.initialized);
    EXPECT_EQ(evented.afterClear, "|");
    EXPECT_EQ(plain.afterClear, "|");
}

TEST(NetrovaTcpIpTest, ConnectOpensWithoutArmingAndDisconnectStopsNotifications) {
    Peer peer;
    auto tcp = automation::CreateObjectAs<TcpIp>(TCPIP_CLASS);
    tcp->SetResponseTimeOut(3000);
    Log log(*tcp);
    // Connect goes straight to the inner connection and skips the step in Initialize that asks for
    // notifications.
    tcp->Connect(automation::Variant("127.0.0.1"), automation::Variant(int32_t{peer.port}));
    ASSERT_TRUE(tcp->Initialized());
    auto s = peer.accept();
    EXPECT_FALSE(win::IsSelected(tcp->SocketHandle()));
    EXPECT_EQ(tcp->Initialize(), 0);  // already open: nothing armed
    EXPECT_FALSE(win::IsSelected(tcp->SocketHandle()));
    net::send(s, std::string("unheard\n"));
    pumpFor(30);
    EXPECT_TRUE(log.events.empty());

    tcp->Disconnect();
    ASSERT_EQ(tcp->Initialize(), 0);  // this one opens, so it arms
    // Kept in a variable because SocketHandle no longer gives this number after Disconnect, and
    // the check below needs it.
    const auto sock = tcp->SocketHandle();
    EXPECT_TRUE(win::IsSelected(sock));
    tcp->Disconnect();
    EXPECT_FALSE(win::IsSelected(sock));
    pumpFor(30);
    EXPECT_TRUE(log.events.empty());
}

TEST(NetrovaTcpIpTest, NoNotificationArrivesAfterRelease) {
    Peer peer;
    int heard = 0;
    {
        // Data and the close wait on the socket when the object goes.
        auto tcp = newTcp(peer.port);
        auto d = tcp->DataReceived.Connect([&] { ++heard; });
        auto c = tcp->Closed.Connect([&] { ++heard; });
        ASSERT_EQ(tcp->Initialize(), 0);
        auto s = peer.accept();
        net::send(s, std::string("late\n"));
        peer.close(s);
        ASSERT_EQ(net::waitReadable(tcp->SocketHandle(), 3000), 1);
        win::LetSocketsReport();  // notifications now queued, not dispatched
        EXPECT_GT(win::QueuedMessageCount(), 0u);
    }
    // Destroying the object cancels the selection and unloads the form, and the messages queued
    // for its window go with it.
    EXPECT_EQ(win::QueuedMessageCount(), 0u);
    pumpFor(50);
    EXPECT_EQ(heard, 0);

    // Released by its own handler while the relay is raising.
    auto tcp = newTcp(peer.port);
    std::weak_ptr<TcpIp> watch = tcp;
    // tcp holds the only strong reference, so the reset destroys the object in the middle of its
    // own event.
    auto d = tcp->DataReceived.Connect([&] {
        ++heard;
        tcp.reset();
    });
    ASSERT_EQ(tcp->Initialize(), 0);
    // Taken now because the form cannot be reached once the object is gone. The cast pointer is a
    // temporary, so it does not keep the object alive past this line.
    const auto hwnd = std::dynamic_pointer_cast<TcpIpImpl>(tcp)->Form()->hWnd();
    auto s = peer.accept();
    net::send(s, std::string("bye\n"));
    peer.close(s);
    ASSERT_TRUE(pumpUntil([&] { return watch.expired(); }));
    pumpFor(50);
    // The close that was also waiting on the socket finds no window to go to, and no second read
    // is reported.
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(win::IsWindow(hwnd));
}

TEST(NetrovaTcpIpTest, SavedAndRestoredKeepsHostAndPortAndOpensOnFirstCommand) {
    Peer peer;
    auto tcp = newTcp(peer.port);
    ASSERT_EQ(tcp->Initialize(), 0);
    ASSERT_NE(peer.accept(), net::INVALID_SOCKET);
    const std::string text = automation::SaveObjectToText(tcp);
    // What is saved is the inner connection as a nested object, so its class name appears in the
    // text.
    EXPECT_NE(text.find("Communications.TcpIp"), std::string::npos);

    auto restored = std::dynamic_pointer_cast<TcpIp>(automation::RestoreObjectFromText(text));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->RemoteHost(), "127.0.0.1");
    EXPECT_EQ(restored->RemotePort(), static_cast<int16_t>(peer.port));
    EXPECT_EQ(restored->Key(), tcp->Key());
    // The original was open when it was saved; the open socket is not carried over, and the next
    // command opens a new one.
    EXPECT_FALSE(restored->Initialized());

    restored->SetResponseTimeOut(3000);
    std::string reply;
    Log log(*restored, [&] { reply += restored->Response(); });
    restored->SetCommand("Q\n");
    auto s = peer.accept();
    ASSERT_NE(s, net::INVALID_SOCKET);
    EXPECT_EQ(Peer::read(s, 2), "Q\n");
    net::send(s, std::string("R\n"));
    ASSERT_TRUE(pumpUntil([&] { return reply == "R\n"; }));

    // A bag without the entry leaves the connection as it is; an empty one
    // gives a fresh unopened connection.
    auto impl = std::dynamic_pointer_cast<TcpIpImpl>(restored);
    auto before = impl->Inner();
    impl->ReadProperties(automation::PropertyBag());
    EXPECT_EQ(impl->Inner(), before);
    automation::PropertyBag empty;
    empty.WriteProperty("TcpIp", automation::Variant::Nothing());
    // The connection is open and armed here, so ReadProperties first cancels its notifications,
    // then drops it, and builds a new one because none is left.
    impl->ReadProperties(empty);
    ASSERT_TRUE(impl->Inner());
    EXPECT_FALSE(restored->Initialized());
}

}  // namespace
}  // namespace netrova
