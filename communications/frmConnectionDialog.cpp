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
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "communications/ConnectionDialog.h"
#include "communications/GpibBoard.h"
#include "communications/GpibDevice.h"
#include "communications/SerialPort.h"
#include "communications/TcpIp.h"
#include "communications/frmGpibDevices.h"
#include "communications/frmSerialPortOptions.h"
#include "communications/library.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"
#include "platform/automation/variant.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "platform/ui/latin1.h"

namespace communications {

namespace {

constexpr const char* kSerialTag = "Serial Port";
constexpr const char* kGpibTag = "GPIB";
constexpr const char* kTcpIpTag = "TCP/IP";

using ui::Q;
using ui::S;

// n right-aligned in width characters, as the lists show numbers.
std::string RightAligned(int n, int width) {
    std::string t = std::to_string(n);
    if (static_cast<int>(t.size()) < width) t.insert(0, static_cast<size_t>(width) - t.size(), ' ');
    return t;
}

// The number of a text when it is numeric and within [lo, hi].
bool NumberIn(const std::string& text, double lo, double hi, double& v) {
    if (!automation::IsNumericText(text)) return false;
    try {
        v = automation::NumberFromText(text);
    } catch (...) {
        return false;
    }
    return v >= lo && v <= hi;
}

// Position of the entry whose text is the number n ("  3" lists 3), -1 if none.
int EntryOfNumber(QComboBox* c, int n) {
    for (int i = 0; i < c->count(); ++i) {
        const std::string t = S(c->itemText(i));
        double v = 0;
        if (NumberIn(t, n, n, v)) return i;
    }
    return -1;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(name);
    return l;
}

QComboBox* NewList(QWidget* parent, const char* name, bool editable) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(editable);
    if (editable) c->setInsertPolicy(QComboBox::NoInsert);
    return c;
}

QLineEdit* NewText(QWidget* parent, const char* name, const char* text) {
    auto* t = new QLineEdit(QString::fromLatin1(text), parent);
    t->setObjectName(name);
    return t;
}

// Replaces the entries of a list without raising its notifications.
void FillList(QComboBox* c, const QStringList& items) {
    QSignalBlocker block(c);
    c->clear();
    c->addItems(items);
    c->setCurrentIndex(-1);
}

}  // namespace

