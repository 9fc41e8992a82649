#include "trelwin/console/launchers.h"

#include "trelwin/console/Trelwin_Main.h"
#include "trelwin/console/process_cmd.h"

#include <QApplication>

#include <map>

namespace trelwin {

LauncherTables Launchers;

namespace {

std::map<std::string, Launcher>& Table() {
    static std::map<std::string, Launcher> table;
    return table;
}

void SetMainWindowVisible(bool visible) {
    if (!qApp) return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<Trelwin_Main*>(w)) main->setVisible(visible);
}

}  // namespace

bool SetLauncher(const std::string& member, const std::vector<std::string>& keywords, Launcher launcher) {
    Table()[member] = std::move(launcher);
    bool known = true;
    for (const std::string& k : keywords)
        known = SetKeywordHandler(k, [member](std::string& line, std::string&) { RunLauncher(member, line); }) && known;
    return known;
}

bool RunLauncher(const std::string& member, std::string& line) {
    const auto it = Table().find(member);
    if (it == Table().end()) return false;
    const Launcher launcher = it->second;  // a launcher may change the table
    launcher(line);
    return true;
}

void ResetLaunchers() { Table().clear(); }

void HideMainWindow() { SetMainWindowVisible(false); }
void ShowMainWindow() { SetMainWindowVisible(true); }

}  // namespace trelwin
