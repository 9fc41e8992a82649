/*
 * Collects a file and a way of updating, and publishes them in the shared Firmware record for a
 * run that watches its start and exit flags. Drive, folder and file are taken in that order: the
 * file click unlocks the three start buttons, and a new drive or folder locks them again. The
 * start buttons differ in the mode flags they leave behind, and each raises FirmwareStartChosen
 * after the others are written. While running_ is set the choice handlers return at once, and EXIT
 * also stops the run's wait.
 */
#include "trelwin/calibration/FirmDn.h"
#include "trelwin/console/caption_wrap.h"
#include "trelwin/console/list_rows.h"
#include "trelwin/link/wait.h"

#include "platform/system/events.h"
#include "platform/system/files.h"
#include "platform/system/host.h"
#include "platform/ui/form_fonts.h"
#include "trelwin/calibration/folder_lists.h"
#include "trelwin/console/form_twips.h"
#include "platform/ui/latin1.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

namespace trelwin {

// Form_Load resets the exit, start and no-reset flags. The file name and the command-file fields
// keep their old values until File1_Click and the start handlers write them, which happens before
// FirmwareStartChosen is raised.
FirmwareTables Firmware;

namespace {

const char* const kHelp =
    "To Update Firmware, you must first: \r\n"
    "  Select the Drive, the folder, and the file name of the new firmware.\r\n\r\n"
    "Once these are selected, the UPDATE FIRMWARE buttons will be enabled.\r\n\r\n"
    "You may optionally select a COMMAND-FILE that will send multiple files of firmware to the device.\r\n"
    "This is (normally) used to update PELLIOM firmware.\r\n\r\n"
    "You may exit any time before update begins.";


// Takes undivided form units and converts them with kTwip, as the setGeometry calls in the
// constructor do in place. The parent owns the button.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(name);
    b->setGeometry(x / kTwip, y / kTwip, w / kTwip, h / kTwip);
    return b;
}


}  // namespace

