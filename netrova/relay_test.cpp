// The notification window and its relay: how a message becomes events, the
// procedure chain of the window, and the message queue that Poll and the
// event loop share.
#include "netrova/relay.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netrova/window.h"
#include "platform/net/net.h"

namespace netrova {
namespace {

using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

struct Recorder {
    std::vector<std::string> events;
    automation::Event<>::Subscription closed, data;
    automation::Event<int32_t, const std::string&>::Subscription error;

    void attach(TcpIpAsync& relay) {
        closed = relay.Closed.Connect([this] { events.push_back("Closed"); });
        data = relay.DataReceived.Connect([this] { events.push_back("DataReceived"); });
        error = relay.NetworkError.Connect([this](int32_t n, const std::string& d) {
            events.push_back("NetworkError " + std::to_string(n) + " " + d);
        });
    }
};

// The window's own procedure before the form replaced it.
struct PreviousProc {
    static inline std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> calls;
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        calls.emplace_back(h, m, w, l);
        return 4242;
    }
};

void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct MessageCase {
    int error;
    int event;
    std::vector<std::string> expected;
};

TEST(RelayTest, NotificationMessageBecomesEventsErrorFirst) {
    const std::vector<MessageCase> cases = {
        {0, 0, {}},
        {10053, 32, {"NetworkError 10053 Software caused connection abort.", "Closed"}},
        {0, 1, {"DataReceived"}},
        {0, 7, {}},
        {0, 32, {"Closed"}},
        {10054, 1, {"NetworkError 10054 Connection reset by peer.", "DataReceived"}},
        {10999, 0, {"NetworkError 10999 "}},  // a number without text
    };
    frmTcpClient form;
    form.Load();
    Recorder rec;
    rec.attach(*form.TcpIpAsync());
    for (const auto& c : cases) {
        rec.events.clear();
        const LRESULT r = TcpIpWindowProc::WindowProc(form.hWnd(), win::WM_USER, 7,
                                                      win::WSAMakeSelectReply(c.event, c.error));
        EXPECT_EQ(r, 0);
        EXPECT_EQ(rec.events, c.expected) << "error " << c.error << " event " << c.event;
    }
}

TEST(RelayTest, OtherMessagesReachThePreviousProcedureUnchanged) {
    const HWND hwnd = win::CreateHiddenWindow();
    win::SetWindowLongA(hwnd, win::GWL_WNDPROC, &PreviousProc::Proc);
    PreviousProc::calls.clear();
    {
        frmTcpClient form;
        form.Load(hwnd);
        EXPECT_EQ(form.OldWindowProc(), &PreviousProc::Proc);
        EXPECT_EQ(win::GetWindowProc(hwnd), &TcpIpWindowProc::WindowProc);
        Recorder rec;
        rec.attach(*form.TcpIpAsync());

        win::MSG m{hwnd, 0x0010, 3, 99};
        EXPECT_EQ(win::DispatchMessageA(m), 4242);
        ASSERT_EQ(PreviousProc::calls.size(), 1u);
        EXPECT_EQ(PreviousProc::calls[0], std::make_tuple(hwnd, UINT{0x0010}, WPARAM{3}, LPARAM{99}));
        EXPECT_TRUE(rec.events.empty());

        // A window that no loaded form owns gets default handling only.
        const HWND stranger = win::CreateHiddenWindow();
        EXPECT_EQ(TcpIpWindowProc::WindowProc(stranger, 0x0010, 1, 2), 0);
        EXPECT_EQ(TcpIpWindowProc::WindowProc(stranger, win::WM_USER, 1, 1), 0);
        EXPECT_EQ(PreviousProc::calls.size(), 1u);
        EXPECT_TRUE(rec.events.empty());
        win::DestroyWindow(stranger);

        form.Unload();
        EXPECT_EQ(win::GetWindowProc(hwnd), &PreviousProc::Proc);
        EXPECT_EQ(form.TcpIpAsync(), nullptr);
        // After unload the window's messages no longer pass through WindowProc.
        win::MSG n{hwnd, win::WM_USER, 0, 1};
        EXPECT_EQ(win::DispatchMessageA(n), 4242);
        EXPECT_EQ(PreviousProc::calls.size(), 2u);
        EXPECT_TRUE(rec.events.empty());
    }
    // The form did not own the window: it is still there.
    EXPECT_TRUE(win::IsWindow(hwnd));
    win::DestroyWindow(hwnd);
}

TEST(RelayTest, AFailingErrorHandlerStillLetsTheCloseThrough) {
    frmTcpClient form;
    form.Load();
    std::vector<std::string> seen;
    auto e = form.TcpIpAsync()->NetworkError.Connect([&](int32_t, const std::string&) {
        seen.push_back("NetworkError");
        throw std::runtime_error("handler failed");
    });
    auto c = form.TcpIpAsync()->Closed.Connect([&] { seen.push_back("Closed"); });
    EXPECT_EQ(TcpIpWindowProc::WindowProc(form.hWnd(), win::WM_USER, 0, win::WSAMakeSelectReply(32, 10053)), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"NetworkError", "Closed"}));
}

