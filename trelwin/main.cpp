#include "trelwin/console/Trelwin_Main.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    trelwin::Trelwin_Main window;
    window.show();
    return app.exec();
}