frmConnectionDialog::frmConnectionDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("frmConnectionDialog");
    setWindowTitle("Select Connection");

    lblConnectionType_ = NewLabel(this, "lblConnectionType", "&Connection Type:");
    lstConnectionType_ = NewList(this, "lstConnectionType", false);
    lblConnectionType_->setBuddy(lstConnectionType_);

    // Serial group.
    auto* serial = new QGroupBox("Serial Port Settings - COM1:9600,8,N,1", this);
    serial->setObjectName("fraConnection(0)");
    serial->setProperty("Tag", kSerialTag);
    auto* sg = new QGridLayout(serial);
    auto* lblPort = NewLabel(serial, "lblSerialPort", "Port:");
    cboSerialPort_ = NewList(serial, "cboSerialPort", true);
    cboSerialPort_->setEditText("1");
    lblSerial_[0] = NewLabel(serial, "lblSerialBaudRate", "Baud Rate:");
    txtSerialBaudRate_ = NewText(serial, "txtSerialBaudRate", "9600");
    lblSerial_[1] = NewLabel(serial, "lblSerialDataBits", "Data Bits:");
    lstSerialDataBits_ = NewList(serial, "lstSerialDataBits", false);
    lblSerial_[2] = NewLabel(serial, "lblSerialParity", "Parity:");
    lstSerialParity_ = NewList(serial, "lstSerialParity", false);
    lblSerial_[3] = NewLabel(serial, "lblSerialStopBits", "Stop Bits:");
    lstSerialStopBits_ = NewList(serial, "lstSerialStopBits", false);
    cmdSerialConfigure_ = new QPushButton("Configure", serial);
    cmdSerialConfigure_->setObjectName("cmdSerialConfigure");
    cmdSerialOptions_ = new QPushButton("Options", serial);
    cmdSerialOptions_->setObjectName("cmdSerialOptions");
    sg->addWidget(lblPort, 0, 0);
    sg->addWidget(cboSerialPort_, 0, 1);
    sg->addWidget(lblSerial_[0], 1, 0);
    sg->addWidget(txtSerialBaudRate_, 1, 1);
    sg->addWidget(lblSerial_[1], 2, 0);
    sg->addWidget(lstSerialDataBits_, 2, 1);
    sg->addWidget(lblSerial_[2], 3, 0);
    sg->addWidget(lstSerialParity_, 3, 1);
    sg->addWidget(lblSerial_[3], 4, 0);
    sg->addWidget(lstSerialStopBits_, 4, 1);
    auto* sb = new QHBoxLayout;
    sb->addWidget(cmdSerialConfigure_);
    sb->addWidget(cmdSerialOptions_);
    sg->addLayout(sb, 5, 0, 1, 2);
    fraConnection_[0] = serial;

    // GPIB group.
    auto* gpibGroup = new QGroupBox("GPIB", this);
    gpibGroup->setObjectName("fraConnection(1)");
    gpibGroup->setProperty("Tag", kGpibTag);
    auto* gg = new QGridLayout(gpibGroup);
    auto* lblBoard = NewLabel(gpibGroup, "lblGpibBoard", "GPIB Board:");
    cboGpibBoard_ = NewList(gpibGroup, "cboGpibBoard", true);
    cboGpibBoard_->setEditText("GPIB0");
    lblGpibPrimaryAddress_ = NewLabel(gpibGroup, "lblGpibPrimaryAddress", "Primary Address:");
    lstGpibPrimaryAddress_ = NewList(gpibGroup, "lstGpibPrimaryAddress", false);
    lblGpibSecondaryAddress_ = NewLabel(gpibGroup, "lblGpibSecondaryAddress", "Secondary Address:");
    lstGpibSecondaryAddress_ = NewList(gpibGroup, "lstGpibSecondaryAddress", false);
    cmdGpibFindListeners_ = new QPushButton("Find Devices", gpibGroup);
    cmdGpibFindListeners_->setObjectName("cmdGpibFindListeners");
    gg->addWidget(lblBoard, 0, 0);
    gg->addWidget(cboGpibBoard_, 0, 1);
    gg->addWidget(lblGpibPrimaryAddress_, 1, 0);
    gg->addWidget(lstGpibPrimaryAddress_, 1, 1);
    gg->addWidget(lblGpibSecondaryAddress_, 2, 0);
    gg->addWidget(lstGpibSecondaryAddress_, 2, 1);
    gg->addWidget(cmdGpibFindListeners_, 3, 1);
    fraConnection_[1] = gpibGroup;

    // TCP/IP group.
    auto* tcp = new QGroupBox("TCP/IP", this);
    tcp->setObjectName("fraConnection(2)");
    tcp->setProperty("Tag", kTcpIpTag);
    auto* tg = new QGridLayout(tcp);
    tg->addWidget(NewLabel(tcp, "lblTcpIpAddress", "IP Address:"), 0, 0);
    auto* octets = new QHBoxLayout;
    const char* initial[4] = {"1", "0", "0", "127"};
    for (int i = 3; i >= 0; --i) {
        const std::string name = "txtTcpIpOctet(" + std::to_string(i) + ")";
        txtTcpIpOctet_[static_cast<size_t>(i)] = NewText(tcp, name.c_str(), initial[i]);
        octets->addWidget(txtTcpIpOctet_[static_cast<size_t>(i)]);
    }
    tg->addLayout(octets, 0, 1);
    tg->addWidget(NewLabel(tcp, "lblTcpIpPort", "Port:"), 1, 0);
    txtTcpIpPort_ = NewText(tcp, "txtTcpIpPort", "80");
    tg->addWidget(txtTcpIpPort_, 1, 1);
    fraConnection_[2] = tcp;

    cmdOk_ = new QPushButton("OK", this);
    cmdOk_->setObjectName("cmdOk");
    cmdOk_->setDefault(true);
    cmdCancel_ = new QPushButton("Cancel", this);
    cmdCancel_->setObjectName("cmdCancel");

    auto* top = new QHBoxLayout;
    top->addWidget(lblConnectionType_);
    top->addWidget(lstConnectionType_, 1);
    auto* groups = new QGridLayout;
    for (auto* g : fraConnection_) {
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
    resize(5400 / 15, 4200 / 15);

    // Notifications.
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
    for (auto* t : {txtSerialBaudRate_, txtTcpIpPort_})
        connect(t, &QLineEdit::textEdited, this, [this] { refusedCheck_ = false; });
    for (auto* t : txtTcpIpOctet_) {
        connect(t, &QLineEdit::textEdited, this, [this] { refusedCheck_ = false; });
        t->installEventFilter(this);
    }
    for (QWidget* w : {static_cast<QWidget*>(cboGpibBoard_), static_cast<QWidget*>(cboSerialPort_),
                       static_cast<QWidget*>(txtTcpIpPort_)})
        w->installEventFilter(this);
    if (cboGpibBoard_->lineEdit()) cboGpibBoard_->lineEdit()->installEventFilter(this);
    if (cboSerialPort_->lineEdit()) cboSerialPort_->lineEdit()->installEventFilter(this);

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
        try {
            msg("Error " + automation::NumberText(e.hresult) + "\r\n" + e.description);
        } catch (...) {
        }
    }
}

