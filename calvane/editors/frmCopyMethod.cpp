/*
 * Asks for a copy method and keeps the answer in two flags that outlive the modal run. The caller
 * runs ShowModal, then reads Cancel and, if that is false, DeepCopy. The button signals lead to
 * the same Click methods that code can call directly, so both routes leave the same state.
 */
#include "calvane/editors/frmCopyMethod.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "calvane/editors/CalvaneCommon.h"

namespace calvane {

// Builds the window with deep copying checked, which matches the initial value of deepCopy_.
frmCopyMethod::frmCopyMethod(QWidget* parent) : QDialog(parent) {
    setObjectName("frmCopyMethod");
    setWindowTitle("Select Copy Method");
    setModal(true);
    imgQuestion = new QLabel(this);
    imgQuestion->setObjectName("imgQuestion");
    imgQuestion->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    lblCopyMethod = new QLabel("Which method of copying should be used?", this);
    lblCopyMethod->setObjectName("lblCopyMethod");
    optCopyMethod[0] = new QRadioButton("Deep Copying (recommended)", this);
    optCopyMethod[1] = new QRadioButton("Shallow Copying", this);
    lblDeepCopy = new QLabel(
        "This method makes a copy of every test (Leak Test, Excitation Test, Temperature and Pressure Profiles, "
        "etc.) that this test definition refers to.  Changes to these tests will not affect the original test "
        "definition.",
        this);
    lblDeepCopy->setObjectName("lblDeepCopy");
    lblShallowCopy = new QLabel(
        "This method copies only the references within the test definition to the other tests.  Any changes made "
        "to the other tests (Leak Test, Excitation Test, etc.) will affect the original test definition.",
        this);
    lblShallowCopy->setObjectName("lblShallowCopy");
    for (auto* l : {lblDeepCopy, lblShallowCopy}) l->setWordWrap(true);
    std::tie(cmdOK, cmdCancel) = MakeOKCancelButtons(this);
    optCopyMethod[0]->setChecked(true);

    auto* top = new QHBoxLayout;
    top->addWidget(imgQuestion);
    top->addWidget(lblCopyMethod, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(optCopyMethod[0]);
    layout->addWidget(lblDeepCopy);
    layout->addWidget(optCopyMethod[1]);
    layout->addWidget(lblShallowCopy);
    layout->addLayout(RightAlignedButtons({cmdOK, cmdCancel}));
    resize(420, 300);

    // The index carries the meaning: 0 is deep and 1 is shallow, as ClickOption and SetDeepCopy
    // assume. Both buttons share one object name, so the Index property tells them apart.
    for (int i = 0; i < 2; ++i) {
        optCopyMethod[i]->setObjectName("optCopyMethod");
        optCopyMethod[i]->setProperty("Index", i);
        connect(optCopyMethod[i], &QRadioButton::clicked, this, [this, i] { ClickOption(i); });
    }
    connect(cmdOK, &QPushButton::clicked, this, [this] { ClickOK(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { ClickCancel(); });
}

void frmCopyMethod::SetDeepCopy(bool value) {
    deepCopy_ = value;
    // The flag turns into an index the other way round: true checks button 0, false button 1.
    if (loaded_) optCopyMethod[value ? 0 : 1]->setChecked(true);
}

void frmCopyMethod::Load() { loaded_ = true; }

void frmCopyMethod::ShowModal() {
    Load();
    RunModal(*this);
    loaded_ = false;
}

void frmCopyMethod::ClickOption(int index) {
    // Needed when this is called without a real click. setChecked does not emit clicked, so the
    // handler is not entered again.
    optCopyMethod[index]->setChecked(true);
    deepCopy_ = index == 0;
}

void frmCopyMethod::ClickOK() {
    cancel_ = false;
    // A window driven without being shown has nothing to close, so just the flag is recorded.
    if (isVisible()) done(QDialog::Accepted);
}

void frmCopyMethod::ClickCancel() {
    // Every way out except OK ends here, so cancel_ is true unless OK came last.
    cancel_ = true;
    if (isVisible()) done(QDialog::Rejected);
}

// Esc and the close box are Cancel.
void frmCopyMethod::reject() { ClickCancel(); }

}  // namespace calvane
