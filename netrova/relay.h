#pragma once
// The socket notification window of an event-driven TcpIp and its relay.
// Each TcpIp owns one hidden form; the form's window receives the socket's
// notification messages (WM_USER), and WindowProc, put in front of the
// window's own procedure, hands each one to the form's relay, which raises
// the events the TcpIp turns into its own. Internal to the library.
#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

#include "netrova/window.h"
#include "platform/automation/event.h"

namespace netrova {

// Raises the events of one notification message. Not creatable by clients.
class TcpIpAsync {
public:
    automation::Event<> Closed;
    automation::Event<> DataReceived;
    automation::Event<int32_t, const std::string&> NetworkError;  // Number, Description

    // The error (if any) first as NetworkError, then the event: FD_READ
    // raises DataReceived, FD_CLOSE raises Closed, anything else nothing.
    void ProcessSocketMessage(int32_t ErrorCode, int32_t EventCode);
};

// The hidden form: a Qt object of the thread that owns a window of the
// window layer and a relay.
class frmTcpClient : public QObject {
    Q_OBJECT
public:
    frmTcpClient();
    ~frmTcpClient() override;  // unloads when still loaded, destroys its window

    // Creates the form's window (or takes the given one) and puts WindowProc in
    // front of the window's procedure.
    void Load(win::HWND window = 0);
    // Puts the saved procedure back and drops the relay. Never cancelled.
    void Unload();

    const std::shared_ptr<netrova::TcpIpAsync>& TcpIpAsync() const { return relay_; }
    win::WNDPROC OldWindowProc() const { return oldProc_; }
    win::HWND hWnd() const { return hwnd_; }
    bool Loaded() const { return loaded_; }

private:
    std::shared_ptr<netrova::TcpIpAsync> relay_;
    win::WNDPROC oldProc_ = nullptr;
    win::HWND hwnd_ = 0;
    bool loaded_ = false;
    bool ownsWindow_ = false;
};

namespace TcpIpWindowProc {

// The window procedure of every loaded form: notification messages go to the
// form's relay (0 returned), other messages to the form's saved procedure;
// a window that no loaded form of the thread owns gets default handling, and
// so does a message whose handling failed (the failure goes no further).
win::LRESULT WindowProc(win::HWND hWnd, win::UINT uMsg, win::WPARAM wParam, win::LPARAM lParam);

// The text of a Windows socket error number; 0 takes the thread's last socket
// error and writes it back. "" for a number without text.
std::string GetWinsockErrorText(int32_t& ErrorCode);

}  // namespace TcpIpWindowProc

// The notification message number the forms listen to.
inline constexpr win::UINT NOTIFY_MESSAGE = win::WM_USER;

}  // namespace netrova