TEST(RelayTest, TheEventLoopDispatchesQueuedMessagesInOrder) {
    frmTcpClient a, b;
    a.Load();
    b.Load();
    std::vector<std::string> order;
    auto ad = a.TcpIpAsync()->DataReceived.Connect([&] { order.push_back("a data"); });
    auto ac = a.TcpIpAsync()->Closed.Connect([&] { order.push_back("a closed"); });
    auto bd = b.TcpIpAsync()->DataReceived.Connect([&] { order.push_back("b data"); });
    win::PostMessageA(a.hWnd(), win::WM_USER, 0, 1);
    win::PostMessageA(b.hWnd(), win::WM_USER, 0, 1);
    win::PostMessageA(a.hWnd(), win::WM_USER, 0, 32);
    EXPECT_TRUE(order.empty());  // nothing until the loop runs
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"a data", "b data", "a closed"}));
    EXPECT_EQ(win::QueuedMessageCount(), 0u);
}

TEST(RelayTest, PeekAndGetTakeOneMessageOfOneWindowAndNumber) {
    const HWND a = win::CreateHiddenWindow();
    const HWND b = win::CreateHiddenWindow();
    win::PostMessageA(a, 0x0401, 0, 0);
    win::PostMessageA(b, win::WM_USER, 0, 5);
    win::PostMessageA(a, win::WM_USER, 0, 6);
    win::MSG m;
    ASSERT_TRUE(win::PeekMessageA(&m, a, win::WM_USER, win::WM_USER, win::PM_NOREMOVE));
    EXPECT_EQ(m.lParam, 6);
    EXPECT_EQ(win::QueuedMessageCount(), 3u);
    ASSERT_TRUE(win::GetMessageA(&m, a, win::WM_USER, win::WM_USER));
    EXPECT_EQ(m.lParam, 6);
    EXPECT_FALSE(win::GetMessageA(&m, a, win::WM_USER, win::WM_USER));
    EXPECT_EQ(win::QueuedMessageCount(), 2u);
    win::DestroyWindow(a);  // its messages go with it
    EXPECT_EQ(win::QueuedMessageCount(), 1u);
    EXPECT_FALSE(win::PostMessageA(a, win::WM_USER, 0, 1));
    win::DestroyWindow(b);
    EXPECT_EQ(win::QueuedMessageCount(), 0u);
    QCoreApplication::processEvents();  // the loop's wake-ups find nothing
}

// A loopback pair: the far end writes, the near end is selected.
struct Pair {
    net::Socket listener = net::tcpSocket();
    net::Socket client = net::INVALID_SOCKET;
    net::Socket server = net::INVALID_SOCKET;
    Pair() {
        net::bind(listener, net::loopback(), 0);
        net::listen(listener, 1);
        client = net::tcpSocket();
        EXPECT_EQ(net::connect(client, net::loopback(), net::localPort(listener)), 0);
        server = net::accept(listener);
    }
    ~Pair() {
        for (auto s : {listener, client, server})
            if (s != net::INVALID_SOCKET) net::closesocket(s);
    }
};

TEST(RelayTest, SelectionPostsOneReadUntilTheSocketIsReadThenTheClose) {
    Pair p;
    const HWND hwnd = win::CreateHiddenWindow();
    ASSERT_EQ(win::WSAAsyncSelect(p.client, hwnd, win::WM_USER, net::FD_READ | net::FD_CLOSE), 0);
    net::send(p.server, std::string("abc"));
    net::closesocket(p.server);
    p.server = net::INVALID_SOCKET;
    ASSERT_EQ(net::waitReadable(p.client, 30000), 1);

    // Sockets report, but nothing is dispatched during that turn.
    win::LetSocketsReport();
    win::LetSocketsReport();
    win::MSG m;
    ASSERT_TRUE(win::PeekMessageA(&m, hwnd, win::WM_USER, win::WM_USER, win::PM_NOREMOVE));
    EXPECT_EQ(win::QueuedMessageCount(), 1u);  // one read notification, not one per turn
    EXPECT_EQ(m.wParam, p.client);
    EXPECT_EQ(m.lParam, win::WSAMakeSelectReply(net::FD_READ, 0));

    win::GetMessageA(&m, hwnd, win::WM_USER, win::WM_USER);
    win::DispatchMessageA(m);
    // Dispatched but not read: the data is not reported again, however long
    // the loop runs.
    pumpFor(50);
    EXPECT_EQ(win::QueuedMessageCount(), 0u);
    char buf[16];
    EXPECT_EQ(net::recv(p.client, buf, 2), 2);
    win::ReenableRead(p.client);
    pumpFor(20);  // the loop dispatches it to the window's (default) procedure
    win::ReenableRead(p.client);
    // Nothing left after this receive: the next report is the close.
    EXPECT_EQ(net::recv(p.client, buf, sizeof buf), 1);
    win::ReenableRead(p.client);
    QElapsedTimer t;
    t.start();
    // The bound ends a hung test only.
    while (!win::PeekMessageA(&m, hwnd, 0, 0, win::PM_NOREMOVE) && t.elapsed() < 30000) win::LetSocketsReport();
    ASSERT_TRUE(win::GetMessageA(&m, hwnd, 0, 0));
    EXPECT_EQ(m.lParam, win::WSAMakeSelectReply(net::FD_CLOSE, 0));
    pumpFor(30);
    EXPECT_FALSE(win::PeekMessageA(&m, hwnd, 0, 0, win::PM_NOREMOVE));  // the close came once

    win::DestroyWindow(hwnd);
    EXPECT_FALSE(win::IsSelected(p.client));
}

}  // namespace
}  // namespace netrova
