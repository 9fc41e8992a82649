#pragma once
// The coefficient upload window: the operator picks a drive, a folder and a
// coefficient load file, then BEGIN starts the upload into the scanner on
// connector 1 of the default unit, or EXIT leaves. The upload routine waits
// for the choice through the shared flags below and writes its progress into
// the status box Text1.
#include <QWidget>

#include <string>

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace trelwin {

struct CoeffLoadTables {
    bool CoeffLoadDone = false;       // the operator chose (BEGIN or EXIT)
    bool CoeffLoadCancelled = false;  // the choice was EXIT
    std::string CoeffLoadFileName;    // full path of the chosen file

    void reset() { *this = CoeffLoadTables(); }
};

extern CoeffLoadTables CoeffLoadState;

class CoeffLoad : public QWidget {
    Q_OBJECT
public:
    // Form_Load runs here.
    explicit CoeffLoad(QWidget* parent = nullptr);

    // The handlers of the controls.
    void Drive1_Change();
    void Drive1_GotFocus();
    void Dir1_Change();
    void Dir1_GotFocus();
    void File1_Click();
    void Command1_Click();
    void Command2_Click();

    // The folder list's path, and a path set on it as a click does.
    std::string Dir1Path() const { return dir1Path_; }
    void Dir1_Click(const std::string& path);
    // The file list's entries, and a click on one of them.
    std::vector<std::string> File1Entries() const;
    bool File1_Select(const std::string& name);

    // The status box.
    std::string StatusText() const;
    void SetStatusText(const std::string& text);
    void AppendStatus(const std::string& text);

    // The window was closed while the upload ran: it stops at the next line.
    bool StopRequested() const { return stopRequested_; }
    // The upload runs: EXIT and the close box end the reply wait it is in.
    void SetUploading(bool on) { uploading_ = on; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Form_Load();
    void SetDir1Path(const std::string& path);
    void RefreshFile1();

    QComboBox* Drive1_;
    QListWidget* Dir1_;
    QListWidget* File1_;
    QPushButton* Command1_;
    QPushButton* Command2_;
    QPlainTextEdit* Text1_;
    QLabel* Label3_;

    std::string driveText_;   // the chosen drive
    std::string folder_;      // the chosen folder
    std::string fileName_;    // the chosen file, without its folder
    std::string dir1Path_;    // the folder list's path
    std::string status_;      // the status box's text as written
    bool stopRequested_ = false;
    bool uploading_ = false;
};

}  // namespace trelwin
