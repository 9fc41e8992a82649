/*
 * Walks the operator through drive, folder and file, and hands the decision to a waiting routine
 * through CoeffLoadState. Each step unlocks the next control, and going back a step locks BEGIN
 * until a file is clicked again. BEGIN and EXIT both raise CoeffLoadDone and differ in
 * CoeffLoadCancelled. Once uploading_ is set the choice is over, and EXIT becomes a request to
 * stop the upload.
 */
#include "trelwin/calibration/CoeffLoad.h"
#include "trelwin/console/list_rows.h"

#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "trelwin/calibration/folder_lists.h"
#include "trelwin/console/form_twips.h"
#include "trelwin/link/wait.h"
#include "platform/ui/latin1.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

namespace trelwin {

// One record serves every instance of the window. Form_Load clears the two flags but leaves the
// file name, which File1_Click writes before it enables BEGIN.
CoeffLoadTables CoeffLoadState;

namespace {

const char* const kCaption = "JXT Scanner Coefficient Load - From  Disk File into Scanner";
const char* const kInstruction =
    "This Function will read a Coefficient File, and program it into a JXT Scanner.  You must select the disk "
    "drive, the folder, and the Coefficient File to be used.  Make sure that the Scanner to be re-programmed is "
    "the only scanner attached to the JXT Ostrel, and is connected to connector #1.";

// Takes position and size in form units and divides by kTwip here, so callers pass them undivided,
// unlike the setGeometry calls in the constructor. The parent owns the label, so the returned
// pointer may be dropped.
QLabel* Label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(name);
    l->setGeometry(x / kTwip, y / kTwip, w / kTwip, h / kTwip);
    l->setWordWrap(true);
    return l;
}



}  // namespace

CoeffLoad::CoeffLoad(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("CoeffLoad");
    setWindowTitle(QString::fromLatin1(kCaption));
    setFixedSize(9600 / kTwip, 7200 / kTwip);
    Label(this, "Label1", "Select Disk Drive ", 240, 120, 3000, 255);
    Drive1_ = new QComboBox(this);
    Drive1_->setObjectName("Drive1");
    Drive1_->setGeometry(240 / kTwip, 400 / kTwip, 3000 / kTwip, 315 / kTwip);
    Label(this, "Label2", "Select Folder Here", 240, 840, 3000, 255);
    Dir1_ = new QListWidget(this);
    Dir1_->setObjectName("Dir1");
    Dir1_->setGeometry(240 / kTwip, 1120 / kTwip, 3000 / kTwip, 2400 / kTwip);
    // The caption reaches as far right as the buttons below it: at 3000 it is cut.
    Label(this, "Label4", "Select Coefficient File from the list below", 3480, 840, 5760, 255);
    File1_ = new QListWidget(this);
    File1_->setObjectName("File1");
    File1_->setGeometry(3480 / kTwip, 1120 / kTwip, 3000 / kTwip, 2400 / kTwip);
    ShowWholeRows(Dir1_, 2400 / kTwip);
    ShowWholeRows(File1_, 2400 / kTwip);
    Command1_ = new QPushButton("BEGIN", this);
    Command1_->setObjectName("Command1");
    Command1_->setGeometry(6840 / kTwip, 1120 / kTwip, 2400 / kTwip, 615 / kTwip);
    Command2_ = new QPushButton("EXIT", this);
    Command2_->setObjectName("Command2");
    Command2_->setGeometry(6840 / kTwip, 2040 / kTwip, 2400 / kTwip, 615 / kTwip);
    Label(this, "Label5", "Status", 240, 3720, 3000, 255);
    Text1_ = new QPlainTextEdit(this);
    Text1_->setObjectName("Text1");
    Text1_->setGeometry(240 / kTwip, 4000 / kTwip, 9000 / kTwip, 1800 / kTwip);
    Label3_ = Label(this, "Label3", kInstruction, 240, 5950, 9000, 1000);

    ConnectFileChoice(*this, *Drive1_, *Dir1_, *File1_,
                      {[this] { Drive1_Change(); }, [this](const std::string& path) { Dir1_Click(path); },
                       [this] { File1_Click(); }});
    connect(Command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2_, &QPushButton::clicked, this, [this] { Command2_Click(); });
    // Comes last because it fills and disables widgets that must all exist by then.
    Form_Load();
}

// Qt hides a visible window when its flags change, so this belongs in construction, before the
// window is shown.
void CoeffLoad::Form_Load() {
    // Left only through EXIT or BEGIN: no close or maximize box (a close that
    // comes anyway counts as EXIT, see closeEvent).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    // Cleared before anything else, so a choice left by an earlier window is not taken for one
    // made in this one.
    CoeffLoadState.CoeffLoadDone = false;
    CoeffLoadState.CoeffLoadCancelled = false;
    OfferFileSystemDrive(*Drive1_);
    SetDir1Path(sys::ProgramFolder());
    RefreshFile1();
    driveText_ = ui::S(Drive1_->currentText());
    // Set after the lists are filled, so the window starts with just the drive to choose, whatever
    // a handler may have enabled during the filling.
    Dir1_->setEnabled(false);
    File1_->setEnabled(false);
    Command1_->setEnabled(false);
    SetStatusText(" Drive Selected: " + driveText_ + "\r\n");
}

