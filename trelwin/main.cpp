/*
 * Creates the Qt application, then returns RunProgram's result as the exit code.
 */
#include "trelwin/program.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return trelwin::RunProgram(app);
}
