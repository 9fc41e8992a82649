/*
 * Builds the connection fields inside a frame and turns a connection string into control states
 * and back. Load fills the fields, Assemble reads them and TestConnection tries the assembled
 * string. Changes of provider, login or text arrive as Qt signals at the Check methods, which
 * store their bits through SetBit, and SetBit tells the owner when the value changed.
 * ProviderChanged and LoginChanged also decide which controls are enabled before they recheck the
 * bits.
 */
#include "calvane/database/LoginFields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "calvane/database/ConnectionStringBuilder.h"
#include "platform/automation/error.h"
#include "platform/data/data.h"
#include "platform/ui/ui.h"
#include "platform/ui/latin1.h"

namespace calvane {

namespace {
using ui::Q;
using ui::S;
bool Blank(const QLineEdit* e) { return e->text().trimmed().isEmpty(); }
}  // namespace

// Load adds these names to the list in this order and IsServerProvider looks the list's index up
// here, so the two must stay in step. The size 8 is repeated in the bounds check there and, as 7,
// in Load's search loop. Load compares names exactly: "SQLNCLI" and "SQLNCLI.1" are different
// entries.
const std::pair<const char*, bool> LoginFields::kProviders[8] = {
    {"SQLOLEDB", true},
    {"SQLNCLI", true},
    {"SQLNCLI.1", true},
    {"SQLNCLI10", true},
    {"SQLNCLI11", true},
    {"Microsoft.Jet.OLEDB.4.0", false},
    {"Microsoft.ACE.OLEDB.12.0", false},
    {"Microsoft.ACE.OLEDB.15.0", false},
};

// The controls and this object are children of frame, which deletes them. The provider list stays
// empty until Load runs, and without a provider the bits stay 0.
LoginFields::LoginFields(QWidget* frame, std::function<void()> onBitsChanged)
    : QObject(frame), onBitsChanged_(std::move(onBitsChanged)) {
    auto label = [&](const char* name, const char* text) {
        auto* l = new QLabel(QString::fromLatin1(text), frame);
        l->setObjectName(name);
        return l;
    };
    auto edit = [&](const char* name) {
        auto* e = new QLineEdit(frame);
        e->setObjectName(name);
        return e;
    };
    lblProvider = label("lblProvider", "Provider:");
    cboProvider = new QComboBox(frame);
    cboProvider->setObjectName("cboProvider");
    cboProvider->setEditable(false);
    lblDataSource = label("lblDataSource", "Data Source:");
    txtDataSource = edit("txtDataSource");
    lblCatalog = label("lblCatalog", "Initial Catalog:");
    txtCatalog = edit("txtCatalog");
    optLogin[0] = new QRadioButton("Use Windows Authentication", frame);
    optLogin[0]->setObjectName("optLogin_0");
    optLogin[1] = new QRadioButton("Use SQL Server Authentication", frame);
    optLogin[1]->setObjectName("optLogin_1");
    lblUserID = label("lblUserID", "User ID:");
    txtUserID = edit("txtUserID");
    lblPassword = label("lblPassword", "Password:");
    txtPassword = edit("txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    chkSavePassword = new QCheckBox("Save Password", frame);
    chkSavePassword->setObjectName("chkSavePassword");
    cmdTestConnection = new QPushButton("Test Connection", frame);
    cmdTestConnection->setObjectName("cmdTestConnection");
    // Keeps Enter in one of the dialog's fields from starting a connection test.
    cmdTestConnection->setAutoDefault(false);

    auto* grid = new QGridLayout(frame);
    int row = 0;
    grid->addWidget(lblProvider, row, 0);
    grid->addWidget(cboProvider, row++, 1);
    grid->addWidget(lblDataSource, row, 0);
    grid->addWidget(txtDataSource, row++, 1);
    grid->addWidget(lblCatalog, row, 0);
    grid->addWidget(txtCatalog, row++, 1);
    grid->addWidget(optLogin[0], row++, 0, 1, 2);
    grid->addWidget(optLogin[1], row++, 0, 1, 2);
    grid->addWidget(lblUserID, row, 0);
    grid->addWidget(txtUserID, row++, 1);
    grid->addWidget(lblPassword, row, 0);
    grid->addWidget(txtPassword, row++, 1);
    grid->addWidget(chkSavePassword, row, 0);
    grid->addWidget(cmdTestConnection, row++, 1, Qt::AlignRight);

    connect(cboProvider, &QComboBox::currentIndexChanged, this, [this] { ProviderChanged(); });
    // The two buttons exclude each other, so one switch toggles both. Only the one turned on is
    // handled, which runs LoginChanged once.
    for (auto* o : optLogin)
        connect(o, &QRadioButton::toggled, this, [this](bool on) {
            if (on) LoginChanged();
        });
    connect(txtDataSource, &QLineEdit::textChanged, this, [this] { CheckDataSource(); });
    connect(txtCatalog, &QLineEdit::textChanged, this, [this] { CheckCatalog(); });
    connect(txtUserID, &QLineEdit::textChanged, this, [this] { CheckUserID(); });
    connect(txtPassword, &QLineEdit::textChanged, this, [this] { CheckPassword(); });
    connect(cmdTestConnection, &QPushButton::clicked, this, [this] { TestConnection(); });
}

bool LoginFields::HasProvider() const { return cboProvider->currentIndex() >= 0; }

bool LoginFields::IsServerProvider() const {
    int i = cboProvider->currentIndex();
    return i >= 0 && i < 8 && kProviders[i].second;
}

// The callback runs after bits_ is stored, so it may read Bits(). CheckAll can call it several
// times in a row, while some bits still wait for their recheck.
void LoginFields::SetBit(int bit, bool on) {
    int before = bits_;
    bits_ = on ? (bits_ | bit) : (bits_ & ~bit);
    if (bits_ != before && onBitsChanged_) onBitsChanged_();
}

void LoginFields::CheckDataSource() { SetBit(DataSourceBit, HasProvider() && !Blank(txtDataSource)); }
void LoginFields::CheckCatalog() { SetBit(CatalogBit, HasProvider() && (!IsServerProvider() || !Blank(txtCatalog))); }
// Example: SQLNCLI.1 with data source, catalog and user filled in, SQL Server login and no
// password gives 1+2+4+8 = 15, short of AllBits (31). With Windows login the same fields give 31,
// because user and password then need no text. With a file provider the data source alone is
// enough for 31.
void LoginFields::CheckUserID() {
    SetBit(UserIDBit, HasProvider() && (!IsServerProvider() || optLogin[0]->isChecked() || !Blank(txtUserID)));
}
void LoginFields::CheckPassword() {
    SetBit(PasswordBit, HasProvider() && (!IsServerProvider() || optLogin[0]->isChecked() || !Blank(txtPassword)));
}
void LoginFields::CheckAll() {
    SetBit(ProviderBit, HasProvider());
    CheckDataSource();
    CheckCatalog();
    CheckUserID();
    CheckPassword();
}

// Disabling a field does not clear it: its text stays, and Assemble still reads it.
void LoginFields::ProviderChanged() {
    const bool any = HasProvider();
    const bool server = IsServerProvider();
    if (!any) {
        for (QWidget* w : std::initializer_list<QWidget*>{lblDataSource, txtDataSource, lblCatalog, txtCatalog, optLogin[0],
                                                          optLogin[1], lblUserID, txtUserID, lblPassword, txtPassword,
                                                          chkSavePassword, cmdTestConnection})
            w->setEnabled(false);
    } else if (server) {
        for (QWidget* w : std::initializer_list<QWidget*>{lblDataSource, txtDataSource, lblCatalog, txtCatalog, optLogin[0],
                                                          optLogin[1], cmdTestConnection})
            w->setEnabled(true);
        // The file branch renames this button, so a switch back to a server has to restore the
        // caption.
        optLogin[1]->setText("Use SQL Server Authentication");
        const bool login = optLogin[1]->isChecked();
        for (QWidget* w : std::initializer_list<QWidget*>{lblUserID, txtUserID, lblPassword, txtPassword, chkSavePassword})
            w->setEnabled(login);
    } else {
        lblDataSource->setEnabled(true);
        txtDataSource->setEnabled(true);
        lblCatalog->setEnabled(false);
        txtCatalog->setEnabled(false);
        optLogin[0]->setEnabled(false);
        optLogin[1]->setEnabled(true);
        optLogin[1]->setText("MS Access Login");
        // If Windows login was chosen, this runs LoginChanged at once; the lines after it still
        // set the final states.
        optLogin[1]->setChecked(true);
        for (QWidget* w : std::initializer_list<QWidget*>{lblUserID, txtUserID, lblPassword, txtPassword}) w->setEnabled(true);
        chkSavePassword->setEnabled(false);
        cmdTestConnection->setEnabled(true);
    }
    CheckAll();
}

void LoginFields::LoginChanged() {
    const bool login = optLogin[1]->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{lblUserID, txtUserID, lblPassword, txtPassword, chkSavePassword})
        w->setEnabled(login);
    // The loop above may just have enabled the box. Load calls this method after ProviderChanged,
    // so without this line the box would be open for file providers.
    if (HasProvider() && !IsServerProvider()) chkSavePassword->setEnabled(false);
    CheckAll();
}

void LoginFields::Load(const std::string& connectionString) {
    ConnectionStringBuilder b;
    b.SetConnectionString(connectionString);
    {
        // The first addItem would make that entry current and run ProviderChanged on a half-filled
        // list. The blocker holds the signal back, and -1 then leaves nothing chosen.
        QSignalBlocker block(cboProvider);
        cboProvider->clear();
        for (const auto& p : kProviders) cboProvider->addItem(QString::fromLatin1(p.first));
        cboProvider->setCurrentIndex(-1);
    }
    int found = -1;
    for (int i = 7; i >= 0; --i)
        if (b.Provider == kProviders[i].first) {
            found = i;
            break;
        }
    cboProvider->setCurrentIndex(found);
    // Called directly because setCurrentIndex sends no signal when found is -1, the index already
    // set.
    ProviderChanged();
    txtDataSource->setText(Q(b.DataSource));
    txtCatalog->setText(Q(b.Catalog));
    txtUserID->setText(Q(b.UserID));
    txtPassword->setText(Q(b.Password));
    if (found < 0) {
        optLogin[1]->setChecked(true);
        chkSavePassword->setChecked(false);
    } else if (kProviders[found].second) {
        (b.UseIntegratedSecurity ? optLogin[0] : optLogin[1])->setChecked(true);
        chkSavePassword->setChecked(b.SavePassword);
    } else {
        optLogin[1]->setChecked(true);
        // The box is disabled for file providers, but Assemble still reads its state, so
        // SavePassword is true for them after a load.
        chkSavePassword->setChecked(true);
    }
    // setChecked sends no signal when the button was already checked, so the enabling is redone
    // here.
    LoginChanged();
    CheckAll();
}

std::string LoginFields::Assemble() const {
    ConnectionStringBuilder b;
    b.Provider = HasProvider() ? S(cboProvider->currentText()) : std::string();
    b.DataSource = S(txtDataSource->text());
    b.Catalog = S(txtCatalog->text());
    b.UserID = S(txtUserID->text());
    b.Password = S(txtPassword->text());
    b.UseIntegratedSecurity = optLogin[0]->isChecked();
    b.SavePassword = chkSavePassword->isChecked();
    return b.ConnectionString();
}

// Uses a connection of its own and closes it again. An error ends in the message box and does not
// reach the caller.
void LoginFields::TestConnection() {
    const std::string text = Assemble();
    try {
        data::Connection cn;
        cn.Open(text);
        cn.Close();
        ui::MsgBox("Connection successful", ui::Buttons::OK, ui::Icon::Information, "Equipment Calibrations Test");
    } catch (...) {
        auto r = automation::CurrentError();
        ui::MsgBox("Connection unsuccessful.\nError Number: " + automation::NumberText(r.hresult) + "\n" + r.description,
                   ui::Buttons::OK, ui::Icon::Critical, "Equipment Calibrations Test");
    }
}

}  // namespace calvane
