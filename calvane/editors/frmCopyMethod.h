#pragma once
// The modal dialog that asks whether a definition is copied deep (its linked
// rows copied too) or shallow (the links shared).
#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

namespace calvane {

class frmCopyMethod : public QDialog {
public:
    explicit frmCopyMethod(QWidget* parent = nullptr);

    bool DeepCopy() const { return deepCopy_; }
    void SetDeepCopy(bool value);
    bool Cancel() const { return cancel_; }

    void Load();
    void ShowModal();

    void ClickOption(int index);
    void ClickOK();
    void ClickCancel();

    QLabel* imgQuestion;
    QLabel* lblCopyMethod;
    QRadioButton* optCopyMethod[2];
    QLabel* lblDeepCopy;
    QLabel* lblShallowCopy;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    // Esc and the frame's close box: Cancel.
    void reject() override;

private:
    bool deepCopy_ = true;
    bool cancel_ = true;
    bool loaded_ = false;
};

}  // namespace calvane
