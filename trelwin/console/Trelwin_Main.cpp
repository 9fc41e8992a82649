#include "trelwin/console/Trelwin_Main.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/system/events.h"
#include "platform/system/host.h"
#include "platform/ui/form_fonts.h"
#include "platform/ui/latin1.h"
#include "platform/ui/ui.h"
#include "trelwin/console/ctlConsole.h"
#include "trelwin/console/form_twips.h"
#include "trelwin/console/frmAbout.h"
#include "trelwin/console/function_file.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/macro_lines.h"
#include "trelwin/console/macro_runner.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/console/window_placement.h"
#include "trelwin/link/cal_readouts.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/fast_log.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/wait.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

namespace trelwin {

namespace {

using ui::Q;

// Texts of the system keep CR LF line breaks; a text box shows plain ones.
QString ToBox(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return Q(out);
}

std::string FromBox(const QString& q) {
    const QByteArray b = q.toLatin1();
    std::string out;
    for (char c : b) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

QPixmap SplashPicture(const QString& caption) {
    QPixmap pix(640, 536);
    pix.fill(QColor(0, 32, 96));
    QPainter p(&pix);
    p.setPen(Qt::white);
    QFont f = ui::FormFont("Arial");
    f.setPixelSize(64);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 120, 640, 120), Qt::AlignCenter, "Trelwin");
    f.setPixelSize(28);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(0, 260, 640, 60), Qt::AlignCenter, caption);
    return pix;
}

struct DesignRect {
    const char* name;
    int x, y, w, h;
};

// The design rectangles in twips (inside a frame: relative to the frame).
// The two list captions are as wide as their lists: at the desktop's wider
// fonts a narrower caption cut "Functions Available".
constexpr DesignRect kDesign[] = {
    {"tbrMain", 0, 0, 12375, 600},           {"txtIpAddress", 120, 720, 4935, 735},
    {"cmdClearConsole", 10560, 720, 1695, 615}, {"lblFunctions", 120, 1680, 2055, 255},
    {"lstMacroList", 120, 2040, 2055, 4620},  {"lblCommandGroup", 120, 6960, 2055, 255},
    {"lstSectionList", 120, 7320, 2055, 1260}, {"cmdContinue", 120, 8880, 2055, 855},
    {"fraSplash(0)", 2400, 1560, 9855, 8295},  {"txtConsole", 120, 120, 9615, 6975},
    {"txtStatus", 120, 7320, 9615, 855},       {"fraSplash(1)", 2400, 1560, 9855, 8295},
    {"imgSplash", 120, 120, 9600, 8055},
};

constexpr int kDesignWidth = 12375;
constexpr int kDesignHeight = 9975;

}  // namespace

Trelwin_Main::Trelwin_Main(QWidget* parent) : QMainWindow(parent) {
    setObjectName("Trelwin_Main");
    // Which window of the program becomes active tells a return from one of
    // them apart from a return from another program.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
    setWindowTitle("Trelwin");
    canvas_ = new QWidget(this);
    canvas_->setObjectName("canvas");
    setCentralWidget(canvas_);
    const QFont font = ui::FormFont("Arial", 9.75);
    canvas_->setFont(font);

    MakeToolbar();

    txtIpAddress_ = new QPlainTextEdit(canvas_);
    txtIpAddress_->setObjectName("txtIpAddress");
    txtIpAddress_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtIpAddress_->setPlainText("Nothing Connected - Yet\n");
    cmdClearConsole_ = new QPushButton("Clear Display", canvas_);
    cmdClearConsole_->setObjectName("cmdClearConsole");
    lblFunctions_ = new QLabel("Functions Available", canvas_);
    lblFunctions_->setObjectName("lblFunctions");
    lstMacroList_ = new QListWidget(canvas_);
    lstMacroList_->setObjectName("lstMacroList");
    lblCommandGroup_ = new QLabel(" Command Groups", canvas_);
    lblCommandGroup_->setObjectName("lblCommandGroup");
    lstSectionList_ = new QListWidget(canvas_);
    lstSectionList_->setObjectName("lstSectionList");
    cmdContinue_ = new QPushButton("Continue", canvas_);
    cmdContinue_->setObjectName("cmdContinue");
    fraSplash0_ = new QFrame(canvas_);
    fraSplash0_->setObjectName("fraSplash_0");
    fraSplash0_->setFrameShape(QFrame::NoFrame);
    txtConsole_ = new ctlConsole(fraSplash0_);
    txtConsole_->setObjectName("txtConsole");
    txtStatus_ = new QPlainTextEdit(fraSplash0_);
    txtStatus_->setObjectName("txtStatus");
    txtStatus_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fraSplash1_ = new QFrame(canvas_);
    fraSplash1_->setObjectName("fraSplash_1");
    fraSplash1_->setFrameShape(QFrame::NoFrame);
    imgSplash_ = new QLabel(fraSplash1_);
    imgSplash_->setObjectName("imgSplash");
    imgSplash_->setScaledContents(true);
    imlSplash_["Factory"] = SplashPicture("Factory");
    imlSplash_["Customer"] = SplashPicture("Customer");

    for (const DesignRect& d : kDesign) rects_[d.name] = QRect(d.x, d.y, d.w, d.h);
    ApplyGeometry();
    canvas_->setMinimumSize(1, 1);
    resize(kDesignWidth / kTwip, kDesignHeight / kTwip);

    connect(lstMacroList_, &QListWidget::itemClicked, this, [this](QListWidgetItem*) {
        Guarded([] { lstMacroList_Click(); });
    });
    connect(lstSectionList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int index = lstSectionList_->row(item);
        Guarded([index] { lstSectionList_Click(index); });
    });
    connect(cmdContinue_, &QPushButton::clicked, this, [this] { Guarded([] { cmdContinue_Click(); }); });
    connect(cmdClearConsole_, &QPushButton::clicked, this, [this] { cmdClearConsole_Click(); });

    SetConsole(txtConsole_);
    SetMacroHost(this);
    SetMainWindow(this);
    Form_Load();
}

