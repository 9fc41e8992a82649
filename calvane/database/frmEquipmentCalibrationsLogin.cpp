/*
 * Edits a connection string together with the settings for syncing due dates to a GAGE Pack
 * database, on two tabs of one window. Load copies the stored values into the controls once, and
 * OK copies them back; cancelling leaves the stored values alone. Validity is kept as bits:
 * LoginFields supplies those of the first tab and the Check methods maintain extraBits_ for the
 * second. Every change ends in UpdateOK, which enables OK only when the combined bits equal
 * AllBits.
 */
#include "calvane/database/frmEquipmentCalibrationsLogin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "calvane/database/DatabaseSettings.h"
#include "calvane/database/LoginFields.h"
#include "platform/automation/error.h"
#include "platform/ui/form_fonts.h"
#include "platform/ui/ui.h"
#include "platform/ui/latin1.h"

namespace calvane {

namespace {
using ui::Q;
using ui::S;
// The combo box is filled in this order, so an index here is also a combo index. The search in
// Load starts from 2, the last index, and has to change along with the number of entries.
const char* const kGagePackProviders[] = {"Microsoft.Jet.OLEDB.4.0", "Microsoft.ACE.OLEDB.12.0", "Microsoft.ACE.OLEDB.15.0"};
}  // namespace

frmEquipmentCalibrationsLogin::frmEquipmentCalibrationsLogin(QWidget* parent) : QDialog(parent) {
    setObjectName("frmEquipmentCalibrationsLogin");
    setWindowTitle("Equipment Calibrations Login");
    setModal(true);
    // Starting values come from the stored settings, so the window has something to show even if
    // the caller sets nothing.
    connectionString_ = DefaultConnectionString("Equipment Calibrations");
    source_ = Settings().gagePackSource;
    backup_ = Settings().gagePackBackup;

    tabOptions = new QTabBar(this);
    tabOptions->setObjectName("tabOptions");
    tabOptions->addTab("Connection");
    tabOptions->addTab("GAGE Pack");
    // The array index equals the tab index, which ShowTab relies on, while the object names count
    // from 1.
    fraTabOptions[0] = new QGroupBox("Connection Information", this);
    fraTabOptions[0]->setObjectName("fraTabOptions_1");
    fraTabOptions[1] = new QGroupBox("GAGE Pack Database", this);
    fraTabOptions[1]->setObjectName("fraTabOptions_2");
    // The callback reaches cmdOK through UpdateOK, so it must not run before that button is
    // created below.
    fields_ = new LoginFields(fraTabOptions[0], [this] { UpdateOK(); });

    QWidget* g = fraTabOptions[1];
    chkSyncToGagePack = new QCheckBox("Sync Cal Due Dates to Gage Pack", g);
    chkSyncToGagePack->setObjectName("chkSyncToGagePack");
    lblGagePackProvider = new QLabel("Provider:", g);
    lblGagePackProvider->setObjectName("lblGagePackProvider");
    cboGagePackProvider = new QComboBox(g);
    cboGagePackProvider->setObjectName("cboGagePackProvider");
    lblSourceGagePackDatabase = new QLabel("Source Database:", g);
    lblSourceGagePackDatabase->setObjectName("lblSourceGagePackDatabase");
    txtSourceGagePackDatabase = new QLineEdit(g);
    txtSourceGagePackDatabase->setObjectName("txtSourceGagePackDatabase");
    cmdBrowseGagePackDatabase = new QPushButton("...", g);
    cmdBrowseGagePackDatabase->setObjectName("cmdBrowseGagePackDatabase");
    lblBackupGagePackDatabase = new QLabel("Backup Database:", g);
    lblBackupGagePackDatabase->setObjectName("lblBackupGagePackDatabase");
    txtBackupGagePackDatabase = new QLineEdit(g);
    txtBackupGagePackDatabase->setObjectName("txtBackupGagePackDatabase");
    cmdBrowseBackupGagePackDatabase = new QPushButton("...", g);
    cmdBrowseBackupGagePackDatabase->setObjectName("cmdBrowseBackupGagePackDatabase");
    const QFont fixed = ui::FormFont("Courier New");
    txtSourceGagePackDatabase->setFont(fixed);
    txtBackupGagePackDatabase->setFont(fixed);
    // Push buttons in a QDialog are auto-default unless told otherwise, which would make them
    // candidates for Enter.
    for (auto* b : {cmdBrowseGagePackDatabase, cmdBrowseBackupGagePackDatabase}) b->setAutoDefault(false);
    auto* grid = new QGridLayout(g);
    grid->addWidget(chkSyncToGagePack, 0, 0, 1, 3);
    grid->addWidget(lblGagePackProvider, 1, 0);
    grid->addWidget(cboGagePackProvider, 1, 1, 1, 2);
    grid->addWidget(lblSourceGagePackDatabase, 2, 0);
    grid->addWidget(txtSourceGagePackDatabase, 2, 1);
    grid->addWidget(cmdBrowseGagePackDatabase, 2, 2);
    grid->addWidget(lblBackupGagePackDatabase, 3, 0);
    grid->addWidget(txtBackupGagePackDatabase, 3, 1);
    grid->addWidget(cmdBrowseBackupGagePackDatabase, 3, 2);

    chkSkipDialog = new QCheckBox("Do not show this dialog box again.", this);
    chkSkipDialog->setObjectName("chkSkipDialog");
    // OK and Cancel do not answer Enter and Escape here
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setAutoDefault(false);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    cmdCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkSkipDialog);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(tabOptions);
    top->addWidget(fraTabOptions[0]);
    top->addWidget(fraTabOptions[1]);
    top->addLayout(buttons);
    // A QTabBar has no pages of its own, so the frames are shown and hidden by hand. Both stay
    // hidden until Load calls ShowTab.
    fraTabOptions[0]->hide();
    fraTabOptions[1]->hide();

