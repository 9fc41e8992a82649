#pragma once
// Windows whose whole frame stays on the screen. A window manager frames and
// places a window only after the window has been shown, so a placement made
// at the show works from a frame that is not there yet and a position the
// window manager then changes; what is known for sure is known at the
// window's first exposure after the show.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QHash>
#include <QSet>

#include <functional>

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
// edge is moved in. A window the window manager moves or resizes afterwards,
// before the operator has pressed a key or a mouse button in it, is judged
// again each time (a few times per showing at most, so that a window manager
// that insists is not fought). The window passed as except keeps whatever
// placement it is given (a main window restoring its stored place).
class WindowsOnScreen : public QObject {
public:
    explicit WindowsOnScreen(const QWidget* except = nullptr);
    ~WindowsOnScreen() override;
    WindowsOnScreen(const WindowsOnScreen&) = delete;
    WindowsOnScreen& operator=(const WindowsOnScreen&) = delete;

    // How many times a window is judged again per showing.
    static constexpr int kJudgedAgain = 8;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Moves w in from the event loop, once for events that come together.
    void Judge(QWindow* handle);

    QPointer<const QWidget> except_;
    // Shown and not yet exposed since.
    QSet<const QWindow*> pending_;
    // Exposed and not yet touched by the operator since the show: how many
    // more times each is judged again when it moves.
    QHash<const QWindow*, int> untouched_;
    QSet<const QWindow*> judging_;
};

// Moves window so that its frame lies whole on the free area of its screen.
void MoveOnScreen(QWidget& window);

}  // namespace ui
