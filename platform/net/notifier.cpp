#include "platform/net/notifier.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace net {

SocketNotifier::SocketNotifier(QObject* parent) : QObject(parent) {}

SocketNotifier::~SocketNotifier() = default;

void SocketNotifier::rearmRead() {
    if (!readPosted_) return;
    readPosted_ = false;
    updateNotifiers();
}

int SocketNotifier::select(Socket s, int eventMask) {
    readN_.reset();
    writeN_.reset();
    queue_.clear();
    sock_ = INVALID_SOCKET;
    mask_ = 0;
    connecting_ = readPosted_ = closeSeen_ = writeArmed_ = false;
    if (s == INVALID_SOCKET || eventMask == 0) return 0;

    if (setBlocking(s, false) == SOCKET_ERROR) return SOCKET_ERROR;
    sock_ = s;
    mask_ = eventMask;

    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    bool connected = ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &plen) == 0;
    int type = 0;
    socklen_t tlen = sizeof type;
    ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &tlen);
    // A stream socket that is not connected yet is (about to be) connecting.
    connecting_ = !connected && type == SOCK_STREAM && (eventMask & (FD_CONNECT | FD_WRITE));
    writeArmed_ = (eventMask & FD_WRITE) != 0;

    readN_ = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Read);
    connect(readN_.get(), &QSocketNotifier::activated, this, [this] { onReadable(); });
    writeN_ = std::make_unique<QSocketNotifier>(s, QSocketNotifier::Write);
    connect(writeN_.get(), &QSocketNotifier::activated, this, [this] { onWritable(); });
    updateNotifiers();
    return 0;
}

void SocketNotifier::updateNotifiers() {
    const bool valid = sock_ != INVALID_SOCKET;
    if (readN_)
        readN_->setEnabled(valid && !closeSeen_ && !readPosted_ && (mask_ & (FD_READ | FD_CLOSE)) != 0);
    if (writeN_) writeN_->setEnabled(valid && !closeSeen_ && (connecting_ || writeArmed_));
}

void SocketNotifier::onReadable() {
    if (sock_ == INVALID_SOCKET) return;
    // Bytes waiting tell data from a close at the cost of one small call;
    // only when none wait does a peek tell a close from a spurious wake-up.
    int waiting = 0;
    ssize_t n = ::ioctl(sock_, FIONREAD, &waiting) == 0 && waiting > 0 ? 1 : -1;
    if (n < 0) {
        char c;
        do {
            n = ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
    }
    if (n > 0) {
        if (mask_ & FD_READ) {
            // The notifier is switched off only when the owner has not read
            // by the time the report was handled: an owner that reads at once
            // costs no switching (each switch wakes the event loop).
            readPosted_ = true;
            QPointer<SocketNotifier> self(this);
            post(FD_READ, 0);
            if (self) updateNotifiers();  // the owner may have let us go
        } else {
            // Data nobody asked to hear about: stop looking until re-armed,
            // or the notifier would fire without end.
            if (readN_) readN_->setEnabled(false);
        }
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // spurious wake-up
    // End of stream (0) or a broken connection (error): reported once.
    const int err = n == 0 ? 0 : errnoToWsa(errno);
    closeSeen_ = true;
    updateNotifiers();
    if (mask_ & FD_CLOSE) post(FD_CLOSE, err);
}

void SocketNotifier::onWritable() {
    if (sock_ == INVALID_SOCKET) return;
    if (connecting_) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(sock_, SOL_SOCKET, SO_ERROR, &err, &len);
        connecting_ = false;
        if (err != 0) writeArmed_ = false;
        updateNotifiers();
        if (mask_ & FD_CONNECT) post(FD_CONNECT, err ? errnoToWsa(err) : 0);
        return;  // FD_WRITE, when due, follows on the next writable report
    }
    if (writeArmed_) {
        writeArmed_ = false;
        updateNotifiers();
        post(FD_WRITE, 0);
    }
}

void SocketNotifier::reportReady() {
    if (sock_ == INVALID_SOCKET) return;
    const bool read = readN_ && readN_->isEnabled();
    const bool write = writeN_ && writeN_->isEnabled();
    if (!read && !write) return;
    pollfd p{static_cast<int>(sock_), static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 0) <= 0) return;
    // A handler may let this notifier go.
    QPointer<SocketNotifier> self(this);
    if (read && (p.revents & (POLLIN | POLLHUP | POLLERR))) onReadable();
    if (self && write && writeN_ && writeN_->isEnabled() && (p.revents & (POLLOUT | POLLHUP | POLLERR))) onWritable();
}

void SocketNotifier::rearmWrite() {
    writeArmed_ = (mask_ & FD_WRITE) != 0;
    updateNotifiers();
}

void SocketNotifier::post(int event, int error) {
    if (queued_)
        queue_.emplace_back(event, error);
    else
        deliver(event, error);
}

bool SocketNotifier::poll() {
    if (queue_.empty()) return false;
    auto [event, error] = queue_.front();
    queue_.pop_front();
    deliver(event, error);
    return true;
}

void SocketNotifier::deliver(int event, int error) {
    // A copy: the handler may release this notifier.
    Handler h = handler_;
    if (h) h(event, error);
}

}  // namespace net
