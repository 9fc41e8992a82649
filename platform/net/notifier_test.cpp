/*
 * Checks net::SocketNotifier over real loopback TCP connections: which events reach the handler,
 * with what error, in what order and how often. A test installs a handler that records or counts
 * what it gets, calls select on one socket, then acts on the other end or on the notifier. The
 * tests turn the Qt event loop themselves: spinUntil waits for something that must happen, and
 * spinFor gives an unwanted extra event time to show up before a count is checked.
 */
#include "platform/net/notifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <sys/socket.h>
#include <vector>

namespace {

struct Event {
    int event;
    int error;
    bool operator==(const Event&) const = default;
};

// Runs the event loop until pred holds or ms pass.
bool spinUntil(const std::function<bool()>& pred, int ms = 30000) {
    // The predicate is tested before the first turn of the loop and ahead of the deadline, so a
    // condition that already holds returns true at once. The limit matters only when a test is
    // failing.
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A connected TCP pair on the loopback interface. A test that closes server itself must set it to
// INVALID_SOCKET, or the destructor would close it a second time. Tests declare the Pair before
// the notifier, so the notifier is destroyed first, while the socket is still open.
struct Pair {
    net::Socket listener, client, server;
    Pair() {
        listener = net::tcpSocket();
        net::bind(listener, net::loopback(), 0);
        net::listen(listener, 2);
        client = net::tcpSocket();
        EXPECT_EQ(net::connect(client, net::loopback(), net::localPort(listener)), 0);
        server = net::accept(listener);
    }
    ~Pair() {
        net::closesocket(listener);
        if (client != net::INVALID_SOCKET) net::closesocket(client);
        if (server != net::INVALID_SOCKET) net::closesocket(server);
    }
};

TEST(SocketNotifier, ReadThenCloseAfterTheDataWasRead) {
    Pair p;
    net::SocketNotifier n;
    std::vector<Event> seen;
    std::string got;
    n.setHandler([&](int ev, int err) {
        seen.push_back({ev, err});
        if (ev == net::FD_READ) {
            char buf[64];
            int k = net::recv(p.client, buf, sizeof buf);
            if (k > 0) got.append(buf, static_cast<size_t>(k));
            // FD_READ is not reported again until this call, so bytes that arrive later would
            // otherwise go unnoticed.
            n.rearmRead();
        }
    });
    ASSERT_EQ(n.select(p.client, net::FD_READ | net::FD_CLOSE), 0);
    // Armed sockets are non-blocking.
    char c;
    // Nothing has been sent yet, so a socket still in blocking mode would hang here instead of
    // failing.
    EXPECT_EQ(net::recv(p.client, &c, 1), net::SOCKET_ERROR);
    EXPECT_EQ(net::lastError(), net::WSAEWOULDBLOCK);

    net::send(p.server, "hello");
    ASSERT_TRUE(spinUntil([&] { return got == "hello"; }));
    net::closesocket(p.server);
    p.server = net::INVALID_SOCKET;
    ASSERT_TRUE(spinUntil([&] { return !seen.empty() && seen.back().event == net::FD_CLOSE; }));
    spinFor(30);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), (Event{net::FD_READ, 0}));
    EXPECT_EQ(seen.back(), (Event{net::FD_CLOSE, 0}));
    // FD_CLOSE comes once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Event{net::FD_CLOSE, 0}), 1);
}

TEST(SocketNotifier, DataLeftUnreadIsReportedOnceUntilTheOwnerReads) {
    Pair p;
    net::SocketNotifier n;
    int reads = 0;
    n.setHandler([&](int ev, int) {
        if (ev == net::FD_READ) ++reads;
    });
    ASSERT_EQ(n.select(p.client, net::FD_READ | net::FD_CLOSE), 0);
    net::send(p.server, "abcd");
    ASSERT_TRUE(spinUntil([&] { return reads == 1; }));
    spinFor(50);
    EXPECT_EQ(reads, 1);  // not once per turn of the loop
    char buf[2];
    ASSERT_EQ(net::recv(p.client, buf, sizeof buf), 2);
    // Two of the four bytes are still in the socket, so re-arming alone must bring a second
    // FD_READ, with no new data sent.
    n.rearmRead();
    ASSERT_TRUE(spinUntil([&] { return reads == 2; }));  // two bytes still wait
    ASSERT_EQ(net::recv(p.client, buf, sizeof buf), 2);
    n.rearmRead();
    spinFor(30);
    EXPECT_EQ(reads, 2);  // all taken: nothing until new data
    net::send(p.server, "e");
    ASSERT_TRUE(spinUntil([&] { return reads == 3; }));
}

