#include "platform/ui/window_fit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace ui {

namespace {

bool Exposed(const QWidget& w) { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); }

// Along one axis: the start of a span of length within [lo, hi).
int FitSpan(int start, int length, int lo, int hi) {
    if (start + length > hi) start = hi - length;
    return std::max(start, lo);
}

// Whether a mouse button is held anywhere on the screen now. A press on a
// window manager's frame (its title bar, its edges) goes to the window
// manager alone; the X server still knows the button is down.
bool MouseButtonHeld() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return QGuiApplication::mouseButtons() != Qt::NoButton;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
    if (!reply) return false;
    constexpr uint16_t kButtons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3 |
                                  XCB_KEY_BUT_MASK_BUTTON_4 | XCB_KEY_BUT_MASK_BUTTON_5;
    const bool held = (reply->mask & kButtons) != 0;
    std::free(reply);
    return held;
}

QWidget* WidgetOf(const QWindow* window) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) return w;
    return nullptr;
}

class PlacedWatch : public QObject {
public:
    PlacedWatch(QWidget& window, std::function<void()> placed, std::function<void()> moved)
        : QObject(&window), window_(&window), placed_(std::move(placed)), moved_(std::move(moved)) {
        window.installEventFilter(this);
        pending_ = !Exposed(window);
        WatchHandle();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (!window_) return false;
        const QEvent::Type t = e->type();
        if (watched == window_.data()) {
            if (t == QEvent::Show) {
                pending_ = true;
                WatchHandle();
            } else if (moved_ && !pending_ && (t == QEvent::Move || t == QEvent::Resize) && Exposed(*window_)) {
                Schedule(false);
            }
        } else if (watched == handle_.data() && t == QEvent::Expose && pending_ && handle_->isExposed()) {
            pending_ = false;
            Schedule(true);
        }
        return false;
    }

private:
    // The window handle comes with the first show and may be made anew.
    void WatchHandle() {
        QWindow* h = window_->windowHandle();
        if (h == handle_) return;
        if (handle_) handle_->removeEventFilter(this);
        handle_ = h;
        if (handle_) handle_->installEventFilter(this);
    }

    // The frame and position settle as the event is handled; the call is
    // made after it, once for events that come together (a placement after
    // a show takes in the moves that came with it).
    void Schedule(bool placement) {
        placement_ = placement_ || placement;
        if (scheduled_) return;
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            scheduled_ = false;
            const bool placement = placement_;
            placement_ = false;
            if (!window_ || !Exposed(*window_)) return;
            if (placement)
                placed_();
            else
                moved_();
        });
    }

    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    std::function<void()> placed_, moved_;
    bool pending_ = true;
    bool scheduled_ = false;
    bool placement_ = false;
};

}  // namespace

QRect FitInside(const QRect& frame, const QRect& area) {
    return QRect(QPoint(FitSpan(frame.left(), frame.width(), area.left(), area.left() + area.width()),
                        FitSpan(frame.top(), frame.height(), area.top(), area.top() + area.height())),
                 frame.size());
}

bool KnownFrameMargins(const QWidget& window, QMargins& margins) {
    if (!Exposed(window)) return false;
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    margins = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                       outer.bottom() - inner.bottom());
    return true;
}

QObject* WhenPlaced(QWidget& window, std::function<void()> placed, std::function<void()> moved) {
    return new PlacedWatch(window, std::move(placed), std::move(moved));
}

QRect PlacedFrame(const QWidget& window) {
    QRect frame = window.frameGeometry();
    // Asked of the window system itself: a window manager that honours an
    // early position hint leaves the toolkit's own record of the place behind.
    if (Exposed(window)) frame.translate(window.windowHandle()->mapToGlobal(QPoint(0, 0)) - window.geometry().topLeft());
    return frame;
}

void MoveOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QRect frame = PlacedFrame(window);
    const QRect fit = FitInside(frame, screen->availableGeometry());
    if (fit.topLeft() != frame.topLeft()) window.move(fit.topLeft());
}