    connect(tabOptions, &QTabBar::currentChanged, this, [this](int i) { ShowTab(i); });
    // The clicked signal comes from the user and not from setChecked, so Load has to call
    // SyncClicked itself when sync is stored as on.
    connect(chkSyncToGagePack, &QCheckBox::clicked, this, [this] { SyncClicked(); });
    connect(cboGagePackProvider, &QComboBox::currentIndexChanged, this, [this] {
        CheckGagePackProvider();
        CheckSource();
        CheckBackup();
    });
    connect(txtSourceGagePackDatabase, &QLineEdit::textChanged, this, [this] { CheckSource(); });
    connect(txtBackupGagePackDatabase, &QLineEdit::textChanged, this, [this] { CheckBackup(); });
    connect(cmdBrowseGagePackDatabase, &QPushButton::clicked, this, [this] { Browse(true); });
    connect(cmdBrowseBackupGagePackDatabase, &QPushButton::clicked, this, [this] { Browse(false); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { OK(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
    UpdateOK();
}

// The two sets are merged with OR, so the bits kept in extraBits_ must be distinct from those of
// LoginFields; a shared bit would let one tab hide a gap in the other.
int frmEquipmentCalibrationsLogin::ValidityBits() const { return fields_->Bits() | extraBits_; }

void frmEquipmentCalibrationsLogin::UpdateOK() { cmdOK->setEnabled(ValidityBits() == AllBits); }

// Changes one bit and leaves the others: from binary 110, clearing 010 gives 100, and setting 001
// gives 111. OK is updated at once, so callers need not do it.
void frmEquipmentCalibrationsLogin::SetBit(int bit, bool on) {
    extraBits_ = on ? (extraBits_ | bit) : (extraBits_ & ~bit);
    UpdateOK();
}

// An index of -1 means no provider is chosen. Like the two checks below, this one passes whenever
// sync is off, so unused settings cannot block OK.
void frmEquipmentCalibrationsLogin::CheckGagePackProvider() {
    SetBit(GagePackProviderBit, cboGagePackProvider->currentIndex() >= 0 || !chkSyncToGagePack->isChecked());
}
// A path of spaces alone counts as blank. The trimming is for this test only; OK stores the text
// as typed.
void frmEquipmentCalibrationsLogin::CheckSource() {
    SetBit(SourceBit, !txtSourceGagePackDatabase->text().trimmed().isEmpty() || !chkSyncToGagePack->isChecked());
}
void frmEquipmentCalibrationsLogin::CheckBackup() {
    SetBit(BackupBit, !txtBackupGagePackDatabase->text().trimmed().isEmpty() || !chkSyncToGagePack->isChecked());
}

void frmEquipmentCalibrationsLogin::SyncClicked() {
    const bool on = chkSyncToGagePack->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lblGagePackProvider, cboGagePackProvider, lblSourceGagePackDatabase,
                                                      txtSourceGagePackDatabase, lblBackupGagePackDatabase,
                                                      txtBackupGagePackDatabase, cmdBrowseGagePackDatabase})
        w->setEnabled(on);
    // The three checks depend on the check box as well as on their own fields. Turning sync off
    // sets all three bits whatever the fields hold; turning it on clears the bit of each field
    // left blank.
    CheckGagePackProvider();
    CheckSource();
    CheckBackup();
}

void frmEquipmentCalibrationsLogin::ShowTab(int index) {
    fraTabOptions[0]->hide();
    fraTabOptions[1]->hide();
    // An index outside the two frames, such as the -1 of a tab bar with no current tab, leaves
    // both hidden.
    if (index >= 0 && index < 2) fraTabOptions[index]->show();
}

void frmEquipmentCalibrationsLogin::Load() {
    if (loaded_) return;
    loaded_ = true;
    fields_->Load(connectionString_);
    chkSkipDialog->setChecked(false);
    chkSkipDialog->setVisible(!hideSkipDialog_);
    chkSyncToGagePack->setChecked(sync_);
    if (sync_) SyncClicked();
    {
        // Filling the list changes the current index, since the first item added to an empty combo
        // box becomes current. Blocking the signals keeps the checks from running on these passing
        // states.
        QSignalBlocker block(cboGagePackProvider);
        cboGagePackProvider->clear();
        for (const char* p : kGagePackProviders) cboGagePackProvider->addItem(p);
        // Undoes that automatic selection, so a provider the list does not contain ends up as no
        // choice rather than as the first entry.
        cboGagePackProvider->setCurrentIndex(-1);
    }
    // Looks for an exact match. "Microsoft.ACE.OLEDB.12.0" fails at index 2 and matches at 1, so
    // found is 1; an unknown or empty name leaves -1.
    int found = -1;
    for (int i = 2; i >= 0; --i)
        if (gagePackProvider_ == kGagePackProviders[i]) {
            found = i;
            break;
        }
    cboGagePackProvider->setCurrentIndex(found);
    txtSourceGagePackDatabase->setText(Q(source_));
    txtBackupGagePackDatabase->setText(Q(backup_));
    // The setters above send no signal when the value stays the same, as with an empty path or
    // index -1, so the bits are brought up to date explicitly.
    CheckGagePackProvider();
    CheckSource();
    CheckBackup();
    tabOptions->setCurrentIndex(0);
    // Tab 0 became current when it was added, before the signal was connected, so the call above
    // sends no change and the frame has to be shown directly.
    ShowTab(0);
}

// Loads first, so that the controls are filled from the stored values before the window is
// captioned.
void frmEquipmentCalibrationsLogin::SetCaption(const std::string& caption) {
    Load();
    setWindowTitle(Q(caption));
}

void frmEquipmentCalibrationsLogin::ShowModal() {
    Load();
    exec();
}

// Serves both browse buttons; the flag selects the text box, the filter number and the error text.
// Setting the path triggers textChanged, which updates the matching validity bit. An error is
// reported in a message box and does not leave this method.
void frmEquipmentCalibrationsLogin::Browse(bool source) {
    const std::string filter =
        "Gage Pack Data Files (*.gpg)|*.gpg|MS Access Database Files (*.accdb;*.mdb)|*.accdb;*.mdb|All Files (*.*)|*.*";
    try {
        auto path = ui::OpenFileDialog("", filter, "", source ? 1 : 2);
        if (!path) return;  // cancelled: nothing changes
        (source ? txtSourceGagePackDatabase : txtBackupGagePackDatabase)->setText(Q(*path));
    } catch (...) {
        auto r = automation::CurrentError();
        ui::MsgBox(std::string(source ? "Unable to browse for the Gage Pack data file."
                                      : "Unable to browse for the backup Gage Pack data file.") +
                       "\nError: " + automation::NumberText(r.hresult) + "\n" + r.description,
                   ui::Buttons::OK, ui::Icon::Critical, "Browse Gage Pack Error");
    }
}

// The guard keeps incomplete settings from being stored. The database paths are stored even with
// sync off, and the provider can be empty only in that case, because the provider bit requires a
// choice while sync is on.
void frmEquipmentCalibrationsLogin::OK() {
    if (!cmdOK->isEnabled()) return;
    connectionString_ = fields_->Assemble();
    sync_ = chkSyncToGagePack->isChecked();
    gagePackProvider_ = cboGagePackProvider->currentIndex() >= 0 ? S(cboGagePackProvider->currentText()) : std::string();
    source_ = S(txtSourceGagePackDatabase->text());
    backup_ = S(txtBackupGagePackDatabase->text());
    cancel_ = false;
    accept();
}

// Neither Enter nor Escape closes this window: only its buttons and its close box do.
void frmEquipmentCalibrationsLogin::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Accepting the event keeps it from passing on to the parent widget, and returning early
        // skips QDialog's own handling, where Escape would reject. Return is the main key and
        // Enter the one on the keypad.
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Reached from the Cancel button and, through QDialog's close handling, from the close box. The
// stored values need no restoring, since only OK writes the edited ones.
void frmEquipmentCalibrationsLogin::reject() {
    cancel_ = true;
    QDialog::reject();
}

}  // namespace calvane
