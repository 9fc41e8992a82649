#include "trelwin/console/launchers.h"

#include "trelwin/console/Trelwin_Main.h"

#include <QApplication>

#include <map>

namespace trelwin {

LauncherTables Launchers;

namespace {

std::map<std::string, Launcher>& Table() {
    static std::map<std::string, Launcher> table;
    return table;
}

void ForMainWindow(void (*f)(Trelwin_Main&)) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<Trelwin_Main*>(w)) f(*main);
}

}  // namespace

void SetLauncher(const std::string& name, Launcher launcher) {
    if (launcher) Table()[name] = std::move(launcher);
    else Table().erase(name);
}

bool RunLauncher(const std::string& name) {
    const auto it = Table().find(name);
    if (it == Table().end()) return false;
    // A copy: the launcher may replace the table's entries while it runs.
    const Launcher launcher = it->second;
    launcher();
    return true;
}

void HideMainWindow() {
    ForMainWindow([](Trelwin_Main& w) { w.hide(); });
}

void ShowMainWindow() {
    ForMainWindow([](Trelwin_Main& w) { w.show(); });
}

}  // namespace trelwin
