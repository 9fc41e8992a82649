#pragma once
// The user-mode accuracy test window: the operator applies the pressure by
// hand, types the test's parameters and starts the auto accuracy test, which
// then runs in a result window of its own. "Exit Now" is the only way out.
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace trelwin {

class AATUserMode : public QWidget {
public:
    explicit AATUserMode(QWidget* parent = nullptr);

    // Handlers, as the controls run them.
    void Option1_Click(int index);
    void GoAAT_Click();
    void ExitnoAction_Click();

    // The line the last start built (also shown in Text1).
    std::string LastLine() const { return lastLine_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void WriteBoxes(bool pump);
    // Reads the six number boxes by their rules into the parameters; false
    // (the box named to the operator, nothing stored) when one is refused.
    bool ReadBoxes();
    QLineEdit* Box(const char* name) const;

    QPlainTextEdit* text1_;
    QRadioButton* on_;
    QRadioButton* off_;
    QPushButton* go_;
    bool exiting_ = false;
    bool running_ = false;  // a run started here is in progress
    std::string lastLine_;
};

}  // namespace trelwin
