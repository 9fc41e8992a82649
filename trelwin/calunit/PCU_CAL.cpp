/*
 * Gives the calibration programs a console window: they print lines, ask questions in an input box
 * and wait for keys. A button runs its program inside the click handler, and the program's waits
 * and prints process events themselves, so clicks, keys and closing arrive while it is still
 * running. The flags running_, awaiting_ and keyWait_ keep these apart. EXIT or closing clears
 * Launchers.FormBusy and sets exitPressed_, which makes the next question throw ProgramExit, and
 * RunProgram catches that and restores the buttons.
 */
#include "trelwin/calunit/PCU_CAL.h"

#include "platform/runtime/error.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/ui/form_fonts.h"
#include "trelwin/calunit/acq517.h"
#include "trelwin/calunit/conf517.h"
#include "trelwin/calunit/prep517.h"
#include "trelwin/calunit/rdx517.h"
#include "trelwin/calunit/setup_files.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/form_twips.h"
#include "trelwin/console/launchers.h"
#include "trelwin/console/startup_state.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/wait.h"
#include "platform/ui/latin1.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

namespace trelwin::calunit {

namespace {

constexpr const char* kCaption = "PCU-CAL version 2.40 (Qt " QT_VERSION_STR ")";
constexpr int kExitAnswer = -99;
// Polls of the answer wait, in milliseconds; each wakes early for an event.
constexpr uint32_t kAnswerPollMs = 20;
// The slower poll is the one InputXd asks for.
constexpr uint32_t kRealAnswerPollMs = 100;

QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect r, bool bigFont) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    if (bigFont) {
        b->setFont(ui::FormFont("MS Sans Serif", 13.5));
    }
    return b;
}


}  // namespace

PCU_CAL::PCU_CAL(QWidget* parent) : QWidget(parent, Qt::Window), setup_(std::make_unique<CalibrationSetup>()) {
    setObjectName("PCU_CAL");
    setWindowTitle(kCaption);
    // No close item and no maximize box: the window is left by EXIT.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    // Sizes and positions are given in twips and turned into pixels.
    resize(13815 / kTwip, 9465 / kTwip);

    PREP_517_ = Button(this, "PREP_517", "PREP", Twips(240, 240, 1575, 495), true);
    CONF_517_ = Button(this, "CONF_517", "CONF", Twips(2040, 240, 1455, 495), true);
    ACQ_517_ = Button(this, "ACQ_517", "ACQ", Twips(3720, 240, 1455, 495), true);
    RDX_517_ = Button(this, "RDX_517", "RDX", Twips(5520, 240, 1335, 495), true);
    EXIT_ = Button(this, "EXIT", "EXIT", Twips(11640, 120, 1455, 855), false);

    MainScreen_ = new QPlainTextEdit(this);
    MainScreen_->setObjectName("MainScreen");
    MainScreen_->setGeometry(Twips(120, 1080, 13455, 6855));
    MainScreen_->setReadOnly(true);
    MainScreen_->setLineWrapMode(QPlainTextEdit::NoWrap);
    MainScreen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MainScreen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MainScreen_->setFont(ui::FormFont("Courier New", 12));

    Text1_ = new QPlainTextEdit(this);
    Text1_->setObjectName("Text1");
    Text1_->setGeometry(Twips(120, 8040, 10335, 1095));
    Text1_->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SetInputColour(false);

    Surface_ = new QLabel(this);
    Surface_->setObjectName("Surface");
    Surface_->setGeometry(Twips(7080, 120, 4440, 855));
    Surface_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The calls form one chain, so the order starts at EXIT and then the input box.
    setTabOrder(EXIT_, Text1_);
    setTabOrder(Text1_, MainScreen_);
    setTabOrder(MainScreen_, PREP_517_);
    setTabOrder(PREP_517_, CONF_517_);
    setTabOrder(CONF_517_, ACQ_517_);
    setTabOrder(ACQ_517_, RDX_517_);

    // Keys go to the widget that has the focus, so the two text boxes are watched along with the
    // window itself.
    for (QObject* o : {static_cast<QObject*>(Text1_), static_cast<QObject*>(MainScreen_), static_cast<QObject*>(this)})
        o->installEventFilter(this);

    connect(PREP_517_, &QPushButton::clicked, this, [this] { PREP_517_Click(); });
    connect(CONF_517_, &QPushButton::clicked, this, [this] { CONF_517_Click(); });
    connect(ACQ_517_, &QPushButton::clicked, this, [this] { ACQ_517_Click(); });
    connect(RDX_517_, &QPushButton::clicked, this, [this] { RDX_517_Click(); });
    connect(EXIT_, &QPushButton::clicked, this, [this] { EXIT_Click(); });
}