void frmConnectionDialog::msg(const std::string& text) { ui::MsgBox(text, ui::Buttons::OK); }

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
    if (types.size() == 1) lstConnectionType_->setCurrentIndex(0);
}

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
    for (; w; w = w->parentWidget()) {
        if (w == cboGpibBoard_ || w == cboSerialPort_ || w == txtSerialBaudRate_ || w == txtTcpIpPort_) return w;
        for (auto* t : txtTcpIpOctet_)
            if (w == t) return w;
        if (w == this) return nullptr;
    }
    return nullptr;
}

bool frmConnectionDialog::runCheck(QWidget* field) {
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
    if (checking_ || !now || now->window() != this) return;
    QWidget* field = validatedOwnerOf(old);
    if (!field || validatedOwnerOf(now) == field) return;
    // Cancel leaves without checks.
    if (now == cmdCancel_) return;
    checking_ = true;
    const bool ok = runCheck(field);
    if (!ok) {
        field->setFocus(Qt::OtherFocusReason);
        refusedCheck_ = true;
    } else {
        refusedCheck_ = false;
        if (field == txtTcpIpPort_ || field->objectName().startsWith("txtTcpIpOctet")) UpdateTcpIpCaption();
    }
    checking_ = false;
}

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
            if (t.size() != 1 || (ke->modifiers() & Qt::ControlModifier)) return false;
            const QChar ch = t.at(0);
            if (ch == '\r' || ch == '\n' || ch == '\t' || ch == QChar(27)) return false;
            if (ch == '.') {
                if (i > 0) txtTcpIpOctet_[static_cast<size_t>(i - 1)]->setFocus(Qt::TabFocusReason);
                return true;
            }
            if (ch == ':') {
                txtTcpIpPort_->setFocus(Qt::TabFocusReason);
                return true;
            }
            if (ch.isDigit() || ch == QChar(8) || ke->key() == Qt::Key_Backspace) return false;
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- GPIB group ----

void frmConnectionDialog::FillGpibSettings() {
    gpibFilling_ = true;
    QStringList boards;
    if (GpibBoards) {
        for (auto& b : GpibBoards->NewEnum())
            if (b) boards << Q(b->BoardName());
    }
    FillList(cboGpibBoard_, boards);
    if (!boards.isEmpty()) cboGpibBoard_->setCurrentIndex(0);
    QStringList pads;
    for (int p = 0; p <= 30; ++p) pads << Q(RightAligned(p, 2));
    FillList(lstGpibPrimaryAddress_, pads);
    lstGpibPrimaryAddress_->setCurrentIndex(0);
    QStringList sads{"none"};
    for (int s = 96; s <= 127; ++s) sads << Q(RightAligned(s, 3));
    FillList(lstGpibSecondaryAddress_, sads);
    lstGpibSecondaryAddress_->setCurrentIndex(0);
    EnableGpibControls();
    gpibFilling_ = false;
}