// Keeps the path FillFolderList returns, which need not be the one passed in. The file list is not
// touched, so callers follow up with RefreshFile1 or Dir1_Change.
void CoeffLoad::SetDir1Path(const std::string& path) { dir1Path_ = FillFolderList(*Dir1_, path); }

void CoeffLoad::RefreshFile1() { FillFileList(*File1_, dir1Path_); }

void CoeffLoad::Drive1_Change() {
    driveText_ = ui::S(Drive1_->currentText());
    SetDir1Path(driveText_);
    Dir1_->setEnabled(true);
    // Has to follow SetDir1Path, since it lists the folder in dir1Path_. The names show at once
    // but stay locked until the folder step is taken.
    RefreshFile1();
    File1_->setEnabled(false);
    Command1_->setEnabled(false);
    SetStatusText(" Drive Selected: " + driveText_ + "\r\n");
    sys::doEvents();
}

// Returning to the drive box reopens the folder step without reloading anything: lists, drive and
// status text stay as they are, unlike in Drive1_Change.
void CoeffLoad::Drive1_GotFocus() {
    Dir1_->setEnabled(true);
    File1_->setEnabled(false);
    Command1_->setEnabled(false);
    sys::doEvents();
}

void CoeffLoad::Dir1_Click(const std::string& path) {
    // The path must be updated first, because Dir1_Change copies dir1Path_ into folder_ and lists
    // its files.
    SetDir1Path(path);
    Dir1_Change();
}

void CoeffLoad::Dir1_Change() {
    folder_ = dir1Path_;
    File1_->setEnabled(true);
    Command1_->setEnabled(false);
    RefreshFile1();
    SetStatusText(" Directory Selected " + folder_ + "\r\n");
    sys::doEvents();
}

// Reaching the folder list by keyboard unlocks the file list without a click. BEGIN is locked
// again, so the file has to be clicked anew.
void CoeffLoad::Dir1_GotFocus() {
    File1_->setEnabled(true);
    Command1_->setEnabled(false);
    sys::doEvents();
}

std::vector<std::string> CoeffLoad::File1Entries() const { return ListEntries(*File1_); }

// On false the click handler has not run, so the chosen file name and the state of BEGIN are
// unchanged.
bool CoeffLoad::File1_Select(const std::string& name) {
    if (!SelectListEntry(*File1_, name)) return false;
    File1_Click();
    return true;
}

void CoeffLoad::File1_Click() {
    if (!File1_->currentItem()) return;
    fileName_ = ui::S(File1_->currentItem()->text());
    // A file picked before a folder was taken lies in the list's folder.
    const std::string folder = folder_.empty() ? dir1Path_ : folder_;
    // Avoids a doubled slash: "/data" with "a.txt" gives "/data/a.txt", and "/" gives "/a.txt".
    // The empty() test comes first because back() is undefined on an empty string.
    CoeffLoadState.CoeffLoadFileName =
        !folder.empty() && folder.back() == '/' ? folder + fileName_ : folder + "/" + fileName_;
    SetStatusText(" Full File and path selected: " + CoeffLoadState.CoeffLoadFileName + "\r\n");
    Command1_->setEnabled(true);
    sys::doEvents();
}

void CoeffLoad::Command1_Click() {
    Command1_->setEnabled(false);
    Command2_->setEnabled(false);
    // Written before CoeffLoadDone, because a waiter that sees Done goes on to read whether the
    // choice was cancelled.
    CoeffLoadState.CoeffLoadCancelled = false;
    CoeffLoadState.CoeffLoadDone = true;
}

// Has two meanings. Before the upload it records a cancelled choice; during it the shared flags
// stay as BEGIN left them and just the stop is requested.
void CoeffLoad::Command2_Click() {
    Command1_->setEnabled(false);
    Command2_->setEnabled(false);
    if (uploading_) {
        // The upload ends at once, also in the middle of a reply wait.
        stopRequested_ = true;
        // Comes after stopRequested_ is set, so the upload finds StopRequested true when its wait
        // returns.
        RequestWindowStop();
        return;
    }
    CoeffLoadState.CoeffLoadCancelled = true;
    CoeffLoadState.CoeffLoadDone = true;
}

std::string CoeffLoad::StatusText() const { return status_; }

void CoeffLoad::SetStatusText(const std::string& text) {
    // The box's own text would turn CR LF into its own line ends.
    status_ = text;
    Text1_->setPlainText(QString::fromLatin1(text));
}

// Sets the whole text again for each addition, so the cost grows with the length of the status.
void CoeffLoad::AppendStatus(const std::string& text) { SetStatusText(StatusText() + text); }

// When a choice has been made and no upload runs, the close is simply accepted. Running the EXIT
// handler then would turn a BEGIN already recorded into a cancel.
void CoeffLoad::closeEvent(QCloseEvent* e) {
    // Closed before a choice or during the upload: EXIT.
    if (!CoeffLoadState.CoeffLoadDone || uploading_) Command2_Click();
    e->accept();
}

// A filter sees the event before the widget does, so the locks change ahead of the widget's own
// focus handling. Passing the event to the base class lets it continue to the widget.
bool CoeffLoad::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusIn) {
        if (watched == Drive1_) Drive1_GotFocus();
        else if (watched == Dir1_) Dir1_GotFocus();
    }
    return QWidget::eventFilter(watched, e);
}

}  // namespace trelwin
