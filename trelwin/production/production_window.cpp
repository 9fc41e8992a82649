#include "trelwin/production/production_window.h"

#include "platform/runtime/error.h"
#include "platform/runtime/numtext.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "platform/ui/form_fonts.h"
#include "trelwin/console/form_twips.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/wait.h"

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <set>

namespace trelwin {

namespace {

// The file numbers of the record files open now; a new file takes the lowest free one.
std::set<int16_t>& OpenNumbers() {
    static std::set<int16_t> numbers;
    return numbers;
}

int16_t FreeFileNumber() {
    int16_t n = 1;
    while (OpenNumbers().count(n)) ++n;
    return n;
}

// Why a check ended early, when it was not a wait that said so.
constexpr const char* kWindowClosed = "the window was closed";
constexpr const char* kProgramEnding = "the program is ending";
// What stands in the record for a check the program did not live to end.
constexpr const char* kProgramEnded = "the program ended";

// The line that says a check ended early, and why.
std::string EarlyEndLine(const std::string& title, const std::string& why) {
    return title + kFailText + "TEST ENDED EARLY - " + why;
}

QString CssColour(int32_t c) {
    return QString("background-color: rgb(%1, %2, %3);").arg(c & 0xFF).arg((c >> 8) & 0xFF).arg((c >> 16) & 0xFF);
}

}  // namespace

std::string FourDigitText(const std::string& text) {
    std::string t = text;
    const auto b = t.find_first_not_of(' ');
    t = b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(' ') - b + 1);
    while (t.size() < 4) t = "0" + t;
    return t;
}

bool IsSafeNamePart(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) || c > 127) {
            if (c != '_' && c != '-') return false;
        }
    return true;
}

std::string WithoutControls(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (c >= 32 && c != 127) out += static_cast<char>(c);
    return out;
}

bool RecordFile::Open(const std::string& path) {
    Close();
    out_.open(path, std::ios::binary | std::ios::app);
    path_ = path;
    return out_.is_open();
}

std::optional<uintmax_t> RecordFile::Length() const {
    if (!out_.is_open()) return std::nullopt;
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path_, ec);
    if (ec) return std::nullopt;
    return n;
}

bool RecordFile::CutTo(uintmax_t length) {
    // Every write was flushed: the file's length is all there is.
    const std::optional<uintmax_t> now = Length();
    if (!now || *now < length) return false;
    std::error_code ec;
    std::filesystem::resize_file(path_, length, ec);
    // Opened for appending: the next line goes to the new end.
    return !ec;
}

void RecordFile::Close() {
    if (out_.is_open()) out_.close();
    out_.clear();
}

bool RecordFile::Write(const std::string& text, bool continued) {
    if (!out_.is_open()) return false;
    out_ << text;
    if (!continued) out_ << "\r\n";
    out_.flush();
    return static_cast<bool>(out_);
}

ProductionWindow::ProductionWindow(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {}

ProductionWindow::~ProductionWindow() {
    if (recordFileNumber_ != 0) OpenNumbers().erase(recordFileNumber_);
}

void ProductionWindow::SetText1(const std::string& text) {
    text1_ = text;
    if (text1Box_) text1Box_->setPlainText(QString::fromLatin1(text1_.data(), static_cast<int>(text1_.size())));
}

void ProductionWindow::AppendText1(const std::string& text) {
    text1_ += text;
    if (text1Box_) AppendToBox(*text1Box_, QString::fromLatin1(text.data(), static_cast<int>(text.size())));
}

int32_t ProductionWindow::ResultColour(const std::string& box) const {
    auto it = colours_.find(box);
    return it == colours_.end() ? kWindowBackground : it->second;
}

void ProductionWindow::SetResultColour(const std::string& box, int32_t colour) {
    colours_[box] = colour;
    if (auto it = results_.find(box); it != results_.end()) it->second->setStyleSheet(CssColour(colour));
}

QPushButton* ProductionWindow::Button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.first;
}