TEST(SocketNotifier, QueuedNotificationsWaitForPoll) {
    Pair p;
    net::SocketNotifier n;
    n.setQueued(true);
    std::vector<Event> seen;
    n.setHandler([&](int ev, int err) { seen.push_back({ev, err}); });
    EXPECT_FALSE(n.poll());  // nothing queued: returns at once
    ASSERT_EQ(n.select(p.client, net::FD_READ | net::FD_CLOSE), 0);
    net::send(p.server, "abc");
    ASSERT_TRUE(spinUntil([&] { return n.pendingCount() == 1; }));
    spinFor(20);
    // One FD_READ until it has been handed out, however often the loop runs.
    EXPECT_EQ(n.pendingCount(), 1u);
    EXPECT_TRUE(seen.empty());
    // The first poll hands out the one queued FD_READ and returns true; the second finds the queue
    // empty.
    EXPECT_TRUE(n.poll());
    EXPECT_EQ(seen, (std::vector<Event>{{net::FD_READ, 0}}));
    EXPECT_FALSE(n.poll());
}

TEST(SocketNotifier, ResetCarriesTheError) {
    Pair p;
    net::SocketNotifier n;
    std::vector<Event> seen;
    n.setHandler([&](int ev, int err) { seen.push_back({ev, err}); });
    ASSERT_EQ(n.select(p.client, net::FD_READ | net::FD_CLOSE), 0);
    // An abortive close of the peer (linger 0) resets the connection.
    struct linger lg{1, 0};
    ::setsockopt(p.server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    net::closesocket(p.server);
    p.server = net::INVALID_SOCKET;
    ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
    // The reset arrives as the error argument of FD_CLOSE, not as an event of its own.
    EXPECT_EQ(seen.front(), (Event{net::FD_CLOSE, net::WSAECONNRESET}));
    EXPECT_EQ(net::wsaErrorText(seen.front().error), "Connection reset by peer.");
}

TEST(SocketNotifier, ConnectAndWriteEvents) {
    net::Socket listener = net::tcpSocket();
    net::bind(listener, net::loopback(), 0);
    net::listen(listener, 2);
    net::Socket s = net::tcpSocket();
    net::SocketNotifier n;
    std::vector<Event> seen;
    n.setHandler([&](int ev, int err) { seen.push_back({ev, err}); });
    ASSERT_EQ(n.select(s, net::FD_CONNECT | net::FD_WRITE | net::FD_READ | net::FD_CLOSE), 0);
    // Non-blocking now: the connect goes on in the background.
    int rc = net::connect(s, net::loopback(), net::localPort(listener));
    // A loopback connect may also finish at once, so success is accepted too; a failure must be
    // the would-block one.
    if (rc == net::SOCKET_ERROR) {
        EXPECT_EQ(net::lastError(), net::WSAEWOULDBLOCK);
    }
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[0], (Event{net::FD_CONNECT, 0}));
    EXPECT_EQ(seen[1], (Event{net::FD_WRITE, 0}));
    spinFor(20);
    EXPECT_EQ(seen.size(), 2u);  // FD_WRITE once until re-armed
    n.rearmWrite();
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen[2], (Event{net::FD_WRITE, 0}));
    // Here the socket is closed while n still exists, so n has to let go of it first.
    n.cancel();
    net::closesocket(s);
    net::closesocket(listener);
}

TEST(SocketNotifier, HandlerMayDestroyTheNotifier) {
    Pair p;
    auto* n = new net::SocketNotifier;
    bool called = false;
    n->setHandler([&](int, int) {
        // The flag is set before the delete, because the lambda itself may be gone once the
        // notifier is.
        called = true;
        delete n;
    });
    n->select(p.client, net::FD_READ);
    net::send(p.server, "x");
    ASSERT_TRUE(spinUntil([&] { return called; }));
}

}  // namespace
