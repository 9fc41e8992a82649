// The connection window itself: its layout, the choice of connection type,
// the field checks on focus moves (and the octet keys), and OK and Cancel.
// Each group's controls and routines are in dialog_serial_group.cpp,
// dialog_gpib_group.cpp and dialog_tcpip_group.cpp.
#include "communications/frmConnectionDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "communications/Collections.h"
#include "communications/ConnectionDialog.h"
#include "communications/dialog_controls.h"
#include "platform/automation/error.h"
#include "platform/ui/latin1.h"
#include "platform/ui/ui.h"

namespace communications {

using namespace dialog;
using ui::Q;
using ui::S;

frmConnectionDialog::frmConnectionDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmConnectionDialog");
    setWindowTitle("Select Connection");

    lblConnectionType_ = NewLabel(this, "lblConnectionType", "&Connection Type:");
    lstConnectionType_ = NewList(this, "lstConnectionType", false);
    lblConnectionType_->setBuddy(lstConnectionType_);

    // The array order only fixes the indices. lstConnectionType_Click finds a group by its "Tag"
    // property, so a new group needs a tag equal to its entry in the type list.
    fraConnection_[0] = BuildSerialGroup();
    fraConnection_[1] = BuildGpibGroup();
    fraConnection_[2] = BuildTcpIpGroup();

    cmdOk_ = new QPushButton("OK", this);
    cmdOk_->setObjectName("cmdOk");
    // Enter in a text field clicks the default button without moving the focus, so no focus check
    // runs first. cmdOk_Click therefore checks the focused field itself.
    cmdOk_->setDefault(true);
    cmdCancel_ = new QPushButton("Cancel", this);
    cmdCancel_->setObjectName("cmdCancel");

