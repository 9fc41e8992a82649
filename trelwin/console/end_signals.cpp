/*
 * Turns SIGTERM and SIGINT into an end run by the event loop. The handler writes a byte into a
 * socket pair, the notifier on the other end wakes, and Arrived requests the end, ends dialogs and
 * closes the window. Installing again replaces the window but keeps the pair and notifier.
 */
#include "trelwin/console/end_signals.h"

#include "platform/ui/ui.h"
#include "trelwin/link/wait.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace trelwin {

namespace {

// The handler may only write a byte; the event loop reads it.
int g_pair[2] = {-1, -1};
std::unique_ptr<QSocketNotifier> g_notifier;
QPointer<QWidget> g_window;

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pair[1], &byte, 1);
}

void Arrived() {
    char buf[16];
    // Empties the socket, so signals arriving close together cause one end; being non-blocking,
    // the read fails once nothing is left.
    while (::read(g_pair[0], buf, sizeof buf) > 0) {
    }
    RequestEnd();
    // A box open now (and any asked for during the end) takes its Cancel.
    ui::EndDialogs();
    if (g_window) g_window->close();
}

}  // namespace

bool InstallEndSignals(QWidget* window) {
    g_window = window;
    if (g_pair[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair) != 0) return false;
    }
    if (!g_notifier) {
        g_notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(g_pair[0]), QSocketNotifier::Read);
        QObject::connect(g_notifier.get(), &QSocketNotifier::activated, [] { Arrived(); });
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

void RemoveEndSignals() {
    struct sigaction sa {};
    // Default handling returns before the descriptors close, so a later signal cannot write to a
    // closed one.
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    g_notifier.reset();
    g_window = nullptr;
    for (int& fd : g_pair) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace trelwin
