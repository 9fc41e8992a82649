#pragma once
// The channel check: the port list of one scan table of one unit, a baseline
// data set, then data set after data set, each listing the ports that differ
// from the baseline by more than a threshold. Its window stops and restarts
// the check and ends it (EXIT, or closing the window).
#include <QWidget>

#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace trelwin {

// Shared by the check and the window's buttons.
struct ChannelCheckFlags {
    bool ChannelCheckRunning = false;
    bool ChannelCheckExitRequested = false;
};
extern ChannelCheckFlags ChannelCheckState;

class ChannelCheck : public QWidget {
public:
    explicit ChannelCheck(QWidget* parent = nullptr);

    // Box texts (ccdt, scntbl, ptctr as typed or written; Text2 with its CR LF).
    std::string Box(const std::string& name) const;
    void SetBox(const std::string& name, const std::string& text);
    void AppendText2(const std::string& text);

    QPushButton& StopCCK() { return *stop_; }
    QPushButton& EXIT_CCK() { return *exit_; }

    void StopClick();
    void ExitClick();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QPushButton* stop_;
    QPushButton* exit_;
    QLineEdit* ccdt_;
    QLineEdit* scntbl_;
    QLineEdit* ptctr_;
    QPlainTextEdit* text2_;
    std::string text2Text_;
};

// Runs the check in window (loaded and shown) until it is ended; line is the
// whole console line: keyword, threshold, unit address, scan-table number.
void RunChannelCheck(ChannelCheck& window, const std::string& line);

// The identity set-up window's wait: returns once SNIPAddDone is set (or the
// window has gone), sleeping in the event loop meanwhile.
void WaitForSNIPAdd(QWidget& window, const std::string& line);

}  // namespace trelwin