Trelwin_Main::~Trelwin_Main() {
    // Destroyed without an unload: the same shut-down, without the placement.
    if (!unloaded_ && !Startup.StartupPending) {
        unloaded_ = true;
        try {
            if (FastLog.FastLogRecordCount > 0) RollFastLogFile();
        } catch (const rt::RuntimeError&) {
        }
        CloseAllConnections(false);
        CloseFastLogFile();
    }
    if (&Host() == this) SetMacroHost(nullptr);
    if (&Console() == txtConsole_) SetConsole(nullptr);
    UnsetMainWindow(this);
}

void Trelwin_Main::Form_Load() {
    // A new main window is a new run of the program: no end or stop pending.
    ClearWaitRequests();
    ui::ResumeDialogs();
    CalReadouts.Op1ExpectedEnabled = false;
    CalReadouts.Op1Tolerance = 0;
    CalReadouts.Op1Expected.fill(0);
    Startup.MainFormLoaded = false;
    SystemSetup.BasePath = sys::ProgramFolder();
    Startup.StartupPending = true;
    sys::doEvents();
    EnableUI(false);
    cmdContinue_->setEnabled(false);
    // The discovery sockets are made by the discovery itself, from its settings.
    sys::doEvents();
    ShowConsoleFrame();
    sys::doEvents();
    Startup.MainFormLoaded = true;
    sys::doEvents();
    LoadWindowPlacement(*this);
    setWindowTitle(Q("Trelwin - Version " + std::to_string(kAppMajor) + "." + std::to_string(kAppMinor) +
                     std::to_string(kAppRevision)));
}

// Every handler the window runs for a click ends here: a user's choice to quit
// ends the program cleanly; anything else that escapes is reported and the
// window stays usable.
void Trelwin_Main::Guarded(const std::function<void()>& handler) {
    ++running_;
    try {
        handler();
    } catch (const ProgramEndRequested&) {
        --running_;
        EndProgram();
        return;
    } catch (const FunctionAborted& e) {
        ConsolePrint(std::string(" Ended early: ") + e.what());
        EnableUI(true);
    } catch (const rt::RuntimeError& e) {
        ConsolePrint(" Ended early: error " + rt::NumText(e.number()) + " " + e.what());
        EnableUI(true);
    }
    --running_;
    // Asked to end while the handler ran but never waited afterwards.
    if (running_ == 0 && EndIsRequested()) EndProgram();
}

void Trelwin_Main::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // The first showing is the first activation, whether or not the platform
    // reports the window active.
    if (Startup.StartupPending && !activationQueued_) {
        activationQueued_ = true;
        QTimer::singleShot(0, this, [this] { Form_Activate(); });
    }
}

void Trelwin_Main::hideEvent(QHideEvent* e) {
    QMainWindow::hideEvent(e);
    // The program hid the window for one of its own windows (a minimise is
    // no such hiding): showing it again is a return from that window, even
    // when the window that stood in for it never became active itself.
    if (!e->spontaneous()) leftForOwnWindow_ = true;
}

