#pragma once
// Makes a window the program's active window at once, or (nullptr) none of
// them, as when the operator turns to another program. QWidget::activateWindow
// only asks the platform, whose answer comes in later, and cannot hand the
// activation to another program at all; QApplication::setActiveWindow does
// both at once. Newer Qt marks it deprecated without offering another form,
// so its warning is turned off here, in the one place the tests call it.
#include <QApplication>

namespace testing_support {

inline void SetActiveWindow(QWidget* window) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

}  // namespace testing_support