void frmConnectionDialog::EnableGpibControls() {
    const bool on = cboGpibBoard_->count() > 0 && !cboGpibBoard_->currentText().isEmpty();
    for (QWidget* w : {static_cast<QWidget*>(lblGpibPrimaryAddress_), static_cast<QWidget*>(lblGpibSecondaryAddress_),
                       static_cast<QWidget*>(lstGpibPrimaryAddress_), static_cast<QWidget*>(lstGpibSecondaryAddress_),
                       static_cast<QWidget*>(cmdGpibFindListeners_)})
        w->setEnabled(on);
}

int32_t frmConnectionDialog::GetGpibBoardIndex() {
    std::string t = rt::UCase(S(cboGpibBoard_->currentText()));
    if (t.empty()) return -1;
    if (t.rfind("GPIB", 0) == 0) t.erase(0, 4);
    double v = 0;
    if (NumberIn(t, 0, 99, v)) return rt::CLng(v);
    msg("GPIB Board Index (" + t + ") is invalid.");
    return -1;
}

std::shared_ptr<GpibBoard> frmConnectionDialog::GetGpibBoard(int32_t index) {
    const std::string name = "GPIB" + std::to_string(index);
    std::shared_ptr<communications::GpibBoard> board;
    if (GpibBoards) {
        try {
            board = GpibBoards->Item(automation::Variant(name));
        } catch (...) {
        }
        if (!board) board = GpibBoards->AddBoard(automation::Variant(index));
    }
    if (!board) {
        msg("GPIB Board (" + name + ") does not exist.");
        const int pos = cboGpibBoard_->findText(Q(name), Qt::MatchFixedString);
        QSignalBlocker block(cboGpibBoard_);
        if (pos >= 0) {
            cboGpibBoard_->removeItem(pos);
        } else {
            EnableGpibControls();
            cboGpibBoard_->setEditText("");
        }
        return nullptr;
    }
    std::string boardName;
    try {
        boardName = board->BoardName();
    } catch (...) {
        boardName = name;
    }
    if (cboGpibBoard_->findText(Q(boardName), Qt::MatchFixedString) < 0) {
        QSignalBlocker block(cboGpibBoard_);
        const QString typed = cboGpibBoard_->currentText();
        cboGpibBoard_->addItem(Q(name));
        cboGpibBoard_->setEditText(typed);
        EnableGpibControls();
    }
    return board;
}

void frmConnectionDialog::UpdateGpibCaption() {
    EnableGpibControls();
    fraConnection_[1]->setTitle("GPIB");
    const int32_t index = GetGpibBoardIndex();
    if (index < 0) return;
    auto board = GetGpibBoard(index);
    if (!board) return;
    const int sad = lstGpibSecondaryAddress_->currentIndex();
    const std::string title = board->BoardName() + " - PAD = " + std::to_string(lstGpibPrimaryAddress_->currentIndex()) +
                              ", SAD = " + (sad == 0 ? std::string("NOSAD") : std::to_string(sad + 95));
    fraConnection_[1]->setTitle(Q(title));
}

void frmConnectionDialog::gpibSelection_Click() {
    if (gpibFilling_) return;
    guarded([this] { UpdateGpibCaption(); });
}

bool frmConnectionDialog::ValidateGpibBoard() {
    bool ok = true;
    const bool empty = cboGpibBoard_->currentText().isEmpty();
    const int32_t index = GetGpibBoardIndex();
    if (!empty && index < 0) ok = false;
    else if (index >= 0 && !GetGpibBoard(index)) ok = false;
    UpdateGpibCaption();
    return ok;
}