void ProductionWindow::Click(const std::string& name) {
    auto it = buttons_.find(name);
    if (it != buttons_.end() && it->second.second) it->second.second();
}

QLabel* ProductionWindow::AddResultsBox(const std::string& name) {
    auto* box = new QLabel(this);
    box->setObjectName(QString::fromStdString(name));
    box->setMinimumWidth(40);
    box->setAutoFillBackground(true);
    results_[name] = box;
    return box;
}

QPushButton* ProductionWindow::AddButton(const std::string& name, const std::string& caption,
                                         const std::string& results, std::function<void()> handler) {
    auto* b = new QPushButton(QString::fromLatin1(caption.c_str()), this);
    b->setObjectName(QString::fromStdString(name));
    grid_->addWidget(b, row_, 0);
    if (!results.empty()) {
        grid_->addWidget(AddResultsBox(results), row_, 1);
        buttonBoxes_[name] = results;
    }
    ++row_;
    buttons_[name] = {b, handler};
    connect(b, &QPushButton::clicked, this, [this, name] { Click(name); });
    return b;
}

void ProductionWindow::AddText1(int rows) {
    text1Box_ = new QPlainTextEdit(this);
    text1Box_->setObjectName("Text1");
    text1Box_->setReadOnly(true);
    text1Box_->setFont(ui::FormFont("Courier New"));
    grid_->addWidget(text1Box_, 0, 2, rows, 1);
}

void ProductionWindow::Yield(int times) {
    for (int i = 0; i < times; ++i) {
        if (gone_) throw WindowGone{};
        sys::doEvents();
    }
    if (gone_) throw WindowGone{};
}

void ProductionWindow::Pause(uint32_t ms) {
    // Sleeps on the window's events: the window going, a Stop or the end of
    // the program ends the pause at once, not when its time is up.
    sys::Clock& c = sys::clock();
    const uint32_t start = c.tickCount();
    sys::doEvents();
    for (;;) {
        if (gone_) throw WindowGone{};
        CheckWaitRequests();
        const uint32_t spent = c.tickCount() - start;
        if (spent >= ms) return;
        c.waitForEvents(c.waitSlice(ms - spent, 50));
    }
}

void ProductionWindow::WaitFor(const std::function<bool()>& done, uint32_t sliceMs) {
    if (gone_) throw WindowGone{};
    WaitUntil([&] { return gone_ || done(); }, sliceMs);
    if (gone_) throw WindowGone{};
}

void ProductionWindow::RunHandler(const std::function<void()>& handler) {
    struct Running {
        int& n;
        explicit Running(int& count) : n(count) { ++n; }
        ~Running() { --n; }
    } running(handlers_);
    // A handler that runs while a check waits (the window's activation) is
    // part of that check: what ended it is left in force, and the check's
    // own next wait ends the check.
    const bool insideCheck = check_.has_value();
    const uint64_t begun = checksBegun_;
    const auto ownsCheck = [&] { return !insideCheck && checksBegun_ != begun; };
    try {
        // The window's close ends every wait of the handler, those of the
        // tools it runs included.
        const EndWaitWhen quit([this] { return quitStop_ || gone_; });
        handler();
        if (!insideCheck) EndCheck();
        return;
    } catch (const WindowGone&) {
        // The window was left while the handler waited: it ends here.
        if (insideCheck) return;
        if (WindowStopRequested()) ClearStopRequest();
        if (ownsCheck()) EndCheckEarly(EndIsRequested() ? kProgramEnding : kWindowClosed, true);
    } catch (const FunctionAborted& e) {
        if (insideCheck) return;
        if (ownsCheck()) {
            // The stop is spent on the check it ended; the window stays.
            const bool stopped = gone_ || quitStop_ || StopIsRequested();
            const std::string why = gone_ ? kWindowClosed : quitStop_ ? "Quit pressed" : WithoutControls(e.what());
            ClearStopRequest();
            EndCheckEarly(why, stopped);
            return;
        }
        // The window's own close ended the wait: the stop is spent with it.
        if (WindowStopRequested()) ClearStopRequest();
        // A stop, a link that gave up: the operator gets the window back and
        // sees that the test did not run to its end.
        if (!gone_) GiveBackAfterAbort(e.what());
    } catch (const ProgramEndRequested&) {
        // The launcher's wait ends the program once this handler has returned.
        RequestEnd();
        if (insideCheck) return;
        if (ownsCheck()) EndCheckEarly(kProgramEnding, true);
        MarkGone();
    } catch (const rt::RuntimeError& e) {
        const std::string why = "error " + rt::PlainText(e.number()) + " " + WithoutControls(e.what());
        if (insideCheck) {
            AppendText1(" " + why + "\r\n");
            return;
        }
        if (ownsCheck()) EndCheckEarly(why, false);
        else if (!gone_) GiveBackAfterAbort(why);
    }
}

