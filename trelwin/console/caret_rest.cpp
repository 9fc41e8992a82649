/*
 * Filters the whole application's events and switches the application-wide cursor flash time
 * between 0 and the value read at construction; a single-shot timer, restarted by each key, click
 * or focus event, decides when.
 */
#include "trelwin/console/caret_rest.h"

#include <QApplication>
#include <QEvent>

namespace trelwin {

CaretRest::CaretRest(int restMs, QObject* parent) : QObject(parent), flashTime_(QApplication::cursorFlashTime()) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(restMs);
    connect(&quiet_, &QTimer::timeout, this, [this] { Rest(); });
    qApp->installEventFilter(this);
    quiet_.start();
}

CaretRest::~CaretRest() {
    qApp->removeEventFilter(this);
    // The flash time outlives this object, so a resting caret gets its blink back here.
    Wake();
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        Wake();
        quiet_.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::Rest() {
    // With no blink to stop, resting_ stays false and Wake leaves the setting alone.
    if (resting_ || flashTime_ <= 0) return;
    resting_ = true;
    // A flash time of 0 shows the caret without blinking.
    QApplication::setCursorFlashTime(0);
}

void CaretRest::Wake() {
    if (!resting_) return;
    resting_ = false;
    QApplication::setCursorFlashTime(flashTime_);
}

}  // namespace trelwin
