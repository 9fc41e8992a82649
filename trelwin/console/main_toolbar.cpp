// The main window's toolbar: its buttons (Stop, Open, Log, CSV, Delete,
// Configure, About) and what each click does, and the configuration window
// that the start-up also opens to correct the data path.
#include "trelwin/console/Trelwin_Main.h"

#include "platform/system/files.h"
#include "platform/system/process.h"
#include "platform/ui/latin1.h"
#include "platform/ui/ui.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QToolBar>

namespace trelwin {

using ui::Q;

void Trelwin_Main::MakeToolbar() {
    tbrMain_ = new QToolBar(canvas_);
    tbrMain_->setObjectName("tbrMain");
    tbrMain_->setMovable(false);
    struct Button {
        const char* key;
        const char* tip;
        const char* description;
    };
    const Button kButtons[] = {
        {"Stop", "Stops Running Macro", "Stops currently running macro."},
        {"Open", "Opens an RBX Macro", "Opens an RBX Macro and adds to the list."},
        {"Log", "Open Log File", "Open the last log file."},
        {"CSV", "Open CSV File", "Opens the current CSV log."},
        {"Delete", "Delete LOG / CSV File", "Deletes the current LOG / CSV file."},
        {"Configure", "Configure Settings", ""},
        {"About", "About Box", ""},
    };
    for (const Button& b : kButtons) {
        const std::string key = b.key;
        if (key == "Open" || key == "Delete" || key == "Configure") tbrMain_->addSeparator();
        QAction* a = tbrMain_->addAction(Q(key));
        a->setObjectName(Q(key));
        a->setToolTip(Q(b.tip));
        a->setStatusTip(Q(b.description));
        connect(a, &QAction::triggered, this, [this, key] { Guarded([this, key] { tbrMain_ButtonClick(key); }); });
        buttons_[key] = a;
    }

}

// The data path is corrected in the configuration window, when this build has it.
void Trelwin_Main::RunConfigure() {
    std::string line = "CONFIGURE";
    RunLauncher("do_Configure", line);
}


namespace {

// Shows a text file in the desktop's viewer, started from an argument vector.
// False when the opener cannot be started; an opener that ends without a
// viewer (no desktop, no program for text files) is said in a box once it
// has ended, naming the file.
bool ShowInViewer(const std::string& path, const std::string& kind) {
    const sys::StartResult started = sys::StartProgramWatched("xdg-open", {path}, true, [path, kind](int code) {
        if (code == 0) return;
        QMetaObject::invokeMethod(
            qApp,
            [path, kind, code] {
                ui::MsgBox("No viewer answered to show the " + kind + " file " + path + " (xdg-open ended with code " +
                               std::to_string(code) + ").",
                           ui::Buttons::OK, ui::Icon::Exclamation);
            },
            Qt::QueuedConnection);
    });
    return started.ok;
}

}  // namespace

void Trelwin_Main::tbrMain_ButtonClick(const std::string& key) {
    if (key == "Stop") {
        RequestStop();
    } else if (key == "Open") {
        const auto chosen = ui::OpenFileDialog("", "Macro Files (*.mac;*.txt)|*.mac;*.txt|All Files (*.*)|*.*", "", 1);
        if (!chosen) return;
        SystemSetup.FunctionFile = *chosen;
        SetStatusText(SystemSetup.FunctionFile);
        const bool loaded = ReadFunctionFile(SystemSetup.FunctionFile);
        // Selecting the first section reports itself as a click on it, which
        // loads FunctionFile (now the chosen file) once more.
        if (lstSectionList_->count() > 0) {
            lstSectionList_->setCurrentRow(0);
            lstSectionList_Click(0);
        }
        const std::string name = sys::FileNamePart(*chosen);
        if (loaded)
            ui::MsgBox("Loaded " + name + " successfully.", ui::Buttons::OK, ui::Icon::Information);
        else
            ui::MsgBox("Error: " + name + " could not be loaded.", ui::Buttons::OK, ui::Icon::Critical, "Trelwin");
    } else if (key == "Log" || key == "CSV") {
        const bool log = key == "Log";
        auto& file = log ? TextLogs.SessionLog : TextLogs.DataLog;
        const std::string what = log ? "log" : "data";
        if (file && file->FileIsOpen()) file->CloseFile();
        if (!file || !sys::FileExists(file->FileName())) {
            ui::MsgBox("The " + what + " file does not exist.", ui::Buttons::OK, ui::Icon::Exclamation);
            return;
        }
        if (!ShowInViewer(file->FileName(), log ? "log" : "CSV"))
            ui::MsgBox(std::string("Unable to start a viewer (xdg-open) to view ") + (log ? "log" : "CSV") + " file " +
                           file->FileName() + ".",
                       ui::Buttons::OK, ui::Icon::Exclamation);
    } else if (key == "Delete") {
        const bool any = (TextLogs.SessionLog && sys::FileExists(TextLogs.SessionLog->FileName())) ||
                         (TextLogs.DataLog && sys::FileExists(TextLogs.DataLog->FileName()));
        if (!any) return;
        // The logs hold the session's record; they go only when the user says so.
        if (ui::MsgBox("Delete the current LOG and CSV files?", ui::Buttons::YesNo, ui::Icon::Question) != ui::Answer::Yes)
            return;
        if (TextLogs.SessionLog) TextLogs.SessionLog->DeleteFile();
        if (TextLogs.DataLog) TextLogs.DataLog->DeleteFile();
    } else if (key == "Configure") {
        RunConfigure();
    } else if (key == "About") {
        frmAbout about(this);
        about.exec();
    }
}

}  // namespace trelwin