void frmConnectionDialog::cmdGpibFindListeners_Click() {
    const int32_t index = GetGpibBoardIndex();
    if (index < 0) return;
    auto board = GetGpibBoard(index);
    if (!board) return;
    auto devices = board->FindListeners();
    frmGpibDevices listeners(OwnerForm ? OwnerForm : this);
    listeners.GpibDevices = devices;
    RunModal(listeners);
    if (listeners.Cancel() || !listeners.GpibDevice()) return;
    auto dev = listeners.GpibDevice();
    gpibFilling_ = true;
    try {
        lstGpibPrimaryAddress_->setCurrentIndex(dev->PrimaryAddress());
        const int32_t sad = dev->SecondaryAddress();
        lstGpibSecondaryAddress_->setCurrentIndex(sad == 0 ? 0 : sad - 95);
    } catch (...) {
        gpibFilling_ = false;
        throw;
    }
    gpibFilling_ = false;
}

// ---- serial group ----

void frmConnectionDialog::FillSerialSettings() {
    serialFilling_ = true;
    FillList(lstSerialDataBits_, {"5", "6", "7", "8"});
    lstSerialDataBits_->setCurrentIndex(3);
    FillList(lstSerialParity_, {"No Parity", "Odd Parity", "Even Parity", "Mark Parity", "Space Parity"});
    lstSerialParity_->setCurrentIndex(0);
    FillList(lstSerialStopBits_, {"1", "1.5", "2"});
    lstSerialStopBits_->setCurrentIndex(0);
    QStringList ports;
    if (SerialPorts) {
        for (auto& p : SerialPorts->NewEnum())
            if (p) ports << Q(RightAligned(p->CommPort(), 3));
    }
    FillList(cboSerialPort_, ports);
    if (!ports.isEmpty()) cboSerialPort_->setCurrentIndex(0);
    EnableSerialControls();
    serialFilling_ = false;
}

void frmConnectionDialog::EnableSerialControls() {
    const bool on = cboSerialPort_->count() > 0 && !cboSerialPort_->currentText().isEmpty();
    for (auto* l : lblSerial_) l->setEnabled(on);
    for (QWidget* w : {static_cast<QWidget*>(txtSerialBaudRate_), static_cast<QWidget*>(lstSerialDataBits_),
                       static_cast<QWidget*>(lstSerialParity_), static_cast<QWidget*>(lstSerialStopBits_),
                       static_cast<QWidget*>(cmdSerialConfigure_), static_cast<QWidget*>(cmdSerialOptions_)})
        w->setEnabled(on);
}

int32_t frmConnectionDialog::GetSerialPortNumber() {
    const std::string t = S(cboSerialPort_->currentText());
    if (t.empty()) return 0;
    double v = 0;
    if (NumberIn(t, 0, 255, v) && v > 0 && v < 256) return rt::CLng(v);
    msg("The selected serial port (COM" + t + ") is invalid.");
    return 0;
}

std::shared_ptr<SerialPort> frmConnectionDialog::GetSerialPort(int32_t port) {
    const std::string name = "COM" + std::to_string(port);
    bool exists = false;
    try {
        exists = SerialPortExists(port);
    } catch (...) {
    }
    if (exists) {
        std::shared_ptr<communications::SerialPort> sp;
        if (SerialPorts) {
            try {
                sp = SerialPorts->Item(automation::Variant(name));
            } catch (...) {
            }
            if (!sp) sp = SerialPorts->AddPort(automation::Variant(port));
        }
        if (!sp) {
            msg("Serial Port (" + name + ") could not be referenced.");
            return nullptr;
        }
        if (EntryOfNumber(cboSerialPort_, port) < 0) {
            QSignalBlocker block(cboSerialPort_);
            const QString typed = cboSerialPort_->currentText();
            cboSerialPort_->addItem(Q(RightAligned(port, 3)));
            cboSerialPort_->setEditText(typed);
        }
        return sp;
    }
    msg("Serial Port (" + name + ") does not exist.");
    if (SerialPorts) {
        try {
            SerialPorts->Remove(automation::Variant(name));
        } catch (...) {
        }
    }
    QSignalBlocker block(cboSerialPort_);
    const int pos = EntryOfNumber(cboSerialPort_, port);
    if (pos >= 0) cboSerialPort_->removeItem(pos);
    else cboSerialPort_->setEditText("");
    return nullptr;
}

std::shared_ptr<SerialPort> frmConnectionDialog::CurrentSerialPort() {
    const int32_t n = GetSerialPortNumber();
    return n > 0 ? GetSerialPort(n) : nullptr;
}

