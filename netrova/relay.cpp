#include "netrova/relay.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/net/net.h"

namespace netrova {
namespace {

// The loaded forms of the calling thread, in load order.
std::vector<frmTcpClient*>& loadedForms() {
    thread_local std::vector<frmTcpClient*> forms;
    return forms;
}

}  // namespace

void TcpIpAsync::ProcessSocketMessage(int32_t ErrorCode, int32_t EventCode) {
    // A NetworkError handler that fails must not cost the client the Closed
    // that follows (its connection would stay a dead one); its failure goes
    // on after the event.
    std::exception_ptr failed;
    if (ErrorCode != 0) {
        int32_t code = ErrorCode;
        try {
            NetworkError.Raise(ErrorCode, TcpIpWindowProc::GetWinsockErrorText(code));
        } catch (...) {
            failed = std::current_exception();
        }
    }
    if (EventCode == net::FD_READ)
        DataReceived.Raise();
    else if (EventCode == net::FD_CLOSE)
        Closed.Raise();
    if (failed) std::rethrow_exception(failed);
}

frmTcpClient::frmTcpClient() : relay_(std::make_shared<netrova::TcpIpAsync>()) {
    setObjectName("frmTcpClient");
}

frmTcpClient::~frmTcpClient() {
    if (loaded_) Unload();
    if (ownsWindow_) win::DestroyWindow(hwnd_);
}

void frmTcpClient::Load(win::HWND window) {
    if (loaded_) return;
    ownsWindow_ = window == 0;
    hwnd_ = ownsWindow_ ? win::CreateHiddenWindow() : window;
    oldProc_ = win::SetWindowLongA(hwnd_, win::GWL_WNDPROC, &TcpIpWindowProc::WindowProc);
    loadedForms().push_back(this);
    loaded_ = true;
}

void frmTcpClient::Unload() {
    if (!loaded_) return;
    win::SetWindowLongA(hwnd_, win::GWL_WNDPROC, oldProc_);
    std::erase(loadedForms(), this);
    loaded_ = false;
    relay_.reset();
}

namespace TcpIpWindowProc {

win::LRESULT WindowProc(win::HWND hWnd, win::UINT uMsg, win::WPARAM wParam, win::LPARAM lParam) {
    try {
        const auto& forms = loadedForms();
        auto it = std::find_if(forms.begin(), forms.end(),
                               [hWnd](const frmTcpClient* f) { return f->hWnd() == hWnd; });
        if (it == forms.end()) return win::DefWindowProcA(hWnd, uMsg, wParam, lParam);
        frmTcpClient* form = *it;
        if (uMsg == NOTIFY_MESSAGE) {
            // Held here: a handler may release the TcpIp, its form and the
            // relay while the relay is still raising.
            auto relay = form->TcpIpAsync();
            if (relay) {
                const auto ErrorCode = static_cast<int32_t>((lParam / 65536) & 0xFFFF);
                const auto EventCode = static_cast<int32_t>(lParam & 0xFFFF);
                relay->ProcessSocketMessage(ErrorCode, EventCode);
            }
            return 0;
        }
        return win::CallWindowProcA(form->OldWindowProc(), hWnd, uMsg, wParam, lParam);
    } catch (...) {
        return win::DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
}

std::string GetWinsockErrorText(int32_t& ErrorCode) {
    if (ErrorCode == 0) ErrorCode = net::lastError();
    return net::wsaErrorText(ErrorCode);
}

}  // namespace TcpIpWindowProc
}  // namespace netrova
