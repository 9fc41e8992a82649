#pragma once
// The main window of the program: the unit-address box, the function and
// section lists, the console with its status box (or the splash picture in
// their place), the CONTINUE button, the toolbar, and the start-up and
// shut-down of the whole program, which run in its load, activation and
// unload handlers. Defined in three files: the controls, their layout and the
// window's events (Trelwin_Main.cpp), the start-up and shut-down
// (main_startup.cpp), the toolbar (main_toolbar.cpp).
#include "trelwin/console/macro_host.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolBar;

namespace trelwin {

class ctlConsole;

class Trelwin_Main : public QMainWindow, public MacroHost {
    Q_OBJECT
public:
    // The load handler runs here: the window is prepared and its placement restored.
    explicit Trelwin_Main(QWidget* parent = nullptr);
    ~Trelwin_Main() override;

    ctlConsole* txtConsole() const { return txtConsole_; }

    // The activation handler: the start-up on the first activation, then the
    // section list and the unlocking of the window. Showing the window calls it.
    void Form_Activate();
    // The unload's shut-down: rolls a fast-log file holding records, closes
    // every unit connection, saves the placement and closes the logs.
    void Form_Unload();
    // The clean end chosen by the user (Cancel on a box that offers quitting):
    // logs, fast-log file and sockets closed, placement saved, program ended.
    void EndProgram();
    bool Ended() const { return ended_; }

    // The command line the start-up reads (the program's own unless set).
    void SetCommandLine(const std::string& line) { commandLine_ = line; }

    // Layout: lays the controls out for an inner area of w x h twips.
    void Form_Resize();
    void LayoutControls(int wTwips, int hTwips, bool minimized);
    // A control's rectangle in twips (relative to its frame for the console,
    // status box and splash picture), by its name ("fraSplash(0)" for a frame).
    QRect ControlRect(const std::string& name) const;

    void tbrMain_ButtonClick(const std::string& key);
    void cmdClearConsole_Click();
    void ShowSplashFrame();
    bool SplashShown() const;

    // MacroHost
    void SetFunctionList(const std::vector<std::string>& entries) override;
    int FunctionListIndex() const override;
    int SectionListIndex() const override;
    void SetSectionListIndex(int index) override;
    void EnableUI(bool enabled) override;
    void SetStopEnabled(bool enabled) override;
    void ShowConsoleFrame() override;
    std::string StatusText() const override;
    void SetStatusText(const std::string& text) override;
    void FocusStatus() override;
    void SetContinueEnabled(bool enabled) override;
    void SetContinueCaption(const std::string& caption) override;
    void SetIpAddressText(const std::string& text) override;
    std::string IpAddressText() const override;
    std::string ListedUnitIP(int k) const override;
    int ListedUnitIndex(int k) const override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Form_Load();
    void MakeToolbar();
    // The configuration window, where the data path is corrected.
    static void RunConfigure();
    void ReadStartupFiles();
    void RunStartup();
    void DeviceLoop();
    void OpenFirstFastLogFile();
    void ApplyGeometry();
    void Guarded(const std::function<void()>& handler);
    void CloseAllConnections(bool pumpEach);

    QWidget* canvas_;
    QToolBar* tbrMain_;
    std::map<std::string, QAction*> buttons_;
    QPlainTextEdit* txtIpAddress_;
    QPushButton* cmdClearConsole_;
    QLabel* lblFunctions_;
    QListWidget* lstMacroList_;
    QLabel* lblCommandGroup_;
    QListWidget* lstSectionList_;
    QPushButton* cmdContinue_;
    QFrame* fraSplash0_;
    QFrame* fraSplash1_;
    ctlConsole* txtConsole_;
    QPlainTextEdit* txtStatus_;
    QLabel* imgSplash_;
    std::map<std::string, QPixmap> imlSplash_;

    std::map<std::string, QRect> rects_;  // twips
    std::optional<std::string> commandLine_;
    bool activating_ = false;
    int running_ = 0;  // handlers of the window's controls now running (nested)
    bool activationQueued_ = false;
    // Another window of the program stood in for this one since its last
    // activation: the next one is a return to it, not one from another program.
    bool leftForOwnWindow_ = false;
    bool unloaded_ = false;
    bool ended_ = false;
    // The control that had the keyboard when a lock took it (see EnableUI).
    QPointer<QWidget> parkedFocus_;
};

// Work that every activation of the main window does before its start-up
// steps, registered by the modules that own the values it resets.
void AddActivationStep(std::function<void()> step);

}  // namespace trelwin