WindowsOnScreen::WindowsOnScreen(const QWidget* except) : except_(except) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        app->installNativeEventFilter(this);
    }
}

WindowsOnScreen::~WindowsOnScreen() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(this);
        app->removeEventFilter(this);
    }
}

bool WindowsOnScreen::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (settling_.isEmpty() || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_FOCUS_OUT) return false;
    const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(event);
    // The keyboard taken from the window by a grab: a window manager that
    // moves or resizes a window at the operator's hand (a drag of its title
    // bar, a move from its menu or keyboard) holds the keyboard meanwhile,
    // and some tell the window where it went only once the move is over.
    if (focus->mode != XCB_NOTIFY_MODE_GRAB && focus->mode != XCB_NOTIFY_MODE_WHILE_GRABBED) return false;
    for (auto it = settling_.begin(); it != settling_.end(); ++it)
        if (it->window && it->window->handle() && it->window->winId() == focus->event) {
            EndSettling(it.key());
            break;
        }
    return false;
}

bool WindowsOnScreen::eventFilter(QObject* watched, QEvent* e) {
    if (!watched->isWindowType()) return false;
    const QEvent::Type t = e->type();
    auto* handle = static_cast<QWindow*>(watched);
    switch (t) {
        case QEvent::Show:
            pending_.insert(handle);
            EndSettling(handle);
            break;
        case QEvent::Hide:
            pending_.remove(handle);
            EndSettling(handle);
            break;
        case QEvent::Expose:
            // Placed by the window system just now: moved in after this
            // event, from the frame and position the window then has.
            if (handle->isExposed() && pending_.remove(handle) && Judged(handle)) {
                StartSettling(handle);
                Judge(handle, false);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Moved while its placement settles: by the window manager,
            // unless a mouse button is held (the operator's drag or resize).
            if (auto it = settling_.find(handle); it != settling_.end() && !pending_.contains(handle)) {
                if (it->left <= 0 || MouseButtonHeld()) {
                    EndSettling(handle);
                } else {
                    --it->left;
                    it->rest->start();
                    Judge(handle, true);
                }
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
            EndSettling(handle);
            break;
        default:
            break;
    }
    return false;
}

void WindowsOnScreen::StartSettling(const QWindow* handle) {
    EndSettling(handle);
    auto* rest = new QTimer(this);
    rest->setSingleShot(true);
    rest->setInterval(kRestMs);
    connect(rest, &QTimer::timeout, this, [this, handle] { EndSettling(handle); });
    settling_.insert(handle, Settling{kJudgedAgain, rest, handle});
    rest->start();
}

void WindowsOnScreen::EndSettling(const QWindow* handle) {
    const auto it = settling_.find(handle);
    if (it == settling_.end()) return;
    // Called from the timer's own signal too.
    it->rest->deleteLater();
    settling_.erase(it);
}

QWidget* WindowsOnScreen::Judged(const QWindow* handle) const {
    QWidget* w = WidgetOf(handle);
    const Qt::WindowType type = w ? w->windowType() : Qt::Widget;
    if (!w || w == except_ || (type != Qt::Window && type != Qt::Dialog)) return nullptr;
    return w;
}

void WindowsOnScreen::Judge(QWindow* handle, bool again) {
    if (judging_.contains(handle)) return;
    QWidget* w = Judged(handle);
    if (!w) return;
    judging_.insert(handle);
    QTimer::singleShot(0, this, [this, again, key = static_cast<const QWindow*>(handle), widget = QPointer<QWidget>(w)] {
        judging_.remove(key);
        if (!widget || !widget->isVisible()) return;
        // The operator may have taken the window in hand since the move.
        if (again && (!settling_.contains(key) || MouseButtonHeld())) {
            EndSettling(key);
            return;
        }
        MoveOnScreen(*widget);
    });
}

}  // namespace ui
