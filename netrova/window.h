#pragma once
// A small stand-in for the window-message services that socket notification
// relies on: hidden windows with a replaceable window procedure, a message
// queue per thread, posting, peeking, taking and dispatching messages, and the
// asynchronous socket selection that posts a message to a window when data
// can be read or the peer has closed.
//
// The queue lives on the thread's Qt event loop: whenever a message is
// posted, the loop is woken and dispatches every queued message of the thread
// to its window's procedure (the host's message pump). A Poll-style caller may
// instead take single messages with PeekMessageA/GetMessageA, after
// LetSocketsReport has let the sockets post what they have.
//
// Everything is per thread; a window is used on the thread that created it.
#include <cstdint>

#include "platform/net/net.h"

namespace netrova::win {

using HWND = int32_t;  // 0 = no window
using UINT = uint32_t;
using WPARAM = int64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT WM_USER = 0x400;
inline constexpr int GWL_WNDPROC = -4;
inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// The notification's lParam: network event in the low 16 bits, error above.
inline constexpr LPARAM WSAMakeSelectReply(int event, int error) {
    return (static_cast<LPARAM>(error & 0xFFFF) << 16) | (event & 0xFFFF);
}

// A window that is never shown; its procedure starts as DefWindowProcA.
HWND CreateHiddenWindow();
// Destroys it: its queued messages are dropped and the socket selections that
// target it are cancelled. Unknown windows are ignored.
void DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

// GWL_WNDPROC only: sets the window's procedure and returns the previous one
// (nullptr for an unknown window or another index).
WNDPROC SetWindowLongA(HWND hwnd, int index, WNDPROC proc);
WNDPROC GetWindowProc(HWND hwnd);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Default handling: nothing to do for a hidden window; 0.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Appends a message to the thread's queue; false for an unknown window.
bool PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The first queued message for hwnd (0: any window) whose number lies in
// [msgMin, msgMax] (both 0: any number); PM_REMOVE takes it off the queue.
bool PeekMessageA(MSG* out, HWND hwnd, UINT msgMin, UINT msgMax, UINT removeFlags);
// Takes such a message. It never waits (the Windows call of this name
// blocks): false when none is queued, so callers look first with PeekMessageA.
bool GetMessageA(MSG* out, HWND hwnd, UINT msgMin, UINT msgMax);
void TranslateMessage(const MSG& msg);
// Calls the procedure of the message's window; 0 when the window is gone.
LRESULT DispatchMessageA(const MSG& msg);
// Queued messages of the thread (all windows).
size_t QueuedMessageCount();

// Asks for msg to be posted to hwnd on the events of mask (FD_READ, FD_CLOSE)
// of socket s, with wParam = s and lParam = WSAMakeSelectReply(event, error).
// The socket becomes non-blocking. msg 0 or mask 0 cancels the selection of s.
// A read notification is not posted again until the socket has been read
// from (ReenableRead). SOCKET_ERROR with WSASYSNOTREADY when the thread has no
// event loop to notify on (CanNotify). 0 or SOCKET_ERROR.
int WSAAsyncSelect(net::Socket s, HWND hwnd, UINT msg, int32_t mask);
// True while s has a selection.
bool IsSelected(net::Socket s);
// The owner of s has received from it: its read notification may be posted
// again, at once when data still waits (the classic receive re-enables the
// notification in the same way). Until then data that waits unread is
// reported once only.
void ReenableRead(net::Socket s);
// Whether notifications can reach this thread: it needs a Qt event loop
// (a QCoreApplication, and a thread of Qt's with an event dispatcher).
bool CanNotify();

// Lets the thread's armed sockets that became ready post their notifications
// now, without turning the event loop (nothing else of the thread runs). The
// queue is not dispatched meanwhile: a Poll that calls this takes its one
// message itself afterwards; what stays queued is handed to the loop again.
void LetSocketsReport();

}  // namespace netrova::win
