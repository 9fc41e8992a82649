#pragma once
// What the window tests share: a rectangle as they print it, and the filter
// that keeps a tool window from starting its work when only its place on the
// screen is looked at.
#include <QEvent>
#include <QObject>
#include <QRect>

#include <string>

namespace testsupport {

inline std::string RectText(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Keeps a window's own start, on its show or its activation, from running
// (it would talk to units and folders that are not there).
class NoStartNotice : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* e) override {
        const QEvent::Type t = e->type();
        return t == QEvent::Show || t == QEvent::WindowActivate || t == QEvent::ActivationChange;
    }
};

}  // namespace testsupport
