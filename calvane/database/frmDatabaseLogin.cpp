/*
 * Lets the user edit a connection string in a modal window. The string and the check box state are
 * taken in by Load, which runs once; after that the header's setters have no effect. Each edit
 * reported by LoginFields leads to UpdateOK, which enables OK only while all the validity bits are
 * set. OK assembles a new string from the fields, while reject only marks the window as cancelled.
 */
#include "calvane/database/frmDatabaseLogin.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "calvane/database/LoginFields.h"

namespace calvane {

frmDatabaseLogin::frmDatabaseLogin(QWidget* parent) : QDialog(parent) {
    setObjectName("frmDatabaseLogin");
    setWindowTitle("Database Login");
    setModal(true);
    fraTabOptions = new QGroupBox("Connection Information", this);
    fraTabOptions->setObjectName("fraTabOptions");
    // The callback uses cmdOK, which is created further down, so it must not run before then.
    fields_ = new LoginFields(fraTabOptions, [this] { UpdateOK(); });
    chkSkipDialog = new QCheckBox("Do not show this dialog box again.", this);
    chkSkipDialog->setObjectName("chkSkipDialog");
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    cmdCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkSkipDialog);
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(fraTabOptions);
    top->addLayout(buttons);
    connect(cmdOK, &QPushButton::clicked, this, [this] { OK(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });
    UpdateOK();
}

int frmDatabaseLogin::ValidityBits() const { return fields_->Bits(); }

void frmDatabaseLogin::UpdateOK() { cmdOK->setEnabled(fields_->Bits() == LoginFields::AllBits); }

void frmDatabaseLogin::Load() {
    if (loaded_) return;
    loaded_ = true;
    fields_->Load(connectionString_);
    chkSkipDialog->setChecked(skipDialog_);
    chkSkipDialog->setVisible(!hideSkipDialog_);
    UpdateOK();
}

// Loads first, because the caller's values must be set before the caption.
void frmDatabaseLogin::SetCaption(const std::string& caption) {
    Load();
    setWindowTitle(QString::fromLatin1(caption.c_str()));
}

void frmDatabaseLogin::ShowModal() {
    Load();
    exec();
}

void frmDatabaseLogin::OK() {
    // Keeps incomplete fields from being assembled, however this method is reached.
    if (!cmdOK->isEnabled()) return;
    connectionString_ = fields_->Assemble();
    skipDialog_ = chkSkipDialog->isChecked();
    cancel_ = false;
    accept();
}

// Cancel, Escape and the title-bar close box all cancel: closing the window
// never passes for OK with the old string.
void frmDatabaseLogin::reject() {
    cancel_ = true;
    QDialog::reject();
}

}  // namespace calvane
