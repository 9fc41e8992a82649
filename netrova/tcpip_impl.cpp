#include "netrova/tcpip_impl.h"

#include "common/boundary.h"
#include "common/errors.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"

namespace netrova {

using automation::Variant;

TcpIpImpl::TcpIpImpl() : form_(std::make_unique<frmTcpClient>()) {
    form_->Load();
    tiaTcpIpAsync_ = form_->TcpIpAsync();
    Subscribe();
    inner_ = NewInner();
}

TcpIpImpl::~TcpIpImpl() {
    // Nothing may reach this object once it is gone: stop the socket's
    // notifications, then the form (its window's queued messages go with it).
    CancelNotifications();
    onClosed_.Reset();
    onData_.Reset();
    onError_.Reset();
    if (form_) form_->Unload();
    form_.reset();
    tiaTcpIpAsync_.reset();
    inner_.reset();
}

std::shared_ptr<communications::TcpIp> TcpIpImpl::NewInner() {
    return std::dynamic_pointer_cast<communications::TcpIp>(
        automation::CreateNewObject("Communications.TcpIp"));
}

void TcpIpImpl::Subscribe() {
    onClosed_ = tiaTcpIpAsync_->Closed.Connect([this] { tiaTcpIpAsync_Closed(); });
    onData_ = tiaTcpIpAsync_->DataReceived.Connect([this] { tiaTcpIpAsync_DataReceived(); });
    onError_ = tiaTcpIpAsync_->NetworkError.Connect(
        [this](int32_t n, const std::string& d) { tiaTcpIpAsync_NetworkError(n, d); });
}

void TcpIpImpl::CancelNotifications() {
    if (armed_ == net::INVALID_SOCKET) return;
    win::WSAAsyncSelect(armed_, form_ ? form_->hWnd() : 0, 0, 0);
    armed_ = net::INVALID_SOCKET;
}

void TcpIpImpl::SetInner(std::shared_ptr<communications::TcpIp> inner) {
    // The socket of the connection being dropped closes with it; so do its
    // notifications (and its descriptor number may soon serve another socket).
    CancelNotifications();
    inner_ = std::move(inner);
}

// ---- members ----

void TcpIpImpl::Clear() {
    inner_->Clear();  // which drains the socket
    ReenableRead();
}

void TcpIpImpl::ReenableRead() {
    if (armed_ != net::INVALID_SOCKET) win::ReenableRead(armed_);
}
std::string TcpIpImpl::Command() { return inner_->Command(); }

void TcpIpImpl::SetCommand(const std::string& value) {
    if (Initialize() != 0) return;
    // A command after a time-out drains the socket first.
    struct Reenable {
        TcpIpImpl* self;
        ~Reenable() { self->ReenableRead(); }
    } reenable{this};
    inner_->SetCommand(value);
}

void TcpIpImpl::Connect() { Connect(std::nullopt, std::nullopt); }

void TcpIpImpl::Connect(std::optional<Variant> RemoteHost, std::optional<Variant> RemotePort) {
    inner_->Connect(std::move(RemoteHost), std::move(RemotePort));
}

void TcpIpImpl::Disconnect() {
    // Closing a socket ends its notifications.
    CancelNotifications();
    inner_->Disconnect();
}

std::string TcpIpImpl::GetAsciiHexResponse(int32_t CharsPerRow) {
    return inner_->GetAsciiHexResponse(CharsPerRow);
}

int32_t TcpIpImpl::Initialize() {
    if (inner_->Initialized()) return 0;
    // Events come from the thread's event loop: without one they would never
    // come, so say so rather than open a connection that stays silent.
    if (!win::CanNotify())
        automation::Raise(common::CO_E_NOTINITIALIZED_HR, ClassName(),
                          "Netrova.TcpIp raises its events from a Qt event loop, and this thread has none.");
    const int32_t result = inner_->Initialize();
    if (result == 0) {
        const auto sock = static_cast<net::Socket>(inner_->SocketHandle());
        win::WSAAsyncSelect(sock, form_->hWnd(), NOTIFY_MESSAGE, net::FD_READ | net::FD_CLOSE);
        armed_ = sock;
    }
    return result;
}

bool TcpIpImpl::Initialized() { return inner_->Initialized(); }
std::string TcpIpImpl::Key() { return inner_->Key(); }
std::string TcpIpImpl::LastResponse() { return inner_->LastResponse(); }
std::string TcpIpImpl::LocalHostName() { return inner_->LocalHostName(); }
std::string TcpIpImpl::RemoteHost() { return inner_->RemoteHost(); }
void TcpIpImpl::SetRemoteHost(const std::string& value) { inner_->SetRemoteHost(value); }
std::string TcpIpImpl::RemoteHostIP() { return inner_->RemoteHostIP(); }
int16_t TcpIpImpl::RemotePort() { return inner_->RemotePort(); }
void TcpIpImpl::SetRemotePort(int16_t value) { inner_->SetRemotePort(value); }

std::string TcpIpImpl::Response() {
    if (Initialize() != 0) return {};
    std::string reply;
    try {
        reply = inner_->Response();
    } catch (...) {
        ReenableRead();
        throw;
    }
    // A receive that found the peer gone reconnects inside the inner
    // connection; the new socket was never armed, the old one is closed.
    if (armed_ != net::INVALID_SOCKET && inner_->SocketHandle() != armed_) CancelNotifications();
    // Read from: what still waits is reported again, and new data will be.
    ReenableRead();
    return reply;
}

int32_t TcpIpImpl::SocketHandle() { return inner_->SocketHandle(); }
int32_t TcpIpImpl::ResponseTimeOut() { return inner_->ResponseTimeOut(); }
void TcpIpImpl::SetResponseTimeOut(int32_t milliseconds) { inner_->SetResponseTimeOut(milliseconds); }

void TcpIpImpl::Poll() {
    // A handler may drop the caller's last reference while we dispatch.
    auto keep = weak_from_this().lock();
    const win::HWND hwnd = form_->hWnd();
    win::MSG msg;
    if (!win::PeekMessageA(&msg, hwnd, NOTIFY_MESSAGE, NOTIFY_MESSAGE, win::PM_NOREMOVE)) {
        // Our notifications are posted while the event loop looks at the
        // sockets; let it look once, then check again.
        win::LetSocketsReport();
        if (!form_ || !win::PeekMessageA(&msg, hwnd, NOTIFY_MESSAGE, NOTIFY_MESSAGE, win::PM_NOREMOVE))
            return;
    }
    if (!win::GetMessageA(&msg, hwnd, NOTIFY_MESSAGE, NOTIFY_MESSAGE)) return;
    win::TranslateMessage(msg);
    win::DispatchMessageA(msg);
}

// ---- relay events ----

void TcpIpImpl::tiaTcpIpAsync_DataReceived() { DataReceived.Raise(); }

void TcpIpImpl::tiaTcpIpAsync_NetworkError(int32_t Number, const std::string& Description) {
    NetworkError.Raise(Number, Description);
}

void TcpIpImpl::tiaTcpIpAsync_Closed() {
    CancelNotifications();
    auto fresh = NewInner();
    fresh->SetRemoteHost(inner_->RemoteHost());
    fresh->SetRemotePort(inner_->RemotePort());
    fresh->SetResponseTimeOut(inner_->ResponseTimeOut());
    inner_ = std::move(fresh);  // the old connection closes its socket as it goes
    Closed.Raise();
}

// ---- persistence ----

void TcpIpImpl::InitProperties() {
    if (!inner_) inner_ = NewInner();
}

void TcpIpImpl::ReadProperties(const automation::PropertyBag& bag) {
    automation::ResumeNext([&] {
        if (!bag.Contains("TcpIp")) return;
        const Variant stored = bag.ReadProperty("TcpIp");
        // An empty entry (Nothing, Null) gives a fresh connection below.
        SetInner(stored.IsObject() ? stored.ToObjectAs<communications::TcpIp>() : nullptr);
    });
    if (!inner_) automation::ResumeNext([&] { inner_ = NewInner(); });
}

void TcpIpImpl::WriteProperties(automation::PropertyBag& bag) {
    automation::ResumeNext([&] {
        bag.WriteProperty("TcpIp", Variant(std::shared_ptr<automation::Object>(inner_)));
    });
}

// ---- late-bound access ----

const automation::MemberTable* TcpIpImpl::Members() const {
    using T = TcpIpImpl;
    using Args = std::vector<Variant>;
    static const automation::MemberTable table = common::Guarded(
        automation::MemberTableOf<T>()
            .Method("Clear", [](T& o, Args&) { o.Clear(); return Variant(); })
            .Get("Command", [](T& o) { return Variant(o.Command()); })
            .Let("Command", [](T& o, const Variant& v) { o.SetCommand(v.ToString()); })
            .Method("Connect",
                    [](T& o, Args& a) {
                        std::optional<Variant> host, port;
                        if (a.size() > 0 && !a[0].IsEmpty()) host = a[0];
                        if (a.size() > 1 && !a[1].IsEmpty()) port = a[1];
                        o.Connect(host, port);
                        return Variant();
                    })
            .Method("Disconnect", [](T& o, Args&) { o.Disconnect(); return Variant(); })
            .Method("GetAsciiHexResponse",
                    [](T& o, Args& a) {
                        return Variant(o.GetAsciiHexResponse(a.empty() ? 10 : a[0].ToLong()));
                    })
            .Method("Initialize", [](T& o, Args&) { return Variant(o.Initialize()); })
            .Get("Initialized", [](T& o) { return Variant(o.Initialized()); })
            .Get("Key", [](T& o) { return Variant(o.Key()); })
            .Get("LastResponse", [](T& o) { return Variant(o.LastResponse()); })
            .Get("LocalHostName", [](T& o) { return Variant(o.LocalHostName()); })
            .Method("Poll", [](T& o, Args&) { o.Poll(); return Variant(); })
            .Get("RemoteHost", [](T& o) { return Variant(o.RemoteHost()); })
            .Let("RemoteHost", [](T& o, const Variant& v) { o.SetRemoteHost(v.ToString()); })
            .Get("RemoteHostIP", [](T& o) { return Variant(o.RemoteHostIP()); })
            .Get("RemotePort", [](T& o) { return Variant(o.RemotePort()); })
            .Let("RemotePort", [](T& o, const Variant& v) { o.SetRemotePort(v.ToInteger()); })
            .Get("Response", [](T& o) { return Variant(o.Response()); })
            .Get("SocketHandle", [](T& o) { return Variant(o.SocketHandle()); })
            .Table());
    return &table;
}

}  // namespace netrova

AUTOMATION_REGISTER_CLASS("Netrova.TcpIp", netrova::TcpIpImpl)
