#pragma once
// The modal login window of one catalog: the caller sets ConnectionString
// (and HideSkipDialog) before it loads, sets the caption, shows it, then reads
// Cancel and, after OK, ConnectionString and SkipDialog.
#include <QDialog>

#include <string>

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace calvane {

class LoginFields;

class frmDatabaseLogin : public QDialog {
    Q_OBJECT
public:
    explicit frmDatabaseLogin(QWidget* parent = nullptr);

    std::string ConnectionString() const { return connectionString_; }
    void SetConnectionString(const std::string& s) {
        if (!loaded_) connectionString_ = s;
    }
    bool Cancel() const { return cancel_; }
    bool SkipDialog() const { return skipDialog_; }
    void SetSkipDialog(bool v) {
        if (!loaded_) skipDialog_ = v;
    }
    bool HideSkipDialog() const { return hideSkipDialog_; }
    void SetHideSkipDialog(bool v) {
        if (!loaded_) hideSkipDialog_ = v;
    }

    // Fills the controls from the members set so far; once.
    void Load();
    // Loads, captions and shows the window modally.
    void SetCaption(const std::string& caption);
    void ShowModal();

    LoginFields* fields() const { return fields_; }
    int ValidityBits() const;

protected:
    void reject() override;

private:
    void UpdateOK();
    void OK();

    QGroupBox* fraTabOptions;
    QCheckBox* chkSkipDialog;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    LoginFields* fields_ = nullptr;
    std::string connectionString_;
    bool cancel_ = false;
    bool skipDialog_ = false;
    bool hideSkipDialog_ = false;
    bool loaded_ = false;
};

}  // namespace calvane