PCU_CAL::~PCU_CAL() = default;

// ---- console ----

void PCU_CAL::PrintX(const std::string& value) {
    // Line breaks become blanks and other control characters '*', so one call adds exactly one
    // line: "a", tab, "b" is shown as "a*b".
    std::string line;
    line.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        line += c == 13 || c == 10 ? ' ' : c < 32 ? '*' : ch;
    }
    // text_ holds the line with CR LF, while the widget gets a single line feed.
    text_ += line + "\r\n";
    // One line is added; the text before it is left alone.
    QTextCursor end(MainScreen_->document());
    // An edit through a document cursor works although the box is read-only to the operator.
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromLatin1(line.data(), static_cast<int>(line.size())) + QChar('\n'));
    MainScreen_->verticalScrollBar()->setValue(MainScreen_->verticalScrollBar()->maximum());
    sys::doEvents();
}

void PCU_CAL::PrintX(double value) { PrintX(rt::GeneralText(value)); }

void PCU_CAL::DrawSurfaceLine(const std::string& line) {
    // The break goes in front of each line but the first, so the label has no empty last line.
    surfaceLines_.push_back(line);
    // The new line is added to the text shown; the lines before it are kept as they are.
    if (surfaceLines_.size() > 1) surfaceText_ += QChar('\n');
    surfaceText_ += QString::fromLatin1(line.data(), static_cast<int>(line.size()));
    Surface_->setText(surfaceText_);
    sys::doEvents();
}

void PCU_CAL::ClsX() {
    // The kept text and the widget are cleared together; the surface lines stay.
    text_.clear();
    MainScreen_->clear();
    sys::doEvents();
}

// Yellow shows the operator that an answer is awaited.
void PCU_CAL::SetInputColour(bool waiting) {
    QPalette p = Text1_->palette();
    p.setColor(QPalette::Base, waiting ? QColor(255, 255, 0) : QColor(255, 255, 255));
    Text1_->setPalette(p);
}