    auto* top = new QHBoxLayout;
    top->addWidget(lblConnectionType_);
    top->addWidget(lstConnectionType_, 1);
    auto* groups = new QGridLayout;
    for (auto* g : fraConnection_) {
        // All groups share one grid cell and start hidden; lstConnectionType_Click shows at most
        // one of them at a time.
        groups->addWidget(g, 0, 0);
        g->setVisible(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOk_);
    buttons->addWidget(cmdCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(groups, 1);
    layout->addLayout(buttons);
    // Gives an initial size of 360 by 280 pixels; the layout may still enlarge it.
    resize(5400 / 15, 4200 / 15);

    // Must come after the groups are built, because it dereferences their controls.
    ConnectNotifications();
}

// The controls' notifications, and the field checks on focus moves.
void frmConnectionDialog::ConnectNotifications() {
    // Qt does not support exceptions leaving a slot, so handlers wrapped in guarded end in a
    // message instead.
    connect(lstConnectionType_, &QComboBox::currentIndexChanged, this,
            [this](int) { guarded([this] { lstConnectionType_Click(); }); });
    connect(cboGpibBoard_, &QComboBox::currentIndexChanged, this, [this](int) { gpibSelection_Click(); });
    connect(lstGpibPrimaryAddress_, &QComboBox::currentIndexChanged, this, [this](int) { gpibSelection_Click(); });
    connect(lstGpibSecondaryAddress_, &QComboBox::currentIndexChanged, this,
            [this](int) { gpibSelection_Click(); });
    connect(cmdGpibFindListeners_, &QPushButton::clicked, this,
            [this] { guarded([this] { cmdGpibFindListeners_Click(); }); });
    connect(cboSerialPort_, &QComboBox::currentIndexChanged, this,
            [this](int) { guarded([this] { ShowSerialSettings(); }); });
    for (auto* l : {lstSerialDataBits_, lstSerialParity_, lstSerialStopBits_})
        connect(l, &QComboBox::currentIndexChanged, this, [this](int) { serialSetting_Click(); });
    connect(cmdSerialConfigure_, &QPushButton::clicked, this, [this] { cmdSerialConfigure_Click(); });
    connect(cmdSerialOptions_, &QPushButton::clicked, this,
            [this] { guarded([this] { cmdSerialOptions_Click(); }); });
    connect(cmdOk_, &QPushButton::clicked, this, [this] { guarded([this] { cmdOk_Click(); }); });
    connect(cmdCancel_, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

    // Typing after a refused check lets the next move be checked afresh.
    for (auto* c : {cboGpibBoard_, cboSerialPort_})
        connect(c, &QComboBox::editTextChanged, this, [this] { refusedCheck_ = false; });
    // textEdited fires for typing only, not for setText, so text written by the program leaves
    // refusedCheck_ alone.
    for (auto* t : {txtSerialBaudRate_, txtTcpIpPort_})
        connect(t, &QLineEdit::textEdited, this, [this] { refusedCheck_ = false; });
    for (auto* t : txtTcpIpOctet_) {
        connect(t, &QLineEdit::textEdited, this, [this] { refusedCheck_ = false; });
        t->installEventFilter(this);
    }
    for (QWidget* w : {static_cast<QWidget*>(cboGpibBoard_), static_cast<QWidget*>(cboSerialPort_),
                       static_cast<QWidget*>(txtTcpIpPort_)})
        w->installEventFilter(this);
    // lineEdit() is null for a combo box that is not editable, hence the test. The inner edit is a
    // widget of its own and needs its own filter.
    if (cboGpibBoard_->lineEdit()) cboGpibBoard_->lineEdit()->installEventFilter(this);
    if (cboSerialPort_->lineEdit()) cboSerialPort_->lineEdit()->installEventFilter(this);

    // This signal covers the whole application, so onFocusChanged has to sort out moves that
    // belong to other windows.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { onFocusChanged(old, now); });
}

frmConnectionDialog::~frmConnectionDialog() = default;

// Errors of the connection classes end the action, never the client: they are
// shown as the other errors of the window are.
void frmConnectionDialog::guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        const auto e = automation::CurrentError();
        // Building or showing the message can throw as well. That second error is dropped so that
        // nothing escapes from guarded.
        try {
            msg("Error " + automation::NumberText(e.hresult) + "\r\n" + e.description);
        } catch (...) {
        }
    }
}

void frmConnectionDialog::msg(const std::string& text) { ui::MsgBox(text, ui::Buttons::OK); }

// Loading waits for the first show, so Flags and any ready-made SerialPorts or GpibBoards must be
// set before then. loaded_ is set before Form_Load runs, so a failed load is not repeated on a
// later show.
void frmConnectionDialog::showEvent(QShowEvent* e) {
    if (!loaded_) {
        loaded_ = true;
        guarded([this] { Form_Load(); });
    }
    QDialog::showEvent(e);
}

void frmConnectionDialog::Form_Load() {
    FillList(lstConnectionType_, {});
    QStringList types;
    if (!(Flags & CONNDLG_HIDESERIAL)) {
        // A collection that is already set is kept. For a hidden type none is created here.
        if (!SerialPorts) SerialPorts = NewSerialPorts();
        FillSerialSettings();
        types << kSerialTag;
    }
    if (!(Flags & CONNDLG_HIDEGPIB)) {
        if (!GpibBoards) GpibBoards = NewGpibBoards();
        FillGpibSettings();
        types << kGpibTag;
    }
    if (!(Flags & CONNDLG_HIDETCPIP)) types << kTcpIpTag;
    FillList(lstConnectionType_, types);
    cmdOk_->setEnabled(!types.isEmpty());
    // With a single type there is nothing to choose, so it is selected at once. For example,
    // CONNDLG_HIDESERIAL and CONNDLG_HIDEGPIB together leave only kTcpIpTag, at index 0.
    if (types.size() == 1) lstConnectionType_->setCurrentIndex(0);
}

// Hides the old group before looking for the new one. With no selection the index is -1, no group
// matches, and OK is disabled.
void frmConnectionDialog::lstConnectionType_Click() {
    if (visibleGroup_) visibleGroup_->setVisible(false);
    visibleGroup_ = nullptr;
    const QString type = lstConnectionType_->currentText();
    for (auto* g : fraConnection_) {
        if (lstConnectionType_->currentIndex() >= 0 && g->property("Tag").toString() == type) {
            visibleGroup_ = g;
            g->setVisible(true);
            break;
        }
    }
    cmdOk_->setEnabled(visibleGroup_ != nullptr);
}

// ---- field checks on focus moves ----

QWidget* frmConnectionDialog::validatedOwnerOf(QWidget* w) const {
    // The focus may sit on an inner widget, such as the edit of a combo box, so the walk goes up
    // the parents until it meets a checked field. It gives null at the dialog itself, for a null
    // start and for widgets without a check.
    for (; w; w = w->parentWidget()) {
        if (w == cboGpibBoard_ || w == cboSerialPort_ || w == txtSerialBaudRate_ || w == txtTcpIpPort_) return w;
        for (auto* t : txtTcpIpOctet_)
            if (w == t) return w;
        if (w == this) return nullptr;
    }
    return nullptr;
}

bool frmConnectionDialog::runCheck(QWidget* field) {
    // A check that throws leaves this true: guarded shows the error, and the field counts as
    // passed, so the user is not held in it.
    bool ok = true;
    guarded([&] {
        if (field == cboGpibBoard_) ok = ValidateGpibBoard();
        else if (field == cboSerialPort_) ok = ValidateSerialPort();
        else if (field == txtSerialBaudRate_) ok = ValidateSerialBaudRate();
        else if (field == txtTcpIpPort_) ok = ValidateTcpIpPort();
        else
            for (int i = 0; i < 4; ++i)
                if (field == txtTcpIpOctet_[static_cast<size_t>(i)]) ok = ValidateOctet(i);
    });
    return ok;
}

void frmConnectionDialog::onFocusChanged(QWidget* old, QWidget* now) {
    // now is null when no widget of the application gets the focus, and it lies in another window
    // when a message box opens. Neither counts as leaving a field.
    if (checking_ || !now || now->window() != this) return;
    QWidget* field = validatedOwnerOf(old);
    if (!field || validatedOwnerOf(now) == field) return;
    // Cancel leaves without checks.
    if (now == cmdCancel_) return;
    // setFocus below emits focusChanged again. Without this flag, a refused move from the port to
    // an octet would go on to check the octet just entered.
    checking_ = true;
    const bool ok = runCheck(field);
    if (!ok) {
        field->setFocus(Qt::OtherFocusReason);
        // A mouse press on OK moves the focus first, and the click follows even though the focus
        // was put back. This flag lets cmdOk_Click ignore that click.
        refusedCheck_ = true;
    } else {
        refusedCheck_ = false;
        if (field == txtTcpIpPort_ || field->objectName().startsWith("txtTcpIpOctet")) UpdateTcpIpCaption();
    }
    checking_ = false;
}

// Returning true swallows a key and false lets the box have it. FocusIn falls through to the base
// class, so the widget still receives it.
bool frmConnectionDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // Entering a box selects its whole text.
        if (auto* le = qobject_cast<QLineEdit*>(watched)) le->selectAll();
        else if (auto* c = qobject_cast<QComboBox*>(watched); c && c->lineEdit()) c->lineEdit()->selectAll();
    } else if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        for (int i = 0; i < 4; ++i) {
            if (watched != txtTcpIpOctet_[static_cast<size_t>(i)]) continue;
            const QString t = ke->text();
            // Keys without text, such as the arrows, and Ctrl shortcuts such as copy and paste
            // pass through.
            if (t.size() != 1 || (ke->modifiers() & Qt::ControlModifier)) return false;
            const QChar ch = t.at(0);
            // Enter, Tab and Escape pass so that the dialog's own handling of them keeps working.
            if (ch == '\r' || ch == '\n' || ch == '\t' || ch == QChar(27)) return false;
            if (ch == '.') {
                // The dot itself is never entered. It moves the focus to the box with the next
                // lower index, and in box 0 it is just swallowed.
                if (i > 0) txtTcpIpOctet_[static_cast<size_t>(i - 1)]->setFocus(Qt::TabFocusReason);
                return true;
            }
            if (ch == ':') {
                txtTcpIpPort_->setFocus(Qt::TabFocusReason);
                return true;
            }
            // Digits and backspace reach the box; other characters end at the return below. So "7"
            // is typed and "a" is dropped.
            if (ch.isDigit() || ch == QChar(8) || ke->key() == Qt::Key_Backspace) return false;
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- OK / Cancel ----

void frmConnectionDialog::cmdOk_Click() {
    // A click whose focus move was just refused does not count; Enter in a
    // field checks the field as a move to OK would.
    if (refusedCheck_) {
        refusedCheck_ = false;
        return;
    }
    if (QWidget* field = validatedOwnerOf(QApplication::focusWidget())) {
        if (!runCheck(field)) return;
    }
    // Clears the result of an earlier OK, so that the test after the builders sees only what this
    // run made.
    connection_.reset();
    // The builders move the focus to the field at fault themselves.
    checking_ = true;
    try {
        CreateGpibConnection();
        CreateSerialConnection();
        CreateTcpIpConnection();
    } catch (...) {
        // The flag must be cleared before the error goes on to guarded, or the focus checks would
        // stay off for as long as the dialog lives.
        checking_ = false;
        throw;
    }
    checking_ = false;
    // If no builder made a connection the window stays open, so the user can correct the input and
    // press OK again.
    if (connection_) {
        cancel_ = false;
        close();
    }
}

void frmConnectionDialog::cmdCancel_Click() {
    cancel_ = true;
    close();
}

}  // namespace communications
