#pragma once
// A loopback listener whose accept queue is full, so that a further connect
// to it gets no answer at all: the peer a connect time-out is tested against.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/net/net.h"

namespace testing_support {

class StalledListener {
public:
    StalledListener() {
        listener_ = net::tcpSocket();
        net::bind(listener_, net::loopback(), 0);
        net::listen(listener_, 0);
        port_ = net::localPort(listener_);
        // Connect until one does not complete: the queue is then full and the
        // system drops further connection requests without a reply.
        for (int i = 0; i < 16; ++i) {
            net::Socket s = net::tcpSocket();
            fillers_.push_back(s);
            if (net::connect(s, net::loopback(), port_, 50) == net::SOCKET_ERROR) return;
        }
        ADD_FAILURE() << "the listener kept accepting";
    }
    ~StalledListener() {
        for (auto s : fillers_) net::closesocket(s);
        net::closesocket(listener_);
    }
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    uint16_t port() const { return port_; }

private:
    net::Socket listener_ = net::INVALID_SOCKET;
    uint16_t port_ = 0;
    std::vector<net::Socket> fillers_;
};

}  // namespace testing_support
