/*
 * Holds the state of a modal settings dialog: plain values go in through the inline setters, the
 * widgets are built around them, and the getters hand the values back. The setters work only until
 * loaded_ is set, so a caller fills them in first, shows the window, and then reads Cancel()
 * before using the rest. Checks on the single inputs report into a bit mask that ValidityBits()
 * exposes.
 */
#pragma once
// The settings window of the equipment registry: the "Equipment Calibrations"
// connection (tab "Connection") and where the calibration due dates come from
// (tab "GAGE Pack"). Members set before loading, read back after OK.
#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

namespace calvane {

class LoginFields;

class frmEquipmentCalibrationsLogin : public QDialog {
    Q_OBJECT
public:
    // The three named flags take 32 + 64 + 128 = 224 of AllBits, which leaves the low five bits
    // (31) for other checks.
    enum : int { GagePackProviderBit = 32, SourceBit = 64, BackupBit = 128, AllBits = 255 };

    explicit frmEquipmentCalibrationsLogin(QWidget* parent = nullptr);

    std::string ConnectionString() const { return connectionString_; }
    // Ignored without any error once the window is loaded, as in the setters below; a late call
    // leaves the old value in place.
    void SetConnectionString(const std::string& s) {
        if (!loaded_) connectionString_ = s;
    }
    bool Cancel() const { return cancel_; }
    bool HideSkipDialog() const { return hideSkipDialog_; }
    void SetHideSkipDialog(bool v) {
        if (!loaded_) hideSkipDialog_ = v;
    }
    bool SyncToGagePack() const { return sync_; }
    void SetSyncToGagePack(bool v) {
        if (!loaded_) sync_ = v;
    }
    std::string GagePackProvider() const { return gagePackProvider_; }
    void SetGagePackProvider(const std::string& v) {
        if (!loaded_) gagePackProvider_ = v;
    }
    std::string SourceGagePackDatabase() const { return source_; }
    void SetSourceGagePackDatabase(const std::string& v) {
        if (!loaded_) source_ = v;
    }
    std::string BackupGagePackDatabase() const { return backup_; }
    void SetBackupGagePackDatabase(const std::string& v) {
        if (!loaded_) backup_ = v;
    }

    void Load();
    void SetCaption(const std::string& caption);
    void ShowModal();
    int ValidityBits() const;
    LoginFields* fields() const { return fields_; }

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void UpdateOK();
    void SetBit(int bit, bool on);
    void CheckGagePackProvider();
    void CheckSource();
    void CheckBackup();
    void SyncClicked();
    void ShowTab(int index);
    void Browse(bool source);
    void OK();

    QTabBar* tabOptions;
    QGroupBox* fraTabOptions[2];
    QCheckBox* chkSyncToGagePack;
    QLabel *lblGagePackProvider, *lblSourceGagePackDatabase, *lblBackupGagePackDatabase;
    QComboBox* cboGagePackProvider;
    QLineEdit *txtSourceGagePackDatabase, *txtBackupGagePackDatabase;
    QPushButton *cmdBrowseGagePackDatabase, *cmdBrowseBackupGagePackDatabase;
    QCheckBox* chkSkipDialog;
    QPushButton *cmdOK, *cmdCancel;
    LoginFields* fields_ = nullptr;

    std::string connectionString_;
    // Starts true, so a window that was created but not yet confirmed reads as cancelled.
    bool cancel_ = true;
    bool hideSkipDialog_ = false;
    bool sync_ = false;
    std::string gagePackProvider_ = "Microsoft.Jet.OLEDB.4.0";
    std::string source_;
    std::string backup_;
    int extraBits_ = 0;
    // Gate for the inline setters: while it is false they store their argument, afterwards they do
    // nothing.
    bool loaded_ = false;
};

}  // namespace calvane
