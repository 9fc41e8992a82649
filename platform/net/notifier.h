#pragma once
// Asynchronous socket notification on the thread's Qt event loop: the
// stand-in for asking the socket layer to post readable / writable / closed
// events to a window. Arming a socket switches it to non-blocking mode, as
// the classic call does; a receive or send that would have to wait then fails
// with WSAEWOULDBLOCK.
//
// FD_READ is reported once and not again until the owner says it has read
// from the socket (rearmRead, the stand-in for the receive that re-enables the
// classic notification); data still waiting then is reported again, and when
// everything was taken the next report waits for new data. So an owner that
// does not read is not told again and again. FD_CLOSE is reported once,
// after the data that arrived before the close has been reported readable;
// FD_CONNECT reports the end of a non-blocking connect with its error;
// FD_WRITE is reported once after arming (or after the connect) and again
// only after rearmWrite() (call it when a send failed with WSAEWOULDBLOCK).
#include <QObject>

#include <deque>
#include <functional>
#include <memory>

#include "platform/net/net.h"

class QSocketNotifier;

namespace net {

class SocketNotifier : public QObject {
    Q_OBJECT
public:
    // event: one of FD_READ, FD_WRITE, FD_CONNECT, FD_CLOSE; error: the
    // Windows socket error number carried with it (0 = none).
    using Handler = std::function<void(int event, int error)>;

    explicit SocketNotifier(QObject* parent = nullptr);
    ~SocketNotifier() override;

    // Arms notifications for the events of mask (FD_* bits) on s, replacing
    // any earlier arming; a mask of 0 cancels (as select(s, 0, 0)). 0 or
    // SOCKET_ERROR. The socket stays non-blocking after a cancel.
    int select(Socket s, int eventMask);
    void cancel() { select(INVALID_SOCKET, 0); }
    Socket socket() const { return sock_; }

    void setHandler(Handler h) { handler_ = std::move(h); }

    // Immediate delivery (default): the handler runs as soon as the event
    // loop reports the socket. Queued delivery: notifications wait in a queue
    // until poll() hands them out one at a time (the event loop still has to
    // run for them to be queued).
    void setQueued(bool queued) { queued_ = queued; }
    // Hands out at most one queued notification; true when one was handled.
    bool poll();
    size_t pendingCount() const { return queue_.size(); }

    // Looks at the socket now and reports what it has ready, as the event
    // loop would when it next looks, without turning the loop: a caller
    // waiting for this socket runs nothing else of its thread.
    void reportReady();

    // FD_WRITE will be reported again when the socket can take data.
    void rearmWrite();
    // The owner has read from the socket: FD_READ is reported again when (or
    // as soon as) data waits.
    void rearmRead();

private:
    void onReadable();
    void onWritable();
    void post(int event, int error);
    void deliver(int event, int error);
    void updateNotifiers();

    Socket sock_ = INVALID_SOCKET;
    int mask_ = 0;
    bool connecting_ = false;    // waiting for FD_CONNECT
    bool readPosted_ = false;    // an FD_READ is out and not yet handled
    bool closeSeen_ = false;     // FD_CLOSE went out; nothing more to report
    bool writeArmed_ = false;    // an FD_WRITE is due when writable
    bool queued_ = false;
    std::unique_ptr<QSocketNotifier> readN_;
    std::unique_ptr<QSocketNotifier> writeN_;
    std::deque<std::pair<int, int>> queue_;
    Handler handler_;
};

}  // namespace net
