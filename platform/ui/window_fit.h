#pragma once
// Windows whose whole frame stays on the screen. A window manager frames and
// places a window only after the window has been shown, so a placement made
// at the show works from a frame that is not there yet and a position the
// window manager then changes; what is known for sure is known at the
// window's first exposure after the show.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QHash>
#include <QSet>

#include <functional>

class QTimer;
class QWidget;
class QWindow;

namespace ui {

// Where a frame goes so that it lies whole within area: moved the least
// distance. A frame wider or taller than the area keeps its left or upper
// edge (the title bar, the close box) inside it; the size never changes.
QRect FitInside(const QRect& frame, const QRect& area);

// The window's frame margins once the window system has framed it (it is
// exposed); otherwise nothing is known and the function says so.
bool KnownFrameMargins(const QWidget& window, QMargins& margins);

// The window's frame where the window system has it, which is where the
// toolkit has it but for a window that a window manager placed from an early
// position hint.
QRect PlacedFrame(const QWidget& window);

// Calls placed once the window system has framed and placed window: at its
// first exposure after each show. With moved, calls that whenever the window
// moves or changes size afterwards (calls that come together are made once,
// from the event loop). The watch ends with the window or the returned object.
QObject* WhenPlaced(QWidget& window, std::function<void()> placed, std::function<void()> moved = {});

// While it lives, every top-level window the application shows (dialogs and
// message boxes included) opens with its frame whole on the free area of its
// screen: once the window system has placed it, a frame that runs past an
// edge is moved in. A window manager may move or resize a window again just
// after it appeared (its own late placement); such a move is judged again,
// as long as the window's placement is settling: until the window has rested
// for kRestMs since it was placed or last moved, a few times per showing at
// most (so that a window manager that insists is not fought). A move the
// operator makes is never undone: the settling ends for good once a key or
// a mouse button is pressed in the window, a grab takes the keyboard from
// it (a window manager's move or resize at the operator's hand), or it moves
// or changes size while a mouse button is held anywhere (the window
// manager's frame takes a drag of the title bar, so the press itself is
// never seen here).
// The window passed as except keeps whatever placement it is given (a main
// window restoring its stored place).
class WindowsOnScreen : public QObject, public QAbstractNativeEventFilter {
public:
    explicit WindowsOnScreen(const QWidget* except = nullptr);
    ~WindowsOnScreen() override;
    WindowsOnScreen(const WindowsOnScreen&) = delete;
    WindowsOnScreen& operator=(const WindowsOnScreen&) = delete;

    // How many times a window is judged again per showing.
    static constexpr int kJudgedAgain = 8;
    // How long a window's place must stay unchanged for its placement to
    // have settled: long beside a window manager's late placement, short
    // beside the time an operator takes to find a window and move it.
    static constexpr int kRestMs = 2000;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // Moves the window in from the event loop, once for events that come
    // together; again (not its placement) only while it is still settling.
    void Judge(QWindow* handle, bool again);
    // The window's widget where its place is judged at all (a tool window or
    // a dialog, not the one excepted); otherwise none.
    QWidget* Judged(const QWindow* handle) const;
    void StartSettling(const QWindow* handle);
    void EndSettling(const QWindow* handle);

    QPointer<const QWidget> except_;
    // Shown and not yet exposed since.
    QSet<const QWindow*> pending_;
    // Placed and still settling: how many more times each is judged again
    // when it moves, and the rest that ends its settling.
    struct Settling {
        int left = 0;
        QTimer* rest = nullptr;
        QPointer<const QWindow> window;
    };
    QHash<const QWindow*, Settling> settling_;
    QSet<const QWindow*> judging_;
};

// Moves window so that its frame lies whole on the free area of its screen.
void MoveOnScreen(QWidget& window);

}  // namespace ui
