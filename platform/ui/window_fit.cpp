#include "platform/ui/window_fit.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ui {

namespace {

bool Exposed(const QWidget& w) { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); }

// Along one axis: the start of a span of length within [lo, hi).
int FitSpan(int start, int length, int lo, int hi) {
    if (start + length > hi) start = hi - length;
    return std::max(start, lo);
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
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

WindowsOnScreen::~WindowsOnScreen() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool WindowsOnScreen::eventFilter(QObject* watched, QEvent* e) {
    if (!watched->isWindowType()) return false;
    const QEvent::Type t = e->type();
    auto* handle = static_cast<QWindow*>(watched);
    switch (t) {
        case QEvent::Show:
            pending_.insert(handle);
            untouched_.remove(handle);
            break;
        case QEvent::Hide:
            pending_.remove(handle);
            untouched_.remove(handle);
            break;
        case QEvent::Expose:
            // Placed by the window system just now: moved in after this
            // event, from the frame and position the window then has.
            if (handle->isExposed() && pending_.remove(handle)) {
                untouched_.insert(handle, kJudgedAgain);
                Judge(handle);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Moved by the window manager after it was placed, before the
            // operator took it in hand.
            if (auto it = untouched_.find(handle); it != untouched_.end() && !pending_.contains(handle)) {
                if (it.value() <= 0) {
                    untouched_.erase(it);
                } else {
                    --it.value();
                    Judge(handle);
                }
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
            untouched_.remove(handle);
            break;
        default:
            break;
    }
    return false;
}

void WindowsOnScreen::Judge(QWindow* handle) {
    if (judging_.contains(handle)) return;
    QWidget* w = WidgetOf(handle);
    const Qt::WindowType type = w ? w->windowType() : Qt::Widget;
    if (!w || w == except_ || (type != Qt::Window && type != Qt::Dialog)) return;
    judging_.insert(handle);
    QTimer::singleShot(0, this, [this, key = static_cast<const QWindow*>(handle), widget = QPointer<QWidget>(w)] {
        judging_.remove(key);
        if (widget && widget->isVisible()) MoveOnScreen(*widget);
    });
}

}  // namespace ui