// Shows the prompt in the input box and handles events until Enter puts a line break there. Leaves
// by ProgramExit or ProgramEndRequested when the run is to stop. After a normal return the
// question is still in the box, and the caller must finish it with FinishAnswer.
std::string PCU_CAL::AskLine(const std::string& prompt, bool pausing) {
    const std::string shown = prompt + " ";
    // For the prompt "Port?" this is 6: the five characters and the blank.
    const std::size_t column = shown.size();  // where the answer starts (0-based)
    Text1_->setPlainText(QString::fromLatin1(shown.data(), static_cast<int>(shown.size())));
    SetInputColour(true);
    Text1_->moveCursor(QTextCursor::End);
    Text1_->setFocus();
    // From here eventFilter lets keys through to the box instead of taking them for a key wait.
    awaiting_ = true;
    emit AnswerAwaited(QString::fromLatin1(prompt.data(), static_cast<int>(prompt.size())));
    // Undoes the question on the two paths that throw.
    auto leave = [this] {
        awaiting_ = false;
        SetInputColour(false);
        Text1_->clear();
    };
    // The Enter key puts a line break into the box.
    while (!Text1_->toPlainText().contains(QChar('\n'))) {
        // Tested before the first sleep too, so an EXIT pressed earlier ends the question at once.
        if (exitPressed_) {
            leave();
            throw ProgramExit{};
        }
        if (EndIsRequested()) {
            leave();
            throw ProgramEndRequested();
        }
        // A key, EXIT or the end is an event, which ends the sleep; a driven
        // clock moves on in the poll's slices.
        sys::Clock& c = sys::clock();
        c.waitForEvents(c.waitSlice(1000, pausing ? kRealAnswerPollMs : kAnswerPollMs));
        sys::doEvents();
    }
    awaiting_ = false;
    // The box's line breaks as the CR LF pairs the text holds.
    std::string text;
    for (const char ch : ui::S(Text1_->toPlainText())) {
        if (ch == '\n') text += "\r\n";
        else text += ch;
    }
    // Turns the first two line feeds into blanks; the second pass finds the next one because the
    // first is gone.
    for (int i = 0; i < 2; ++i) {
        const std::size_t lf = text.find('\n');
        if (lf != std::string::npos) text[lf] = ' ';
    }
    text = rt::RTrim(text);
    lastLine_ = text;
    // A text no longer than the prompt counts as an empty answer.
    std::string answer = column < text.size() ? text.substr(column) : std::string();
    // A break left inside the answer would reach the number reader, so it becomes a blank.
    for (char& ch : answer)
        if (ch == '\r' || ch == '\n') ch = ' ';
    return answer;
}

void PCU_CAL::FinishAnswer() {
    // Echoes the prompt with its answer to the screen, since the box is emptied next.
    PrintX(lastLine_);
    SetInputColour(false);
    Text1_->clear();
    sys::doEvents();
}

void PCU_CAL::RefuseNumber() {
    FinishAnswer();
    PrintX(" Error, that number is out of range. ");
}

// Asks again until the answer is a number that fits 16 bits; `answer` is not touched before that.
void PCU_CAL::InputX(const std::string& prompt, int16_t& answer) {
    for (;;) {
        const std::string text = AskLine(prompt, false);
        double v = 0;
        try {
            const auto typed = AnswerNumber(text, rt::Trim(prompt));
            if (!typed) {
                FinishAnswer();
                continue;
            }
            // Rounding comes before the range test and takes halves to the even number: 2.5 gives
            // 2, 32767.4 is accepted as 32767 and 32767.5 is refused.
            v = rt::RoundHalfEven(*typed);
        } catch (const rt::RuntimeError&) {
            RefuseNumber();
            continue;
        }
        // Written as a negation so that a NaN is refused too.
        if (!(v >= -32768 && v <= 32767)) {
            RefuseNumber();
            continue;
        }
        answer = static_cast<int16_t>(v);
        FinishAnswer();
        // The exit answer is still handed to the program; clearing FormBusy lets a later
        // CheckExitRequest close the window.
        if (answer == kExitAnswer) {
            Launchers.FormBusy = false;
            sys::doEvents();
        }
        return;
    }
}

// Like InputX, but the number is neither rounded nor held to a range.
void PCU_CAL::InputXd(const std::string& prompt, double& answer) {
    for (;;) {
        const std::string text = AskLine(prompt, true);
        if (text.find("-99") != std::string::npos) {
            Launchers.FormBusy = false;
            sys::doEvents();
        }
        try {
            const auto typed = AnswerNumber(text, rt::Trim(prompt));
            if (!typed) {
                FinishAnswer();
                continue;
            }
            answer = *typed;
        } catch (const rt::RuntimeError&) {
            RefuseNumber();
            continue;
        }
        FinishAnswer();
        return;
    }
}

// Takes the text as typed, an empty one included, so there is no second asking.
void PCU_CAL::InputXs(const std::string& prompt, std::string& answer) {
    const std::string text = AskLine(prompt, false);
    if (text.find("-99") != std::string::npos) {
        Launchers.FormBusy = false;
        sys::doEvents();
    }
    answer = text;
    FinishAnswer();
}

