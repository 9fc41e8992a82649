// "Communications.TcpIp": a plain blocking TCP client.
#include <memory>
#include <optional>
#include <vector>

#include "common/boundary.h"
#include "communications/Connection.h"
#include "communications/TcpIp.h"
#include "communications/constants.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/propertybag.h"
#include "platform/automation/registry.h"
#include "platform/net/net.h"
#include "platform/runtime/integers.h"

namespace communications {

const automation::MemberTable& ConnectionMembers();

namespace {

// The most one Response takes.
constexpr size_t kReceiveSize = 8192;

// How many times one Response reconnects to a peer that keeps closing at once.
constexpr int kMaxReconnects = 3;

class TcpIpImpl : public TcpIp, public Connection, public automation::Persistable {
public:
    TcpIpImpl() : started_(Winsock::StartWinsock()), timeOut_(DefaultTcpResponseTimeOut()) {}
    ~TcpIpImpl() override {
        Disconnect();
        if (started_) Winsock::StopWinsock();
    }

    std::string ClassName() const override { return TCPIP_CLASS; }
    const automation::MemberTable* Members() const override;

    // ---- persistence ----
    void InitProperties() override {
        host_ = "255.255.255.255";
        port_ = 0;
        if (!started_) started_ = Winsock::StartWinsock();
    }
    void ReadProperties(const automation::PropertyBag& bag) override {
        automation::ResumeNext([&] { SetRemoteHost(bag.ReadProperty("RemoteHost", "255.255.255.255").ToString()); });
        automation::ResumeNext([&] { SetRemotePort(bag.ReadProperty("RemotePort", int16_t{0}).ToInteger()); });
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        automation::ResumeNext([&] { bag.WriteProperty("RemoteHost", host_, "255.255.255.255"); });
        automation::ResumeNext([&] { bag.WriteProperty("RemotePort", port_, int16_t{0}); });
    }

    // ---- members ----
    void Clear() override {
        drain();
        lastCommand_.clear();
        lastResponse_.clear();
    }
    std::string Command() override { return lastCommand_; }
    void SetCommand(const std::string& value) override {
        // A peer that closed the line since the last exchange (readable, but
        // nothing to read) is connected to again: the command goes out on a
        // live connection instead of failing on the dead one.
        if (socket_ != net::INVALID_SOCKET && net::waitReadable(socket_, 0) > 0) {
            int32_t waiting = 0;
            if (net::ioctlBytesWaiting(socket_, waiting) == 0 && waiting == 0) Disconnect();
        }
        if (Initialize() != 0) return;
        // The reply that came too late for the last Response must not pass
        // for the reply to this command.
        if (stale_) drain();
        if (!value.empty() && net::send(socket_, value) == net::SOCKET_ERROR) raiseSocketError();
        lastCommand_ = value;
    }
    void Connect() override { Connect(std::nullopt, std::nullopt); }
    void Connect(std::optional<automation::Variant> RemoteHost,
                 std::optional<automation::Variant> RemotePort) override {
        // Host and port arrive as any value; one that does not convert fails
        // as the client's own error would, with this class as source.
        common::AsAutomation(ClassName(), [&] {
            if (RemoteHost) SetRemoteHost(RemoteHost->ToString());
            if (RemotePort) {
                const int32_t n = rt::CLng(RemotePort->ToDouble());
                SetRemotePort(static_cast<int16_t>(static_cast<uint16_t>(n & 0xFFFF)));
            }
        });
        Initialize();
    }
    void Disconnect() override {
        if (socket_ != net::INVALID_SOCKET) {
            net::closesocket(socket_);
            socket_ = net::INVALID_SOCKET;
        }
    }
    std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) override {
        return FormatAsciiHex(lastResponse_, CharsPerRow);
    }
    int32_t Initialize() override {
        if (!started_) {
            int32_t code = net::WSANO_RECOVERY;
            automation::Raise(CONN_E_WINSOCK_NOT_STARTED, ClassName(), Winsock::GetWinsockErrorText(code));
        }
        if (socket_ != net::INVALID_SOCKET) return 0;
        net::Socket s = net::tcpSocket();
        if (s == net::INVALID_SOCKET) raiseSocketError();
        const int32_t connectMs = TcpConnectTimeOut();
        if (net::connect(s, addr_, static_cast<uint16_t>(port_), connectMs > 0 ? connectMs : -1) ==
            net::SOCKET_ERROR) {
            const int code = net::lastError();
            // A socket that never connected is not kept: Initialized must not
            // report a connection that failed.
            net::closesocket(s);
            raiseSocketError(code);
        }
        socket_ = s;
        return 0;
    }
    bool Initialized() override { return socket_ != net::INVALID_SOCKET && started_; }
    std::string Key() override { return RemoteHostIP() + ":" + std::to_string(static_cast<uint16_t>(port_)); }
    std::string LastResponse() override { return lastResponse_; }
    std::string LocalHostName() override {
        std::string name;
        if (net::localHostName(name) == net::SOCKET_ERROR) raiseSocketError();
        return name;
    }
    std::string RemoteHost() override { return host_; }
    void SetRemoteHost(const std::string& value) override {
        if (value == host_) return;
        if (socket_ != net::INVALID_SOCKET) alreadyOpen();
        addr_ = net::resolveHost(value);
        host_ = value;
        PropertyChanged("RemoteHost");
    }
    std::string RemoteHostIP() override {
        std::string t = net::inetNtoa(addr_);
        return t.empty() ? "255.255.255.255" : t;
    }
    int16_t RemotePort() override { return port_; }
    void SetRemotePort(int16_t value) override {
        if (value == port_) return;
        if (socket_ != net::INVALID_SOCKET) alreadyOpen();
        port_ = value;
        PropertyChanged("RemotePort");
    }
    std::string Response() override {
        for (int reconnects = 0;; ++reconnects) {
            if (Initialize() != 0) return {};
            // One buffer for the object's life: an event-driven client reads
            // often, and a fresh zeroed buffer per read shows in its CPU time.
            if (!buf_) buf_ = std::make_unique<char[]>(kReceiveSize);
            char* buf = buf_.get();
            const int n = net::recv(socket_, buf, kReceiveSize, timeOut_ > 0 ? timeOut_ : -1);
            if (n == net::SOCKET_ERROR) {
                const int code = net::lastError();
                if (code == net::WSAETIMEDOUT && timeOut_ > 0) {
                    stale_ = true;
                    automation::Raise(CONNERR_TIMEDOUT, ClassName(), "TCP/IP object timed out on reading response.");
                }
                raiseSocketError(code);
            }
            if (n > 0) {
                lastResponse_.assign(buf, static_cast<size_t>(n));
                return lastResponse_;
            }
            // The peer closed the connection: connect again and read what the
            // new connection delivers, but not without end.
            Disconnect();
            if (reconnects >= kMaxReconnects) raiseSocketError(net::WSAECONNRESET);
        }
    }
    int32_t SocketHandle() override { return socket_; }
    int32_t ResponseTimeOut() override { return timeOut_; }
    void SetResponseTimeOut(int32_t milliseconds) override { timeOut_ = milliseconds < 0 ? 0 : milliseconds; }

private:
    [[noreturn]] void raiseSocketError(int code = 0) {
        int32_t c = code != 0 ? code : net::lastError();
        std::string text = Winsock::GetWinsockErrorText(c);
        automation::Raise(CONN_E_SOCKET_BASE | static_cast<uint32_t>(c), ClassName(), text);
    }
    // Throws away what waits on the socket, without waiting for more.
    void drain() {
        stale_ = false;
        if (socket_ == net::INVALID_SOCKET) return;
        char buf[8192];
        while (net::recv(socket_, buf, sizeof buf, 0) > 0) {
        }
    }
    [[noreturn]] void alreadyOpen() {
        automation::Raise(CONN_E_ALREADY_OPEN, ClassName(), "Connection already opened.");
    }

