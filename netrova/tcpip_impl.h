#pragma once
// The class behind "Netrova.TcpIp" (see TcpIp.h). Internal to the library;
// tests reach the notification form through it.
#include <memory>
#include <optional>

#include "netrova/TcpIp.h"
#include "netrova/relay.h"

namespace netrova {

class TcpIpImpl : public TcpIp {
public:
    TcpIpImpl();
    ~TcpIpImpl() override;

    std::string ClassName() const override { return TCPIP_CLASS; }
    const automation::MemberTable* Members() const override;

    // Connection and TcpIp
    void Clear() override;
    std::string Command() override;
    void SetCommand(const std::string& value) override;
    void Connect() override;
    void Connect(std::optional<automation::Variant> RemoteHost,
                 std::optional<automation::Variant> RemotePort = std::nullopt) override;
    void Disconnect() override;
    std::string GetAsciiHexResponse(int32_t CharsPerRow = 10) override;
    int32_t Initialize() override;
    bool Initialized() override;
    std::string Key() override;
    std::string LastResponse() override;
    std::string LocalHostName() override;
    std::string RemoteHost() override;
    void SetRemoteHost(const std::string& value) override;
    std::string RemoteHostIP() override;
    int16_t RemotePort() override;
    void SetRemotePort(int16_t value) override;
    std::string Response() override;
    int32_t SocketHandle() override;
    int32_t ResponseTimeOut() override;
    void SetResponseTimeOut(int32_t milliseconds) override;

    void Poll() override;

    // Persistence
    void InitProperties() override;
    void ReadProperties(const automation::PropertyBag& bag) override;
    void WriteProperties(automation::PropertyBag& bag) override;

    // For tests: the notification form and the inner connection.
    frmTcpClient* Form() const { return form_.get(); }
    std::shared_ptr<communications::TcpIp> Inner() const { return inner_; }

private:
    static std::shared_ptr<communications::TcpIp> NewInner();
    void Subscribe();
    void CancelNotifications();
    // We read from the socket: its read notification may come again.
    void ReenableRead();
    void SetInner(std::shared_ptr<communications::TcpIp> inner);

    void tiaTcpIpAsync_Closed();
    void tiaTcpIpAsync_DataReceived();
    void tiaTcpIpAsync_NetworkError(int32_t Number, const std::string& Description);

    std::unique_ptr<frmTcpClient> form_;
    std::shared_ptr<TcpIpAsync> tiaTcpIpAsync_;
    std::shared_ptr<communications::TcpIp> inner_;
    net::Socket armed_ = net::INVALID_SOCKET;  // the socket whose notifications are asked for
    automation::Event<>::Subscription onClosed_, onData_;
    automation::Event<int32_t, const std::string&>::Subscription onError_;
};

}  // namespace netrova
