#include "trelwin/console/caret_rest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace trelwin;

namespace {

// Counts the paints of a text box's viewport (each caret blink is one).
class CaretPaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(o, e);
    }
};

int PaintsOver(QPlainTextEdit& box, int ms) {
    CaretPaintCounter counter;
    box.viewport()->installEventFilter(&counter);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    box.viewport()->removeEventFilter(&counter);
    return counter.paints;
}

// A focused box whose caret blinks; a key into it wakes a caret at rest.
TEST(CaretRest, ACaretLeftAloneStopsBlinkingAndAKeyStartsItAgain) {
    const int desktop = QApplication::cursorFlashTime();
    ASSERT_GE(desktop, 2);
    QPlainTextEdit box;
    box.show();
    box.activateWindow();
    box.setFocus();
    // The caret blinks once the window has come and taken the keyboard,
    // however late a busy machine lets it come; the bound only ends a hung
    // test.
    QElapsedTimer arrival;
    arrival.start();
    while (!(box.isActiveWindow() && box.hasFocus()) && arrival.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(box.isActiveWindow() && box.hasFocus()) << "the box never came with the keyboard";
    {
        constexpr int kRestMs = 1500;
        QElapsedTimer sinceRest;
        sinceRest.start();
        const CaretRest rest(kRestMs);
        PaintsOver(box, 100);  // the box's first paint
        // Blinking, a paint every half flash time, and not resting yet:
        // told where a busy machine has not held the test up past the rest.
        const int blinks = PaintsOver(box, desktop);
        const bool restingEarly = rest.resting();
        if (sinceRest.elapsed() < kRestMs) {
            EXPECT_GE(blinks, 1);
            EXPECT_FALSE(restingEarly);
        }
        QElapsedTimer t;
        t.start();
        // The bound only ends a hung test.
        while (!rest.resting() && t.elapsed() < 30000) PaintsOver(box, 50);
        ASSERT_TRUE(rest.resting());
        EXPECT_EQ(QApplication::cursorFlashTime(), 0);
        PaintsOver(box, 50);  // the caret shown for good
        EXPECT_EQ(PaintsOver(box, desktop + 200), 0);

        QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QElapsedTimer sinceKey;
        sinceKey.start();
        QCoreApplication::sendEvent(&box, &key);
        EXPECT_FALSE(rest.resting());
        EXPECT_EQ(QApplication::cursorFlashTime(), desktop);
        PaintsOver(box, 50);
        // Blinking again, until the next rest: told where a busy machine
        // has not held the test up past it.
        const int blinksAgain = PaintsOver(box, desktop);
        if (sinceKey.elapsed() < kRestMs) {
            EXPECT_GE(blinksAgain, 1);
        }
    }
    // Gone, it leaves the desktop's blink as it found it.
    EXPECT_EQ(QApplication::cursorFlashTime(), desktop);
}

}  // namespace