    bool started_;
    std::string host_;
    uint32_t addr_ = net::AddrNone;
    int16_t port_ = 0;
    net::Socket socket_ = net::INVALID_SOCKET;
    std::string lastCommand_;
    std::string lastResponse_;
    int32_t timeOut_;
    bool stale_ = false;  // a Response timed out: its reply may still come
    std::unique_ptr<char[]> buf_;
};

const automation::MemberTable* TcpIpImpl::Members() const {
    using automation::Variant;
    static const automation::MemberTable table = common::Guarded(
        automation::MemberTableOf<TcpIpImpl>()
            .Inherit(ConnectionMembers())
            .Method("Connect",
                    [](TcpIpImpl& t, std::vector<Variant>& a) {
                        std::optional<Variant> h, p;
                        if (a.size() > 0 && !a[0].IsEmpty()) h = a[0];
                        if (a.size() > 1 && !a[1].IsEmpty()) p = a[1];
                        t.Connect(h, p);
                        return Variant();
                    })
            .Get("LocalHostName", [](TcpIpImpl& t) { return Variant(t.LocalHostName()); })
            .Get("RemoteHost", [](TcpIpImpl& t) { return Variant(t.RemoteHost()); })
            .Let("RemoteHost", [](TcpIpImpl& t, const Variant& v) { t.SetRemoteHost(v.ToString()); })
            .Get("RemoteHostIP", [](TcpIpImpl& t) { return Variant(t.RemoteHostIP()); })
            .Get("RemotePort", [](TcpIpImpl& t) { return Variant(t.RemotePort()); })
            .Let("RemotePort", [](TcpIpImpl& t, const Variant& v) { t.SetRemotePort(v.ToInteger()); })
            .Get("SocketHandle", [](TcpIpImpl& t) { return Variant(t.SocketHandle()); })
            .Get("ResponseTimeOut", [](TcpIpImpl& t) { return Variant(t.ResponseTimeOut()); })
            .Let("ResponseTimeOut", [](TcpIpImpl& t, const Variant& v) { t.SetResponseTimeOut(v.ToLong()); })
            .Default("Key")
            .Table());
    return &table;
}

}  // namespace

}  // namespace communications

AUTOMATION_REGISTER_CLASS("Communications.TcpIp", communications::TcpIpImpl)
