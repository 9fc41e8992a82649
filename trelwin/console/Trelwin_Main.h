#pragma once
// The main window of the program.
#include <QMainWindow>

namespace trelwin {

class ctlConsole;

class Trelwin_Main : public QMainWindow {
    Q_OBJECT
public:
    explicit Trelwin_Main(QWidget* parent = nullptr);
    ~Trelwin_Main() override;

    ctlConsole* txtConsole() const { return txtConsole_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ctlConsole* txtConsole_;
};

}  // namespace trelwin
