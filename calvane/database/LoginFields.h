#pragma once
// The connection fields that both login dialogs show: provider, data source,
// catalog, the two ways to log in, user, password, Save Password and Test
// Connection, with their enabling rules and the five validity bits.
#include <QObject>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace calvane {

class LoginFields : public QObject {
    Q_OBJECT
public:
    // Validity bits of the fields.
    enum : int { ProviderBit = 1, DataSourceBit = 2, CatalogBit = 4, UserIDBit = 8, PasswordBit = 16, AllBits = 31 };

    // Creates the controls inside frame; onBitsChanged runs after any bit changes.
    LoginFields(QWidget* frame, std::function<void()> onBitsChanged);

    // Fills the fields from a connection string (the dialog's load).
    void Load(const std::string& connectionString);
    // The string the fields make now.
    std::string Assemble() const;
    int Bits() const { return bits_; }

    // Opens a connection on the assembled string and reports the outcome in a message box.
    void TestConnection();

    QComboBox* cboProvider;
    QLabel *lblProvider, *lblDataSource, *lblCatalog, *lblUserID, *lblPassword;
    QLineEdit *txtDataSource, *txtCatalog, *txtUserID, *txtPassword;
    QRadioButton* optLogin[2];
    QCheckBox* chkSavePassword;
    QPushButton* cmdTestConnection;

    // The providers offered, in order; true marks a server provider.
    static const std::pair<const char*, bool> kProviders[8];

private:
    bool IsServerProvider() const;
    bool HasProvider() const;
    void ProviderChanged();
    void LoginChanged();
    void SetBit(int bit, bool on);
    void CheckAll();
    void CheckDataSource();
    void CheckCatalog();
    void CheckUserID();
    void CheckPassword();

    int bits_ = 0;
    std::function<void()> onBitsChanged_;
};

}  // namespace calvane
