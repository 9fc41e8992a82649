#pragma once
// The calibration console window: a terminal-like output box (MainScreen) and
// a one-line input box (Text1) in which the four programs of a calibration
// set (PREP, CONF, ACQ, RDX) talk to the operator, the four program buttons
// and EXIT. The main console's PCU-CAL launcher opens it and waits until the
// window clears FormBusy. The programs talk to it through ProgramConsole.
#include "trelwin/calunit/program_console.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace trelwin::calunit {

class PCU_CAL : public QWidget, public ProgramConsole {
    Q_OBJECT
public:
    explicit PCU_CAL(QWidget* parent = nullptr);
    ~PCU_CAL() override;

    // ---- the console (program_console.h) ----
    void PrintX(const std::string& value) override;
    void PrintX(double value) override;
    void ClsX() override;
    void InputX(const std::string& prompt, int16_t& answer) override;
    void InputXd(const std::string& prompt, double& answer) override;
    void InputXs(const std::string& prompt, std::string& answer) override;
    void DisablePrograms();
    void DrawSurfaceLine(const std::string& line) override;
    const std::vector<std::string>& SurfaceLines() const { return surfaceLines_; }
    void EnablePrograms();

    // The whole console text (CR LF after each line).
    const std::string& ConsoleText() const { return text_; }

    // ---- the buttons ----
    void PREP_517_Click();
    void CONF_517_Click();
    void ACQ_517_Click();
    void RDX_517_Click();
    void EXIT_Click();

    // ---- shared with the programs (program_console.h) ----
    CalibrationSetup& Setup() override { return *setup_; }
    bool CheckExitRequest() override;
    void BeginKeyWait() override;
    bool KeyPressed() const override { return keyPressed_; }
    bool ProgramRunning() const { return running_; }
    bool ExitPressed() const override { return exitPressed_; }

signals:
    // An answer is awaited: Text1 holds the prompt (tests type into it).
    void AnswerAwaited(const QString& prompt);
    // A key press is awaited (the continuous display of the set-up program).
    void KeyAwaited();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunProgram(void (*program)(ProgramConsole&));
    // The common input procedure; returns the answer text.
    std::string AskLine(const std::string& prompt, bool pausing);
    // The echo of the answered line, then the input box left white and empty.
    void FinishAnswer();
    // An answer whose number does not fit: echoed, refused, asked again.
    void RefuseNumber();
    void SetInputColour(bool waiting);

    QPushButton* PREP_517_;
    QPushButton* CONF_517_;
    QPushButton* ACQ_517_;
    QPushButton* RDX_517_;
    QPushButton* EXIT_;
    QPlainTextEdit* MainScreen_;
    QPlainTextEdit* Text1_;
    QLabel* Surface_;
    std::vector<std::string> surfaceLines_;
    QString surfaceText_;  // the lines joined, as the surface shows them
    std::unique_ptr<CalibrationSetup> setup_;
    std::string text_;
    std::string lastLine_;  // the input line as the last answer left it
    bool awaiting_ = false;
    bool keyWait_ = false;
    bool keyPressed_ = false;
    bool exitPressed_ = false;
    bool running_ = false;
};

}  // namespace trelwin::calunit
