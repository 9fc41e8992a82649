#include "trelwin/console/Trelwin_Main.h"

#include "trelwin/console/ctlConsole.h"
#include "trelwin/console/window_placement.h"

#include <QCloseEvent>

namespace trelwin {

Trelwin_Main::Trelwin_Main(QWidget* parent) : QMainWindow(parent), txtConsole_(new ctlConsole(this)) {
    setObjectName("Trelwin_Main");
    setWindowTitle("Trelwin");
    setCentralWidget(txtConsole_);
    resize(800, 600);
    SetConsole(txtConsole_);
    LoadWindowPlacement(*this);
}

void Trelwin_Main::closeEvent(QCloseEvent* event) {
    SaveWindowPlacement(*this);
    QMainWindow::closeEvent(event);
}

Trelwin_Main::~Trelwin_Main() {
    if (&Console() == txtConsole_) SetConsole(nullptr);
}

}  // namespace trelwin