bool Trelwin_Main::event(QEvent* e) {
    // Only a return from another window of the program activates the window
    // again; a return from another program leaves what an activation resets
    // (the raw-span master counts among them) alone.
    // A locked window is running something (a function, a dialog of one):
    // the activation that follows a box it showed must not unlock it.
    if (e->type() == QEvent::WindowActivate) {
        const bool returned = leftForOwnWindow_;
        leftForOwnWindow_ = false;
        if (returned && !Startup.StartupPending && !activating_ && !ended_ && lstMacroList_->isEnabled())
            QTimer::singleShot(0, this, [this] {
                if (!Startup.StartupPending) Form_Activate();
            });
    }
    return QMainWindow::event(e);
}

bool Trelwin_Main::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::WindowActivate && watched != this) {
        const auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow()) leftForOwnWindow_ = true;
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---- layout ----

void Trelwin_Main::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    Form_Resize();
}

void Trelwin_Main::Form_Resize() {
    LayoutControls(canvas_->width() * kTwip, canvas_->height() * kTwip, isMinimized());
}

void Trelwin_Main::LayoutControls(int W, int H, bool minimized) {
    if (W < 12000 || H < 9000 || minimized) return;
    auto& r = rects_;
    r["tbrMain"].setWidth(W);
    QRect& clear = r["cmdClearConsole"];
    clear.moveLeft(W - clear.width() - 120);
    QRect& f0 = r["fraSplash(0)"];
    f0.setWidth(W - f0.left() - 120);
    f0.setHeight(H - f0.top() - 120);
    QRect& status = r["txtStatus"];
    status.moveLeft(120);
    status.moveTop(f0.height() - status.height() - 120);
    status.setWidth(f0.width() - 240);
    QRect& console = r["txtConsole"];
    console = QRect(120, 120, f0.width() - 240, status.top() - 240);
    QRect& f1 = r["fraSplash(1)"];
    f1.setWidth(W - f1.left() - 120);
    f1.setHeight(H - f1.top() - 120);
    r["imgSplash"] = QRect(120, 120, f1.width() - 240, f1.height() - 240);
    QRect& cont = r["cmdContinue"];
    cont.moveLeft(120);
    cont.moveTop(H - cont.height() - 240);
    QRect& sections = r["lstSectionList"];
    sections.moveLeft(120);
    sections.moveTop(cont.top() - sections.height() - 120);
    QRect& group = r["lblCommandGroup"];
    group.moveLeft(120);
    group.moveTop(sections.top() - group.height() - 120);
    const QRect& fn = r["lblFunctions"];
    QRect& macros = r["lstMacroList"];
    macros.moveLeft(120);
    macros.moveTop(fn.top() + fn.height() + 120);
    macros.setHeight(group.top() - fn.top() - fn.height() - 240);
    ApplyGeometry();
}

QRect Trelwin_Main::ControlRect(const std::string& name) const {
    auto it = rects_.find(name);
    return it == rects_.end() ? QRect() : it->second;
}

void Trelwin_Main::ApplyGeometry() {
    auto px = [](const QRect& t) { return QRect(t.left() / kTwip, t.top() / kTwip, t.width() / kTwip, t.height() / kTwip); };
    tbrMain_->setGeometry(px(rects_["tbrMain"]));
    txtIpAddress_->setGeometry(px(rects_["txtIpAddress"]));
    cmdClearConsole_->setGeometry(px(rects_["cmdClearConsole"]));
    lblFunctions_->setGeometry(px(rects_["lblFunctions"]));
    lstMacroList_->setGeometry(px(rects_["lstMacroList"]));
    lblCommandGroup_->setGeometry(px(rects_["lblCommandGroup"]));
    lstSectionList_->setGeometry(px(rects_["lstSectionList"]));
    cmdContinue_->setGeometry(px(rects_["cmdContinue"]));
    fraSplash0_->setGeometry(px(rects_["fraSplash(0)"]));
    txtConsole_->setGeometry(px(rects_["txtConsole"]));
    txtStatus_->setGeometry(px(rects_["txtStatus"]));
    fraSplash1_->setGeometry(px(rects_["fraSplash(1)"]));
    imgSplash_->setGeometry(px(rects_["imgSplash"]));
}

// ---- controls ----