void frmConnectionDialog::UpdateSerialCaption() {
    auto sp = CurrentSerialPort();
    if (sp) fraConnection_[0]->setTitle(Q("Serial Port Settings - " + sp->Key()));
}

void frmConnectionDialog::ShowSerialSettings() {
    UpdateSerialCaption();
    EnableSerialControls();
    auto sp = CurrentSerialPort();
    if (!sp) return;
    serial::DCB dcb;
    if (!serial::BuildCommDCB(sp->Settings(), dcb)) return;
    const bool was = serialFilling_;
    serialFilling_ = true;
    txtSerialBaudRate_->setText(QString::number(dcb.BaudRate));
    lstSerialParity_->setCurrentIndex(dcb.Parity <= 4 ? dcb.Parity : -1);
    lstSerialDataBits_->setCurrentIndex(dcb.ByteSize >= 5 && dcb.ByteSize <= 8 ? dcb.ByteSize - 5 : -1);
    lstSerialStopBits_->setCurrentIndex(dcb.StopBits <= 2 ? dcb.StopBits : -1);
    serialFilling_ = was;
}

bool frmConnectionDialog::ApplySerialSettings() {
    auto sp = CurrentSerialPort();
    if (!sp) return false;
    std::string text;
    const int parity = lstSerialParity_->currentIndex();
    const int data = lstSerialDataBits_->currentIndex();
    const int stop = lstSerialStopBits_->currentIndex();
    if (parity >= 0 && parity <= 4 && data >= 0 && data <= 3 && stop >= 0 && stop <= 2) {
        static const char* const stopText[] = {"1", "1.5", "2"};
        text = S(txtSerialBaudRate_->text()) + "," + std::string(1, "noems"[parity]) + "," +
               std::string(1, "5678"[data]) + "," + stopText[stop];
    } else {
        text = sp->Settings();
    }
    bool ok = true;
    try {
        sp->SetSettings(text);
    } catch (...) {
        const auto e = automation::CurrentError();
        msg("Cannot update the settings string.\r\n" + e.description);
        // The refused text keeps the focus in the field that gave it.
        ok = false;
    }
    UpdateSerialCaption();
    return ok;
}

void frmConnectionDialog::serialSetting_Click() {
    if (serialFilling_) return;
    guarded([this] { ApplySerialSettings(); });
}

bool frmConnectionDialog::ValidateSerialPort() {
    bool ok = true;
    const bool empty = cboSerialPort_->currentText().isEmpty();
    const int32_t n = GetSerialPortNumber();
    if (n == 0 && !empty) ok = false;
    else if (n > 0 && !GetSerialPort(n)) ok = false;
    ShowSerialSettings();
    return ok;
}

bool frmConnectionDialog::ValidateSerialBaudRate() {
    if (!automation::IsNumericText(S(txtSerialBaudRate_->text()))) {
        msg("Please enter a valid numeric baud rate value.");
        ShowSerialSettings();
        return false;
    }
    return ApplySerialSettings();
}

void frmConnectionDialog::cmdSerialConfigure_Click() {
    try {
        auto sp = CurrentSerialPort();
        if (!sp) return;
        sp->CommConfigDialog(static_cast<int32_t>(winId()));
        ShowSerialSettings();
    } catch (...) {
        const auto e = automation::CurrentError();
        msg("Error " + automation::NumberText(e.hresult) + "\r\n" + e.description);
    }
}

void frmConnectionDialog::cmdSerialOptions_Click() {
    auto sp = CurrentSerialPort();
    if (!sp) return;
    frmSerialPortOptions options(OwnerForm ? OwnerForm : this);
    options.MultiDropAddress = sp->MultiDropAddress();
    options.SerialRxTerminator = sp->RxTerminator();
    options.SerialTxTerminator = sp->TxTerminator();
    RunModal(options);
    if (options.Cancel()) return;
    sp->SetMultiDropAddress(options.MultiDropAddress);
    sp->SetRxTerminator(options.SerialRxTerminator);
    sp->SetTxTerminator(options.SerialTxTerminator);
    UpdateSerialCaption();
}

