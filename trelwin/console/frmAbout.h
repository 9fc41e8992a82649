#pragma once
// The about box: the program's title, its version and a feedback note, with a
// button that starts the computer's system-information program where there is one.
#include <QDialog>

#include <string>

class QLabel;
class QPushButton;

namespace trelwin {

// The program's title and version numbers, as the caption and the about box show them.
inline constexpr const char* kAppTitle = "Trelwin";
inline constexpr int kAppMajor = 3;
inline constexpr int kAppMinor = 1;
inline constexpr int kAppRevision = 1;

// The system-information program the System Info button starts. Empty (the
// default on this platform, which has no such program): the button says the
// information is unavailable.
struct AboutSettings {
    std::string SysInfoProgram;
};
extern AboutSettings AboutConfig;

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);

    // Starts the system-information program, or says it is unavailable.
    void StartSysInfo();

    void cmdOK_Click();
    void cmdSysInfo_Click() { StartSysInfo(); }

private:
    void Form_Load();

    QLabel* lblTitle_;
    QLabel* lblVersion_;
    QLabel* lblDescription_;
    QLabel* lblDisclaimer_;
    QLabel* picIcon_;
    QPushButton* cmdOK_;
    QPushButton* cmdSysInfo_;
};

}  // namespace trelwin
