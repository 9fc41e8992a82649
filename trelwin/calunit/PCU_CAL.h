#pragma once
// The calibration console window: a terminal-like output box (MainScreen) and
// a one-line input box (Text1) in which the four programs of a calibration
// set (PREP, CONF, ACQ, RDX) talk to the operator, the four program buttons
// and EXIT. The main console's PCU-CAL launcher opens it and waits until the
// window clears FormBusy.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace trelwin::calunit {

struct CalibrationSetup;

// Thrown out of a question when the operator pressed EXIT (or closed the
// window) while it waited: the running program ends and the window goes.
struct ProgramExit {};

class PCU_CAL : public QWidget {
    Q_OBJECT
public:
    explicit PCU_CAL(QWidget* parent = nullptr);
    ~PCU_CAL() override;

    // ---- the console ----
    // Appends one line: CR and LF become blanks, other control characters "*".
    void PrintX(const std::string& value);
    void PrintX(double value);
    void ClsX();
    // Ask the prompt in Text1 and wait for the Enter key. The answer is the
    // line from the answer column on. InputX: its leading number rounded
    // (halves to even) to a 16-bit integer, -99 clears FormBusy; InputXd: its
    // leading number; InputXs: the text. For InputXd and InputXs an answer
    // holding "-99" clears FormBusy. A number that does not fit is asked again.
    void InputX(const std::string& prompt, int16_t& answer);
    void InputXd(const std::string& prompt, double& answer);
    void InputXs(const std::string& prompt, std::string& answer);
    void DisablePrograms();
    // A line of text drawn on the window's own surface, outside the console
    // box, one below the previous one (the data reduction's progress lines).
    void DrawSurfaceLine(const std::string& line);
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

    // ---- shared with the programs ----
    // The number of units of the current set; kept from one program to the next.
    int16_t UnitCount = 0;
    // The set-up program's set; the transducer codes outlive a run.
    CalibrationSetup& Setup() { return *setup_; }
    // The exit request (FormBusy False) seen after a question: lets events
    // run first. True when the program must close the window and return.
    bool CheckExitRequest();
    // A key pressed while no answer is awaited, from BeginKeyWait on.
    void BeginKeyWait();
    bool KeyPressed() const { return keyPressed_; }
    bool ProgramRunning() const { return running_; }
    // EXIT was pressed (or the window closed) since the program started.
    bool ExitPressed() const { return exitPressed_; }

signals:
    // An answer is awaited: Text1 holds the prompt (tests type into it).
    void AnswerAwaited(const QString& prompt);
    // A key press is awaited (the continuous display of the set-up program).
    void KeyAwaited();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RunProgram(void (*program)(PCU_CAL&));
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