FirmDn::FirmDn(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("FirmDn");
    setWindowTitle("Firmware Update");
    setFixedSize(10065 / kTwip, 7605 / kTwip);
    setFont(ui::FormFont("Arial"));
    Text1_ = new QPlainTextEdit(this);
    Text1_->setObjectName("Text1");
    Text1_->setReadOnly(true);
    Text1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1_->setGeometry(360 / kTwip, 240 / kTwip, 9615 / kTwip, 2655 / kTwip);
    Drive1_ = new QComboBox(this);
    Drive1_->setObjectName("Drive1");
    Drive1_->setGeometry(480 / kTwip, 3000 / kTwip, 3135 / kTwip, 360 / kTwip);
    Dir1_ = new QListWidget(this);
    Dir1_->setObjectName("Dir1");
    Dir1_->setGeometry(360 / kTwip, 3480 / kTwip, 3135 / kTwip, 3870 / kTwip);
    File1_ = new QListWidget(this);
    File1_->setObjectName("File1");
    File1_->setGeometry(3720 / kTwip, 3480 / kTwip, 3855 / kTwip, 3990 / kTwip);
    ShowWholeRows(Dir1_, 3870 / kTwip);
    ShowWholeRows(File1_, 3990 / kTwip);
    Command4_ = Button(this, "Command4", "Use a  COMMAND SCRIPT FILE and upload files specified", 7800, 3120, 1935, 1215);
    Command1_ = Button(this, "Command1", "Update Firmware with RESET", 7800, 4560, 1935, 855);
    Command3_ = Button(this, "Command3", "Update Firmware     BUT NO RESET", 7800, 5640, 1935, 855);
    // Runs once the buttons have their font and size. EXIT is left out: its single word has
    // nothing to wrap.
    for (QPushButton* b : {Command4_, Command1_, Command3_}) WrapCaption(b);
    Command2_ = Button(this, "Command2", "EXIT", 7800, 6720, 1935, 735);
    // Each call places its second widget right after its first, so the chain must be written in
    // order. The order has effects beyond comfort: eventFilter treats focus on Drive1_ or Dir1_ as
    // a change, so tabbing onto either locks the start buttons.
    setTabOrder(Drive1_, Dir1_);
    setTabOrder(Dir1_, Text1_);
    setTabOrder(Text1_, Command1_);
    setTabOrder(Command1_, Command2_);
    setTabOrder(Command2_, File1_);
    setTabOrder(File1_, Command3_);
    setTabOrder(Command3_, Command4_);

    ConnectFileChoice(*this, *Drive1_, *Dir1_, *File1_,
                      {[this] { Drive1_Change(); }, [this](const std::string& path) { Dir1_Click(path); },
                       [this] { File1_Click(); }});
    connect(Command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2_, &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(Command3_, &QPushButton::clicked, this, [this] { Command3_Click(); });
    connect(Command4_, &QPushButton::clicked, this, [this] { Command4_Click(); });
    Form_Load();
}

void FirmDn::Form_Load() {
    // Left only through EXIT: no close or maximize box (a close that comes
    // anyway counts as EXIT, see closeEvent).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    Firmware.FirmwareExitChosen = false;
    Firmware.FirmwareStartChosen = false;
    Firmware.FirmwareNoReset = false;
    SetStatusText(kHelp);
    OfferFileSystemDrive(*Drive1_);
    SetDir1Path(sys::ProgramFolder());
    RefreshFile1();
    // Done after the lists are filled, so the locks hold whatever a handler did meanwhile. EXIT
    // stays enabled from the start.
    Dir1_->setEnabled(false);
    File1_->setEnabled(false);
    Command1_->setEnabled(false);
    Command2_->setEnabled(true);
    Command3_->setEnabled(false);
    Command4_->setEnabled(false);
    // Events handled here can already reach the handlers connected in the constructor, so the loop
    // stands last, when widgets, flags and lists are ready.
    for (int i = 0; i < 3; ++i) sys::doEvents();
}

void FirmDn::SetDir1Path(const std::string& path) { dir1Path_ = FillFolderList(*Dir1_, path); }

void FirmDn::RefreshFile1() { FillFileList(*File1_, dir1Path_); }

// Also runs when the drive box merely receives the focus, which takes the folder list back to the
// drive's own path. The file list keeps its old names but is locked; Dir1_Change refills it before
// unlocking it.
void FirmDn::Drive1_Change() {
    if (running_) return;
    Dir1_->setEnabled(true);
    SetDir1Path(ui::S(Drive1_->currentText()));
    File1_->setEnabled(false);
    Command1_->setEnabled(false);
    Command3_->setEnabled(false);
    Command4_->setEnabled(false);
    sys::doEvents();
}

void FirmDn::Dir1_Click(const std::string& path) {
    if (running_) return;
    SetDir1Path(path);
    Dir1_Change();
}

// Reached from a click, after the path was updated, and from focus, with the path as it stands.
// Either way an earlier file choice no longer counts until a file is clicked again.
void FirmDn::Dir1_Change() {
    if (running_) return;
    RefreshFile1();
    File1_->setEnabled(true);
    Command1_->setEnabled(false);
    Command3_->setEnabled(false);
    Command4_->setEnabled(false);
    sys::doEvents();
}

std::vector<std::string> FirmDn::File1Entries() const { return ListEntries(*File1_); }

// True means the entry was found and selected. During a run File1_Click returns early, so
// FirmwareFileName keeps its value even then.
bool FirmDn::File1_Select(const std::string& name) {
    if (!SelectListEntry(*File1_, name)) return false;
    File1_Click();
    return true;
}

// "/fw" with "a.bin" gives "/fw/a.bin", and "/" gives "/a.bin". With no current entry the name is
// empty and the result is the folder with a slash, "/fw/", so callers need a selected file first.
std::string FirmDn::SelectedPath() const {
    const std::string name = File1_->currentItem() ? ui::S(File1_->currentItem()->text()) : std::string();
    return !dir1Path_.empty() && dir1Path_.back() == '/' ? dir1Path_ + name : dir1Path_ + "/" + name;
}

void FirmDn::File1_Click() {
    // A file clicked while a run is in progress would change what the run reads.
    if (running_ || !File1_->currentItem()) return;
    Firmware.FirmwareFileName = SelectedPath();
    // All three starts are unlocked together, because the same list serves for firmware files and
    // command files; the button pressed decides how the file is used.
    for (QPushButton* b : {Command1_, Command2_, Command3_, Command4_}) b->setEnabled(true);
    sys::doEvents();
    sys::doEvents();
}

// Starts an update with the one file File1_Click recorded. The command-file fields are cleared so
// that an earlier command-file start does not carry over into this one.
void FirmDn::StartSingle(bool noReset) {
    if (running_) return;
    Firmware.FirmwareCommandFile.clear();
    Firmware.FirmwareCommandFileMode = false;
    Command1_->setEnabled(false);
    Command3_->setEnabled(false);
    Command4_->setEnabled(false);
    // The start buttons are disabled before events are handled, so a second click already queued
    // lands on a disabled button.
    sys::doEvents();
    Firmware.FirmwareNoReset = noReset;
    // Raised after the mode fields, since a run that sees it goes on to read them.
    Firmware.FirmwareStartChosen = true;
    sys::doEvents();
}

void FirmDn::Command1_Click() { StartSingle(false); }
void FirmDn::Command3_Click() { StartSingle(true); }

void FirmDn::Command4_Click() {
    if (running_) return;
    Command1_->setEnabled(false);
    Command3_->setEnabled(false);
    Command4_->setEnabled(false);
    // Reads the list's current entry afresh and puts it in FirmwareCommandFile; FirmwareFileName
    // is left as File1_Click set it.
    const std::string path = SelectedPath();
    SetStatusText("start of: Command File driven group upload using " + path + "\r\n");
    Firmware.FirmwareCommandFile = path;
    Firmware.FirmwareNoReset = true;
    Firmware.FirmwareCommandFileMode = true;
    // An exit flag still standing from earlier would otherwise be seen together with the new
    // start.
    Firmware.FirmwareExitChosen = false;
    Firmware.FirmwareStartChosen = true;
    sys::doEvents();
    sys::doEvents();
}

void FirmDn::Command2_Click() {
    // Set before the stop request, so a run whose wait ends finds the reason already recorded.
    Firmware.FirmwareExitChosen = true;
    // A run waiting on the unit ends there at once, not after the reply.
    if (running_) RequestWindowStop();
    sys::doEvents();
}

// Replaces the text. status_ and the box are written as a pair here and in AppendStatus, and a
// write to the box alone would make them differ.
void FirmDn::SetStatusText(const std::string& text) {
    status_ = text;
    Text1_->setPlainText(QString::fromLatin1(text));
    Text1_->moveCursor(QTextCursor::End);
}

void FirmDn::AppendStatus(const std::string& text) {
    status_ += text;
    // Hands the box just the new part, where SetStatusText loads the whole text again. This keeps
    // long upload logs cheap to extend.
    AppendToBox(*Text1_, QString::fromLatin1(text));
    Text1_->moveCursor(QTextCursor::End);
}

void FirmDn::closeEvent(QCloseEvent* e) {
    // A close from the frame counts as EXIT; a run in progress ends first.
    Command2_Click();
    e->accept();
}

bool FirmDn::eventFilter(QObject* watched, QEvent* e) {
    // Receiving the focus acts as a change of the list does.
    if (e->type() == QEvent::FocusIn) {
        // Dir1_ is checked for being enabled because Dir1_Change unlocks the file list, which must
        // wait until a drive was taken. Drive1_ needs no such check, being the first step.
        if (watched == Drive1_) Drive1_Change();
        else if (watched == Dir1_ && Dir1_->isEnabled()) Dir1_Change();
    }
    return QWidget::eventFilter(watched, e);
}

}  // namespace trelwin