// ---- TCP/IP group ----

bool frmConnectionDialog::ValidateOctet(int index) {
    if (index < 0 || index > 3) return false;
    QLineEdit* box = txtTcpIpOctet_[static_cast<size_t>(index)];
    const std::string t = rt::Trim(S(box->text()));
    box->setText(Q(t));
    double v = 0;
    if (NumberIn(t, 0, 255, v)) return true;
    msg("Please enter a numeric value between 0 and 255.");
    box->selectAll();
    return false;
}

bool frmConnectionDialog::ValidateTcpIpPort() {
    double v = 0;
    if (NumberIn(S(txtTcpIpPort_->text()), 0, 65535, v)) return true;
    msg("Please enter a numeric value between 0 and 65535.");
    txtTcpIpPort_->selectAll();
    return false;
}

void frmConnectionDialog::UpdateTcpIpCaption() {
    std::string t = "TCP/IP - ";
    for (int i = 3; i >= 0; --i) {
        t += S(txtTcpIpOctet_[static_cast<size_t>(i)]->text());
        if (i > 0) t += ".";
    }
    t += ":" + S(txtTcpIpPort_->text());
    fraConnection_[2]->setTitle(Q(t));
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
    connection_.reset();
    // The builders move the focus to the field at fault themselves.
    checking_ = true;
    try {
        CreateGpibConnection();
        CreateSerialConnection();
        CreateTcpIpConnection();
    } catch (...) {
        checking_ = false;
        throw;
    }
    checking_ = false;
    if (connection_) {
        cancel_ = false;
        close();
    }
}

void frmConnectionDialog::cmdCancel_Click() {
    cancel_ = true;
    close();
}

void frmConnectionDialog::CreateGpibConnection() {
    if (lstConnectionType_->currentIndex() < 0 || lstConnectionType_->currentText() != kGpibTag) return;
    const int32_t index = GetGpibBoardIndex();
    if (index < 0) return;
    auto board = GetGpibBoard(index);
    if (!board) return;
    if (lstGpibPrimaryAddress_->currentIndex() < 0) {
        msg("Please select a valid GPIB Primary address.");
        lstGpibPrimaryAddress_->setFocus();
        return;
    }
    const int sad = lstGpibSecondaryAddress_->currentIndex();
    if (sad < 0) {
        msg("Please select a valid GPIB Secondary address.");
        lstGpibSecondaryAddress_->setFocus();
        return;
    }
    auto device = board->GetDevice(lstGpibPrimaryAddress_->currentIndex(), sad == 0 ? 0 : sad + 95);
    connection_ = std::dynamic_pointer_cast<communications::Connection>(device);
}

void frmConnectionDialog::CreateSerialConnection() {
    if (lstConnectionType_->currentIndex() < 0 || lstConnectionType_->currentText() != kSerialTag) return;
    const int32_t n = GetSerialPortNumber();
    if (n <= 0) return;
    connection_ = std::dynamic_pointer_cast<communications::Connection>(GetSerialPort(n));
}

void frmConnectionDialog::CreateTcpIpConnection() {
    if (lstConnectionType_->currentIndex() < 0 || lstConnectionType_->currentText() != kTcpIpTag) return;
    std::string address;
    for (int i = 3; i >= 0; --i) {
        if (!ValidateOctet(i)) {
            txtTcpIpOctet_[static_cast<size_t>(i)]->setFocus();
            return;
        }
        address += S(txtTcpIpOctet_[static_cast<size_t>(i)]->text());
        if (i > 0) address += ".";
    }
    if (!ValidateTcpIpPort()) {
        txtTcpIpPort_->setFocus();
        return;
    }
    const int32_t port = rt::CLng(automation::NumberFromText(S(txtTcpIpPort_->text())));
    auto tcp = automation::CreateObjectAs<TcpIp>(TCPIP_CLASS);
    tcp->SetRemoteHost(address);
    tcp->SetRemotePort(static_cast<int16_t>(static_cast<uint16_t>(port & 0xFFFF)));
    connection_ = std::dynamic_pointer_cast<communications::Connection>(tcp);
}

}  // namespace communications