void PCU_CAL::DisablePrograms() {
    // EXIT is left out, as it must work while a program runs.
    for (QPushButton* b : {PREP_517_, CONF_517_, ACQ_517_, RDX_517_}) b->setEnabled(false);
    sys::doEvents();
}

void PCU_CAL::EnablePrograms() {
    for (QPushButton* b : {PREP_517_, CONF_517_, ACQ_517_, RDX_517_}) b->setEnabled(true);
    sys::doEvents();
}

// True means that the window has been closed by this call.
bool PCU_CAL::CheckExitRequest() {
    sys::doEvents();
    if (Launchers.FormBusy) return false;
    close();
    return true;
}

void PCU_CAL::BeginKeyWait() {
    // The old key is forgotten before the wait opens; eventFilter then sets keyPressed_ and ends
    // the wait.
    keyPressed_ = false;
    keyWait_ = true;
    emit KeyAwaited();
}

// ---- buttons ----

void PCU_CAL::RunProgram(void (*program)(ProgramConsole&)) {
    // A program handles events while it runs, so a second start could arrive in the middle of it.
    if (running_) return;
    running_ = true;
    // A window that is leaving runs nothing more; one still open starts afresh.
    exitPressed_ = !Launchers.FormBusy;
    DisablePrograms();
    // The exceptions a program is expected to end with are caught here, since they must not pass
    // through Qt's event handling.
    try {
        program(*this);
    } catch (const ProgramExit&) {
        // EXIT pressed during a question: the window goes.
    } catch (const ProgramEndRequested&) {
        Launchers.FormBusy = false;
    } catch (const FunctionAborted& e) {
        PrintX(std::string(" Program ended early: ") + e.what());
    } catch (const rt::RuntimeError& e) {
        PrintX(" Program ended early: error " + rt::PlainText(e.number()) + " " + e.what());
    }
    // A stop of EXIT or the close box is spent with the program, however it
    // ended (an exit answer ends it without a wait that takes the stop): left
    // standing it would abort the launcher's resynchronisation after the window.
    if (WindowStopRequested()) ClearStopRequest();
    // An open key wait would otherwise swallow the next key after the program has ended.
    keyWait_ = false;
    // Reset before EnablePrograms handles events, so that a click taken there can start a program.
    running_ = false;
    EnablePrograms();
    sys::doEvents();
}

void PCU_CAL::PREP_517_Click() { RunProgram(PREP517); }
void PCU_CAL::CONF_517_Click() { RunProgram(CONF517); }
void PCU_CAL::ACQ_517_Click() { RunProgram(ACQ517); }
void PCU_CAL::RDX_517_Click() { RunProgram(RDX517); }

void PCU_CAL::EXIT_Click() {
    // The window is not closed here; a program finds FormBusy cleared through CheckExitRequest.
    Launchers.FormBusy = false;
    exitPressed_ = true;
    // A program waiting on the unit ends there at once.
    if (running_) RequestWindowStop();
    sys::doEvents();
}

void PCU_CAL::closeEvent(QCloseEvent* event) {
    // Closed by its frame (or by a program that saw the exit request): the
    // launcher takes over, and a running program ends at its next question.
    Launchers.FormBusy = false;
    // Set here too, so that a question still open stops waiting once its window is gone.
    exitPressed_ = true;
    if (running_) RequestWindowStop();
    event->accept();
}

bool PCU_CAL::eventFilter(QObject* watched, QEvent* event) {
    // During a question keys belong to the input box. Otherwise the first key press ends the wait
    // and is consumed, so it is not typed into a box.
    if (event->type() == QEvent::KeyPress && keyWait_ && !awaiting_) {
        keyPressed_ = true;
        keyWait_ = false;
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace trelwin::calunit