void Trelwin_Main::EnableUI(bool enabled) {
    // Until the start-up is done (the fast-log file open, the set-up read)
    // nothing the operator can click is offered, but the pick of a unit that
    // the start-up itself asks for.
    if (Startup.StartupPending && !Runner.DeviceSelectMode) enabled = false;
    // Locking the control that has the keyboard would pass the keyboard on
    // to the next control that takes it: the console or the address box, so
    // that the keys an operator presses during and after a run (a page of
    // Enter) were typed into them and scrolled the run's output out of sight.
    // The keyboard rests on no control while locked and goes back after.
    if (QWidget* f = focusWidget(); !enabled && f &&
                                    (f == lstMacroList_ || f == lstSectionList_ || f == cmdClearConsole_ ||
                                     tbrMain_->isAncestorOf(f))) {
        parkedFocus_ = f;
        f->clearFocus();
    }
    lstMacroList_->setEnabled(enabled);
    for (auto& [key, action] : buttons_) action->setEnabled(enabled);
    cmdClearConsole_->setEnabled(enabled);
    lstSectionList_->setEnabled(enabled);
    buttons_["Stop"]->setEnabled(false);
    if (enabled && parkedFocus_) {
        // Also when an activation meanwhile (a box, a tool window that hid
        // this one) gave the keyboard to the first control that takes it.
        parkedFocus_->setFocus(Qt::OtherFocusReason);
        parkedFocus_ = nullptr;
    }
}

void Trelwin_Main::SetStopEnabled(bool enabled) { buttons_["Stop"]->setEnabled(enabled); }

void Trelwin_Main::ShowConsoleFrame() {
    fraSplash1_->setVisible(false);
    fraSplash0_->setVisible(true);
}

void Trelwin_Main::ShowSplashFrame() {
    fraSplash0_->setVisible(false);
    fraSplash1_->setVisible(true);
}

bool Trelwin_Main::SplashShown() const { return fraSplash1_->isVisibleTo(canvas_); }

void Trelwin_Main::SetFunctionList(const std::vector<std::string>& entries) {
    lstMacroList_->clear();
    for (const std::string& e : entries) {
        auto* item = new QListWidgetItem(Q(e), lstMacroList_);
        // A function without a name separates groups of functions (the
        // diagnostics file is written so): a slim gap that cannot be chosen,
        // not a blank entry that runs something unseen.
        if (e.find_first_not_of(' ') == std::string::npos) {
            item->setFlags(Qt::NoItemFlags);
            item->setSizeHint(QSize(0, lstMacroList_->fontMetrics().height() / 3));
        }
    }
}

int Trelwin_Main::FunctionListIndex() const { return lstMacroList_->currentRow(); }

int Trelwin_Main::SectionListIndex() const {
    const QList<QListWidgetItem*> chosen = lstSectionList_->selectedItems();
    return chosen.isEmpty() ? -1 : lstSectionList_->row(chosen.front());
}

void Trelwin_Main::SetSectionListIndex(int index) {
    if (index >= 0 && index < lstSectionList_->count()) {
        lstSectionList_->setCurrentRow(index);
        return;
    }
    lstSectionList_->clearSelection();
    lstSectionList_->setCurrentRow(-1);
}

std::string Trelwin_Main::StatusText() const { return FromBox(txtStatus_->toPlainText()); }
void Trelwin_Main::SetStatusText(const std::string& text) { txtStatus_->setPlainText(ToBox(text)); }
void Trelwin_Main::FocusStatus() { txtStatus_->setFocus(); }
void Trelwin_Main::SetContinueEnabled(bool enabled) { cmdContinue_->setEnabled(enabled); }
void Trelwin_Main::SetContinueCaption(const std::string& caption) { cmdContinue_->setText(Q(caption)); }
void Trelwin_Main::SetIpAddressText(const std::string& text) { txtIpAddress_->setPlainText(ToBox(text)); }
std::string Trelwin_Main::IpAddressText() const { return FromBox(txtIpAddress_->toPlainText()); }

std::string Trelwin_Main::ListedUnitIP(int k) const {
    if (k < 1 || k > kMaxListedUnits) return std::string();
    return UnitConnection.ListedUnitIP[static_cast<std::size_t>(k)];
}

int Trelwin_Main::ListedUnitIndex(int k) const {
    if (k < 1 || k > kMaxListedUnits) return 0;
    return UnitConnection.ListedUnitIndex[static_cast<std::size_t>(k)];
}

void Trelwin_Main::cmdClearConsole_Click() { ConsoleClear(); }

}  // namespace trelwin