bool ProductionWindow::OpenRecordAt(const std::string& /*folder*/, const std::string& path) {
    const int16_t n = FreeFileNumber();
    Yield();
    if (!record_.Open(path)) {
        AppendText1(" WARNING - Record file could not be opened: " + path + "\r\n");
        return false;
    }
    writeFailed_ = false;
    recordFileNumber_ = n;
    OpenNumbers().insert(n);
    recordReopenDue_ = false;
    Yield();
    return true;
}

void ProductionWindow::CloseRecord() {
    record_.Close();
    if (recordFileNumber_ != 0) OpenNumbers().erase(recordFileNumber_);
    recordFileNumber_ = 0;
}

void ProductionWindow::WriteRecord(const std::string& text, bool continued) {
    if (recordFileNumber_ == 0) return;
    if (!record_.Write(text, continued) && !writeFailed_) {
        writeFailed_ = true;
        AppendText1(" WARNING - Record file could not be written: " + recordFilePath_ + "\r\n");
    }
}

ProductionWindow::RunningCheck* ProductionWindow::RecordingCheck() {
    if (!check_ || check_->recorded) return nullptr;
    // A check that opened the window's record file itself writes to that one.
    if (check_->path.empty() && recordFileNumber_ != 0) check_->path = recordFilePath_;
    return check_->path.empty() ? nullptr : &*check_;
}

bool ProductionWindow::Recording() {
    if (check_) return RecordingCheck() != nullptr;
    return recordFileNumber_ != 0;
}

void ProductionWindow::Record(const std::string& text, bool continued) {
    if (RunningCheck* c = RecordingCheck()) {
        if (!c->held.empty()) c->held.push_back({text, continued, false, {}});
        if (RecordOpenFor(*c)) WriteRecord(text, continued);
        return;
    }
    if (check_) return;
    WriteRecord(text, continued);
}

void ProductionWindow::RecordVerdict(const std::string& title, bool passed, const std::string& note) {
    const std::string line = title + (passed ? kPassText : kFailText + note);
    if (RunningCheck* c = RecordingCheck()) {
        // A pass line is written only for a check that ran to its end: until
        // then its place holds what an end the check never reaches leaves,
        // and the lines under it are written through below that.
        const bool first = c->held.empty();
        if (passed || !first) c->held.push_back({line, false, passed, passed ? title : std::string()});
        if (!RecordOpenFor(*c)) return;
        if (passed && first) {
            c->verdictAt = record_.Length();
            WriteRecord(EarlyEndLine(title, kProgramEnded));
        } else if (!passed) {
            WriteRecord(line);
        }
        return;
    }
    if (check_) return;
    WriteRecord(line);
}

void ProductionWindow::SettleVerdict(const std::string& title, bool passed, const std::string& note) {
    RunningCheck* c = RecordingCheck();
    if (!c || c->held.empty() || !c->held.front().pass || c->held.front().title != title || passed) return;
    // Still held, with its title: what follows goes through as it comes, and
    // an early end takes this verdict's place, so the check keeps one
    // verdict line.
    c->held.front() = {title + kFailText + note, false, false, title};
    if (!CutBackToVerdict(*c)) return;
    for (const HeldLine& h : c->held) WriteRecord(h.text, h.continued);
}

