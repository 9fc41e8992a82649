#include "platform/ui/hidden_windows.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QObject>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace ui {

namespace {

constexpr const char* kGuardName = "trelwin-hidden-windows-guard";

#if QT_CONFIG(xcb)

// A top-level window of the program under that X id that the program holds
// hidden; nullptr for any other window.
QWindow* HiddenWindow(xcb_window_t id) {
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->handle() && static_cast<xcb_window_t>(w->winId()) == id) return w->isVisible() ? nullptr : w;
    return nullptr;
}

// Takes the window off the screen as the toolkit's own hiding does: unmapped,
// and withdrawn from the window manager's care by the synthetic unmap the
// window manager conventions ask for.
void Withdraw(xcb_connection_t* c, xcb_window_t id) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!g) return;  // gone meanwhile
    const xcb_window_t root = g->root;
    std::free(g);
    xcb_unmap_window(c, id);
    // A send_event buffer is always 32 bytes.
    union {
        xcb_unmap_notify_event_t event;
        char bytes[32];
    } u{};
    u.event.response_type = XCB_UNMAP_NOTIFY;
    u.event.event = root;
    u.event.window = id;
    u.event.from_configure = 0;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, u.bytes);
    xcb_flush(c);
}

class Guard : public QObject, public QAbstractNativeEventFilter {
public:
    Guard(QGuiApplication& app, xcb_connection_t* c) : QObject(&app), c_(c) {
        setObjectName(kGuardName);
        app.installNativeEventFilter(this);
    }
    ~Guard() override {
        if (auto* app = qobject_cast<QGuiApplication*>(parent())) app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(ev);
        // The report to the window itself; the toolkit still sees it.
        if (e->event == e->window && HiddenWindow(e->window)) Withdraw(c_, e->window);
        return false;
    }

private:
    xcb_connection_t* c_;
};

void Install(QGuiApplication& app) {
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection()) new Guard(app, x11->connection());
}

#else

void Install(QGuiApplication&) {}

#endif

}  // namespace

void KeepHiddenWindowsOffScreen() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || app->findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly)) return;
    Install(*app);
}

}  // namespace ui
