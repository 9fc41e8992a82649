#pragma once
// The firmware download window: the operator picks a firmware file (loaded
// with or without a unit reset afterwards) or a command file that lists
// several, in a drive, folder and file list; the download routine waits for
// the choice through the shared flags below and writes its progress into the
// status box Text1. While a run is in progress the lists and start buttons
// ignore clicks; EXIT is taken after the run.
#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace trelwin {

struct FirmwareTables {
    bool FirmwareExitChosen = false;
    bool FirmwareStartChosen = false;
    bool FirmwareNoReset = false;
    bool FirmwareCommandFileMode = false;
    std::string FirmwareCommandFile;
    std::string FirmwareFileName;

    void reset() { *this = FirmwareTables(); }
};

extern FirmwareTables Firmware;

class FirmDn : public QWidget {
    Q_OBJECT
public:
    // The load step runs here.
    explicit FirmDn(QWidget* parent = nullptr);

    // The handlers of the controls.
    void Drive1_Change();
    void Dir1_Change();
    void File1_Click();
    void Command1_Click();  // "Update Firmware with RESET"
    void Command2_Click();  // EXIT
    void Command3_Click();  // "... BUT NO RESET"
    void Command4_Click();  // command file

    // The folder list's folder, and a folder chosen in it as a click does.
    std::string Dir1Path() const { return dir1Path_; }
    void Dir1_Click(const std::string& path);
    std::vector<std::string> File1Entries() const;
    bool File1_Select(const std::string& name);

    // Controls, for the download routine and the tests.
    QPushButton* Command1() const { return Command1_; }
    QPushButton* Command2() const { return Command2_; }
    QPushButton* Command3() const { return Command3_; }
    QPushButton* Command4() const { return Command4_; }
    QListWidget* Dir1() const { return Dir1_; }
    QListWidget* File1() const { return File1_; }

    // The status box.
    std::string StatusText() const { return status_; }
    void SetStatusText(const std::string& text);
    void AppendStatus(const std::string& text);

    // Set by the download routine while a run is in progress.
    void SetRunning(bool running) { running_ = running; }
    bool Running() const { return running_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Form_Load();
    void SetDir1Path(const std::string& path);
    void RefreshFile1();
    void StartSingle(bool noReset);
    std::string SelectedPath() const;

    QComboBox* Drive1_;
    QListWidget* Dir1_;
    QListWidget* File1_;
    QPushButton* Command1_;
    QPushButton* Command2_;
    QPushButton* Command3_;
    QPushButton* Command4_;
    QPlainTextEdit* Text1_;

    std::string dir1Path_;  // the folder list's folder
    std::string status_;
    bool running_ = false;
};

}  // namespace trelwin