bool ProductionWindow::CutBackToVerdict(RunningCheck& c) {
    if (!RecordOpenFor(c)) return false;
    if (c.verdictAt && record_.CutTo(*c.verdictAt)) return true;
    if (!writeFailed_) {
        writeFailed_ = true;
        AppendText1(" WARNING - Record file could not be written: " + recordFilePath_ + "\r\n");
    }
    return false;
}

bool ProductionWindow::RecordOpenFor(RunningCheck& c) {
    if (recordFileNumber_ != 0 && record_.IsOpen() && recordFilePath_ == c.path) return true;
    if (c.path.empty() || c.openFailed) return false;
    // Closed under the check (an activation, an end that closes the window).
    CloseRecord();
    if (!record_.Open(c.path)) {
        c.openFailed = true;
        AppendText1(" WARNING - Record file could not be opened: " + c.path + "\r\n");
        return false;
    }
    writeFailed_ = false;
    recordFilePath_ = c.path;
    recordFileNumber_ = FreeFileNumber();
    OpenNumbers().insert(recordFileNumber_);
    return true;
}

void ProductionWindow::BeginCheck(const std::string& box, const std::string& title, bool quitEnds,
                                  const std::string& recordPath) {
    BeforeCheck();
    ++checksBegun_;
    checkStopped_ = false;
    quitStop_ = false;
    std::string path = recordFileNumber_ != 0 ? recordFilePath_ : recordPath;
    // Begun while an activation had the window's file closed to open it
    // again (or had given up before it did): the check's lines go to it all
    // the same.
    if (path.empty() && recordReopenDue_) path = recordFilePath_;
    check_ = RunningCheck{box, title, path, quitEnds, false, false, {}, {}};
    if (recordFileNumber_ == 0 && recordReopenDue_ && !path.empty()) RecordOpenFor(*check_);
}

void ProductionWindow::EndCheck() {
    if (!check_) return;
    RunningCheck c = std::move(*check_);
    check_.reset();
    // Quit pressed once the check had done its work ends no part of it, but
    // the operator asked to stop: a run of several checks ends here.
    if (quitStop_) checkStopped_ = true;
    quitStop_ = false;
    if (c.recorded || c.held.empty() || !CutBackToVerdict(c)) return;
    for (const HeldLine& h : c.held) WriteRecord(h.text, h.continued);
}

void ProductionWindow::QuitRunningCheck() {
    if (operatorWaits_ != 0) return;
    if (check_) {
        if (check_->quitEnds) quitStop_ = true;
        return;
    }
    // Between two checks of a run (one has closed its record file, the next
    // has not begun): the run ends before its next check.
    if (checkRuns_ > 0) runQuit_ = true;
}

void ProductionWindow::RunChecks(const std::vector<std::string>& buttons, bool yieldBetween) {
    const CheckRun run(*this);
    for (const std::string& name : buttons)
        if (auto it = buttonBoxes_.find(name); it != buttonBoxes_.end()) SetResultColour(it->second, kWindowBackground);
    for (const std::string& name : buttons) {
        if (Gone()) return;
        // Quit or Stop pressed between two checks ends the run before the next.
        const std::string between = TakeRunEnd();
        if (between.empty()) {
            Click(name);
            if (Gone()) return;
            // A check the operator stopped ends the run; one that failed does not.
            if (!CheckStoppedByOperator()) {
                if (yieldBetween) Yield();
                continue;
            }
        } else {
            AppendText1(" " + between + " between two tests \r\n");
        }
        AppendText1(" RUN ALL ended early - the tests after it were not run \r\n");
        return;
    }
}

