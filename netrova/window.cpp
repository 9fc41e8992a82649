#include "netrova/window.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/net/notifier.h"

namespace netrova::win {
namespace {

struct Selection {
    std::unique_ptr<net::SocketNotifier> notifier;
    HWND hwnd = 0;
    UINT msg = 0;
    bool readQueued = false;  // an FD_READ is posted and not yet dispatched
};

struct ThreadWindows {
    HWND nextHandle = 1;
    std::map<HWND, WNDPROC> windows;
    std::deque<MSG> queue;
    std::map<net::Socket, Selection> selections;
    std::unique_ptr<QObject> pump;  // receives the loop's wake-ups
    bool wakePosted = false;
    int hold = 0;           // LetSocketsReport turning the loop
    bool deferred = false;  // a wake-up came during a hold
};

ThreadWindows& state() {
    thread_local ThreadWindows s;
    return s;
}

void onWake();

void postWake(ThreadWindows& s) {
    if (s.wakePosted || !QCoreApplication::instance()) return;
    if (!s.pump) s.pump = std::make_unique<QObject>();
    s.wakePosted = true;
    QMetaObject::invokeMethod(s.pump.get(), [] { onWake(); }, Qt::QueuedConnection);
}

// The host's message pump: every queued message goes to its window.
void pump(ThreadWindows& s) {
    while (!s.queue.empty()) {
        MSG m = s.queue.front();
        s.queue.pop_front();
        DispatchMessageA(m);
    }
}

void onWake() {
    auto& s = state();
    s.wakePosted = false;
    if (s.hold > 0) {
        s.deferred = true;
        return;
    }
    pump(s);
}

bool matches(const MSG& m, HWND hwnd, UINT msgMin, UINT msgMax) {
    if (hwnd != 0 && m.hwnd != hwnd) return false;
    if (msgMin == 0 && msgMax == 0) return true;
    return m.message >= msgMin && m.message <= msgMax;
}

void cancelSelection(ThreadWindows& s, net::Socket sock) {
    auto it = s.selections.find(sock);
    if (it == s.selections.end()) return;
    // The notifier's handler only posts messages and never gets here, so the
    // notifier is not on the call stack and can go at once.
    auto notifier = std::move(it->second.notifier);
    s.selections.erase(it);
    if (notifier) notifier->cancel();
}

}  // namespace

HWND CreateHiddenWindow() {
    auto& s = state();
    HWND h = s.nextHandle++;
    s.windows[h] = &DefWindowProcA;
    return h;
}

void DestroyWindow(HWND hwnd) {
    auto& s = state();
    if (!s.windows.erase(hwnd)) return;
    std::erase_if(s.queue, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    std::vector<net::Socket> targeting;
    for (const auto& [sock, sel] : s.selections)
        if (sel.hwnd == hwnd) targeting.push_back(sock);
    for (auto sock : targeting) cancelSelection(s, sock);
}

bool IsWindow(HWND hwnd) { return state().windows.count(hwnd) != 0; }

WNDPROC SetWindowLongA(HWND hwnd, int index, WNDPROC proc) {
    auto& s = state();
    auto it = s.windows.find(hwnd);
    if (index != GWL_WNDPROC || it == s.windows.end() || !proc) return nullptr;
    WNDPROC old = it->second;
    it->second = proc;
    return old;
}

WNDPROC GetWindowProc(HWND hwnd) {
    auto& s = state();
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : it->second;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

bool PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = state();
    if (!s.windows.count(hwnd)) return false;
    s.queue.push_back(MSG{hwnd, msg, wParam, lParam});
    postWake(s);
    return true;
}

bool PeekMessageA(MSG* out, HWND hwnd, UINT msgMin, UINT msgMax, UINT removeFlags) {
    auto& s = state();
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!matches(*it, hwnd, msgMin, msgMax)) continue;
        if (out) *out = *it;
        if (removeFlags & PM_REMOVE) s.queue.erase(it);
        return true;
    }
    return false;
}

bool GetMessageA(MSG* out, HWND hwnd, UINT msgMin, UINT msgMax) {
    return PeekMessageA(out, hwnd, msgMin, msgMax, PM_REMOVE);
}

void TranslateMessage(const MSG&) {}  // no keyboard messages here

LRESULT DispatchMessageA(const MSG& m) {
    WNDPROC proc = GetWindowProc(m.hwnd);
    if (!proc) return 0;
    const LRESULT r = proc(m.hwnd, m.message, m.wParam, m.lParam);
    // The read notification has been handled: the next one may be posted.
    auto& s = state();
    auto it = s.selections.find(static_cast<net::Socket>(m.wParam));
    if (it != s.selections.end() && it->second.hwnd == m.hwnd && it->second.msg == m.message &&
        (m.lParam & 0xFFFF) == net::FD_READ)
        it->second.readQueued = false;
    return r;
}

size_t QueuedMessageCount() { return state().queue.size(); }

int WSAAsyncSelect(net::Socket sock, HWND hwnd, UINT msg, int32_t mask) {
    auto& s = state();
    cancelSelection(s, sock);
    if (msg == 0 || mask == 0) return 0;
    if (!CanNotify()) {
        net::setLastError(net::WSASYSNOTREADY);
        return net::SOCKET_ERROR;
    }
    if (sock == net::INVALID_SOCKET || !s.windows.count(hwnd)) {
        net::setLastError(sock == net::INVALID_SOCKET ? net::WSAENOTSOCK : net::WSAEINVAL);
        return net::SOCKET_ERROR;
    }
    Selection sel;
    sel.notifier = std::make_unique<net::SocketNotifier>();
    sel.hwnd = hwnd;
    sel.msg = msg;
    sel.notifier->setHandler([sock](int event, int error) {
        auto& st = state();
        auto it = st.selections.find(sock);
        if (it == st.selections.end()) return;
        Selection& cur = it->second;
        if (event == net::FD_READ) {
            if (cur.readQueued) return;
            cur.readQueued = true;
        }
        if (!st.windows.count(cur.hwnd)) return;
        st.queue.push_back(MSG{cur.hwnd, cur.msg, sock, WSAMakeSelectReply(event, error)});
        // We are inside the event loop already: the host's pump hands the
        // message on now, rather than after another turn of the loop. A
        // Poll that lets the sockets report takes it itself.
        if (st.hold == 0)
            pump(st);
        else
            postWake(st);
    });
    if (sel.notifier->select(sock, mask) == net::SOCKET_ERROR) return net::SOCKET_ERROR;
    s.selections.emplace(sock, std::move(sel));
    return 0;
}

bool IsSelected(net::Socket sock) { return state().selections.count(sock) != 0; }

void ReenableRead(net::Socket sock) {
    auto& s = state();
    if (auto it = s.selections.find(sock); it != s.selections.end() && it->second.notifier)
        it->second.notifier->rearmRead();
}

bool CanNotify() {
    return QCoreApplication::instance() && QThread::currentThread()->eventDispatcher();
}

void LetSocketsReport() {
    auto& s = state();
    // The sockets are asked directly, not through a turn of the event loop,
    // which would also run the thread's timers and posted calls: a client
    // waiting on its connection must not find its own code run inside it.
    std::vector<net::Socket> armed;
    for (const auto& [sock, sel] : s.selections) armed.push_back(sock);
    ++s.hold;
    for (auto sock : armed) {
        auto it = s.selections.find(sock);
        if (it != s.selections.end() && it->second.notifier) it->second.notifier->reportReady();
    }
    --s.hold;
    if (s.hold == 0 && s.deferred) {
        s.deferred = false;
        if (!s.queue.empty()) postWake(s);
    }
}

}  // namespace netrova::win
