// Reads one stream over loopback two ways on the main thread and compares the
// CPU time that thread spends per byte:
//  - plain: a QSocketNotifier on the socket, one receive of up to 8192 bytes
//    per activation;
//  - netrova: a Netrova.TcpIp whose DataReceived handler reads with Response
//    (one receive of up to 8192 bytes per event).
// A writer thread sends the stream in writes of a given size. Rounds
// alternate between the two; the medians are printed side by side.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "netrova/TcpIp.h"
#include "platform/automation/registry.h"
#include "platform/net/net.h"

namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// A listener on loopback whose first accepted connection gets total bytes in
// writes of chunk bytes, then is closed.
class Writer {
public:
    Writer(size_t total, size_t chunk) : total_(total), chunk_(chunk) {
        listener_ = net::tcpSocket();
        net::bind(listener_, net::loopback(), 0);
        net::listen(listener_, 1);
        port_ = net::localPort(listener_);
        thread_ = std::thread([this] { run(); });
    }
    ~Writer() {
        thread_.join();
        net::closesocket(listener_);
    }
    uint16_t port() const { return port_; }

private:
    void run() {
        net::Socket s = net::accept(listener_);
        std::string block(chunk_, 'x');
        for (size_t sent = 0; sent < total_; sent += chunk_)
            if (net::send(s, block.data(), std::min(chunk_, total_ - sent)) == net::SOCKET_ERROR) break;
        net::closesocket(s);
    }
    size_t total_, chunk_;
    net::Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
};

struct Result {
    double cpu = 0;  // seconds of the reading thread
    size_t bytes = 0;
    size_t events = 0;
};

Result plainRound(size_t total, size_t chunk) {
    Writer w(total, chunk);
    net::Socket s = net::tcpSocket();
    net::connect(s, net::loopback(), w.port());
    net::setBlocking(s, false);
    Result r;
    bool done = false;
    std::vector<char> buf(8192);
    QSocketNotifier n(s, QSocketNotifier::Read);
    QObject::connect(&n, &QSocketNotifier::activated, [&] {
        ++r.events;
        const int got = net::recv(s, buf.data(), buf.size());
        if (got > 0) r.bytes += static_cast<size_t>(got);
        if (got == 0 || r.bytes >= total) done = true;
    });
    const double start = threadCpuSeconds();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    r.cpu = threadCpuSeconds() - start;
    n.setEnabled(false);
    net::closesocket(s);
    return r;
}

Result netrovaRound(size_t total, size_t chunk) {
    Writer w(total, chunk);
    auto tcp = automation::CreateObjectAs<netrova::TcpIp>("Netrova.TcpIp");
    tcp->SetRemoteHost("127.0.0.1");
    tcp->SetRemotePort(static_cast<int16_t>(w.port()));
    Result r;
    bool done = false;
    auto data = tcp->DataReceived.Connect([&] {
        ++r.events;
        r.bytes += tcp->Response().size();
        if (r.bytes >= total) done = true;
    });
    auto closed = tcp->Closed.Connect([&] { done = true; });
    const double start = threadCpuSeconds();
    tcp->Initialize();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    r.cpu = threadCpuSeconds() - start;
    tcp->Disconnect();
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const size_t chunk = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    const size_t total = mb << 20;

    std::vector<double> plain, netrova, plainEv, netrovaEv;
    for (int i = 0; i < rounds; ++i) {
        const Result a = plainRound(total, chunk);
        const Result b = netrovaRound(total, chunk);
        plain.push_back(a.cpu * 1e9 / static_cast<double>(a.bytes));
        netrova.push_back(b.cpu * 1e9 / static_cast<double>(b.bytes));
        plainEv.push_back(static_cast<double>(a.bytes) / static_cast<double>(std::max<size_t>(a.events, 1)));
        netrovaEv.push_back(static_cast<double>(b.bytes) / static_cast<double>(std::max<size_t>(b.events, 1)));
    }
    std::printf("stream %zu MB in writes of %zu bytes, %d rounds (medians)\n", mb, chunk, rounds);
    std::printf("%-22s %14s %14s\n", "", "plain Qt", "Netrova");
    std::printf("%-22s %14.3f %14.3f\n", "CPU ns per byte", median(plain), median(netrova));
    std::printf("%-22s %14.0f %14.0f\n", "bytes per event", median(plainEv), median(netrovaEv));
    std::printf("ratio Netrova / plain: %.2f\n", median(netrova) / median(plain));
    return 0;
}