std::string ProductionWindow::TakeRunEnd() {
    if (runQuit_) {
        runQuit_ = false;
        return "Quit pressed";
    }
    if (StopIsRequested() && !WindowStopRequested()) {
        ClearStopRequest();
        return "stopped by the operator";
    }
    return std::string();
}

void ProductionWindow::RecordEarlyEnd(const std::string& why) {
    RunningCheck* c = RecordingCheck();
    if (check_) check_->recorded = true;
    if (!c) return;
    const bool wasOpen = recordFileNumber_ != 0 && record_.IsOpen() && recordFilePath_ == c->path;
    if (!RecordOpenFor(*c)) return;
    if (c->held.empty()) {
        // After what it wrote, or alone.
        WriteRecord(EarlyEndLine(c->title, why));
        WriteRecord("");
    } else if (CutBackToVerdict(*c)) {
        // Where its pass line would stand, so that what ran of it is read
        // under it; a pass of one of its parts is not the check's, a failure
        // is.
        WriteRecord(EarlyEndLine(c->held.front().title, why));
        bool endsEmpty = false;
        for (size_t i = 1; i < c->held.size(); ++i) {
            if (c->held[i].pass) continue;
            WriteRecord(c->held[i].text, c->held[i].continued);
            endsEmpty = c->held[i].text.empty() && !c->held[i].continued;
        }
        // The block ends with an empty line, as after the check's own end,
        // so that the next check's verdict does not sit under its last line.
        if (!endsEmpty) WriteRecord("");
    }
    // Left as the check found it; a window that opens its file only to
    // write finds it closed, as after a check's own end.
    if (!wasOpen || !KeepsRecordOpen()) CloseRecord();
}

void ProductionWindow::EndCheckEarly(const std::string& why, bool byOperator) {
    RecordEarlyEnd(why);
    const std::string box = check_ ? check_->box : std::string();
    check_.reset();
    quitStop_ = false;
    checkStopped_ = byOperator;
    if (gone_) return;
    // Whatever an earlier part of the check showed, it did not run to its end.
    if (!box.empty()) SetResultColour(box, kFailedColour);
    GiveBackAfterAbort(why);
    // As the check's own end leaves it: the window's launcher holds the main
    // window hidden, whatever the check's tools showed on their way out.
    HideMainWindow();
}

void ProductionWindow::GiveBackAfterAbort(const std::string& why) {
    AppendText1(" TEST ENDED EARLY - " + why + "\r\n");
    for (auto& [box, colour] : colours_)
        if (colour == kRunningColour) SetResultColour(box, kFailedColour);
    EnableButtonsAfterAbort();
}

void ProductionWindow::EnableButtonsAfterAbort() {
    for (auto& [name, button] : buttons_) button.first->setEnabled(true);
}

void ProductionWindow::MarkGone() {
    gone_ = true;
    Launchers.FormBusy = false;
    // Left from a handler (its exit button) while another one still waits on
    // a unit: that wait ends at once, as with the close box, or the console's
    // wait would stay below it.
    if (handlers_ > 1) RequestWindowStop();
}

void ProductionWindow::closeEvent(QCloseEvent* e) {
    // The close box leaves the window as its exit button does: the waits end
    // (a unit wait at once) and the console's wait returns.
    MarkGone();
    if (handlers_ > 0) RequestWindowStop();
    // The record file closes now: a check it ends says so first.
    RecordEarlyEnd(EndIsRequested() ? kProgramEnding : kWindowClosed);
    CloseRecord();
    QWidget::closeEvent(e);
}

void ProductionWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::ActivationChange || !isActiveWindow() || activationPending_) return;
    activationPending_ = true;
    QTimer::singleShot(0, this, [this] {
        activationPending_ = false;
        if (isVisible()) Activate();
    });
}

void ProductionWindow::Activate() {
    if (activating_ || gone_) return;
    activating_ = true;
    RunHandler([this] { Form_Activate(); });
    activating_ = false;
}

}  // namespace trelwin
