#pragma once
// What the two production test windows share: the log box Text1 kept as the
// system's byte text, the results boxes and their colours, the waits that
// keep the window live and end when the window goes away, and the per-unit
// record file, which is only ever appended to.
#include <QWidget>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace trelwin {

// Results-box colours as 0x00BBGGRR.
inline constexpr int32_t kRunningColour = 65535;
inline constexpr int32_t kPassedColour = 65280;
inline constexpr int32_t kFailedColour = 255;
// The window background a run-all puts back.
inline constexpr int32_t kWindowBackground = 0x00F0F0F0;

inline constexpr const char* kPassText = " -- Passed ";
inline constexpr const char* kFailText = " ************ FAILED *********** ";

// The number text of n without blanks, "0" put in front until it has four
// characters (37 gives 0037, 12345 stays).
std::string FourDigitText(const std::string& text);
// True when text can name a folder or file: letters, digits, "_" and "-" only.
bool IsSafeNamePart(const std::string& text);
// The text without its control characters (codes below 32 and 127).
std::string WithoutControls(const std::string& text);

// A record file opened for appending; every line ends with CR LF unless it is
// marked as continued.
class RecordFile {
public:
    // False when the file cannot be opened.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return out_.is_open(); }
    // False when the text could not be written.
    bool Write(const std::string& text, bool continued = false);
    // The file's length with every line written so far; nothing when unknown.
    std::optional<uintmax_t> Length() const;
    // Cuts the file back to a length it had earlier: what was written since
    // goes. False (and the file left whole) when it is shorter than that now
    // or cannot be cut.
    bool CutTo(uintmax_t length);

private:
    std::ofstream out_;
    std::string path_;
};

// The window was closed (close box or exit) while one of its handlers waited.
struct WindowGone {};

class ProductionWindow : public QWidget {
public:
    explicit ProductionWindow(QWidget* parent = nullptr);
    ~ProductionWindow() override;

    // Text1 as the system's text (CR LF kept).
    const std::string& Text1() const { return text1_; }
    void SetText1(const std::string& text);
    void AppendText1(const std::string& text);

    // A results box's background as 0x00BBGGRR.
    int32_t ResultColour(const std::string& box) const;
    void SetResultColour(const std::string& box, int32_t colour);

    QPushButton* Button(const std::string& name) const;
    // The button's handler, as a click runs it.
    void Click(const std::string& name);

    int16_t RecordFileNumber() const { return recordFileNumber_; }
    const std::string& RecordFilePath() const { return recordFilePath_; }
    bool Gone() const { return gone_; }
    // Which of the scanner positions 1 to 8 of the unit at MasterCrs hold a
    // scanner, with their serial numbers and ranges (into FinalTest). The
    // interface-unit window's form also reads the firmware version first
    // (into *firmware) and brackets the header reading with its tilde texts.
    void RunScannerDiscovery(bool interfaceUnit, float* firmware);

    // The window became active: runs Form_Activate unless an activation is running.
    void Activate();

protected:
    // Creates a button with its caption (and results box, when named) in the grid.
    QPushButton* AddButton(const std::string& name, const std::string& caption, const std::string& results,
                           std::function<void()> handler);
    QLabel* AddResultsBox(const std::string& name);
    // The grid row below everything added so far, taken for a widget row of
    // the window's own (an entry box, a check box): no button is put on it.
    int TakeRow() { return row_++; }
    // The rows taken so far (by buttons and TakeRow).
    int RowsTaken() const { return row_; }
    void AddText1(int row);
    QGridLayout* grid() const { return grid_; }

    // One pass of the event loop; throws WindowGone once the window is gone.
    void Yield(int times = 1);
    // ms milliseconds with the window live.
    void Pause(uint32_t ms);
    // Until done() holds (a button's flag), with the window live; ends at once
    // on the flag, a Stop or the window going, and looks at least once a second
    // (a driven clock moves on by sliceMs a look).
    void WaitFor(const std::function<bool()>& done, uint32_t sliceMs = 250);
    // Runs a handler: a closed window or a stop ends it quietly, a request to
    // end the program is passed on to the main window's wait.
    void RunHandler(const std::function<void()>& handler);

    // The record file under `folder` (no closing separator) named `file`.
    // False when the file could not be opened (reported in Text1).
    bool OpenRecordAt(const std::string& folder, const std::string& path);
    void CloseRecord();
    // Writes a record line only while the file is open; a failing write is
    // reported in Text1 once per opening. A running check's lines go to its
    // record file as they come, whatever closed the file meanwhile.
    void Record(const std::string& text, bool continued = false);
    // The lines written now reach a record file: the running check's, or
    // outside a check the window's open one.
    bool Recording();

    // A check of the window runs from BeginCheck to EndCheck (called before
    // its closing reopening of the record file). Its record lines are
    // written through to the record file open when it began (or, given
    // recordPath, to that file, for a window that opens its file only to
    // write), each flushed as it comes. A pass verdict line stands only for
    // a check that finished: until EndCheck the file holds in its place the
    // line the check's early end would write, "the program ended" (what a
    // killed program leaves), with every line under it written through; a
    // later pass verdict of the check is left out until then, a failing one
    // goes out as it comes. EndCheck cuts the file back to that line and
    // writes the verdict and the lines under it. A check that ends early
    // (Stop, Quit, the window's close, the end of the program, a link that
    // gives up, an error) is never recorded as passed: it leaves its box
    // red, and one line naming the check and why it ended stands where its
    // pass verdict line would (above the lines under it and its failing
    // verdicts), or after what it wrote. `title` is the check's record
    // title; Quit ends the check unless quitEnds is false (a check that asks
    // the operator and takes Quit as its answer).
    void BeginCheck(const std::string& box, const std::string& title, bool quitEnds = true,
                    const std::string& recordPath = std::string());
    void EndCheck();
    bool CheckRunning() const { return check_.has_value(); }
    // The check's verdict line: its title followed by the pass or fail text
    // (and, failed, the note: why it is not a pass).
    void RecordVerdict(const std::string& title, bool passed, const std::string& note = std::string());
    // The verdict of a check that wrote its lines under its pass verdict's
    // place (RecordVerdict(title, true) first, its lines as they came): a
    // failure (with its note) takes that place at once, with the lines
    // under it; a pass stands there once the check has run to its end. Once
    // only: an early end after it stands in that same place.
    void SettleVerdict(const std::string& title, bool passed, const std::string& note = std::string());
    // The last check a handler began was ended early by the operator (Stop,
    // Quit, the window's close, the end of the program).
    bool CheckStoppedByOperator() const { return checkStopped_; }
    // The Quit button: ends the running check when Quit is not its answer;
    // between two checks of a run of checks, it ends the run.
    void QuitRunningCheck();
    // RUN ALL: runs the checks of these buttons one after the other. Their
    // boxes are cleared first, so that a run that ends early leaves beside
    // what it found no colour of an earlier run. A check the operator ended,
    // or a Quit or a Stop between two checks, ends the run (Text1 says so);
    // a failing check does not. yieldBetween: the window's events are let
    // through after each check.
    void RunChecks(const std::vector<std::string>& buttons, bool yieldBetween);
    // For its scope the window runs several checks one after the other (RUN
    // ALL): a Quit or a Stop that comes between two of them ends the run.
    class CheckRun {
    public:
        explicit CheckRun(ProductionWindow& w) : w_(w) {
            ++w_.checkRuns_;
            w_.runQuit_ = false;
        }
        ~CheckRun() { --w_.checkRuns_; }
        CheckRun(const CheckRun&) = delete;
        CheckRun& operator=(const CheckRun&) = delete;

    private:
        ProductionWindow& w_;
    };
    // Why the run of checks is to end before its next check ("" when it goes
    // on): a Quit or a Stop since its last check ended. The request is spent.
    std::string TakeRunEnd();
    // For its scope the window waits for the operator's Continue or Quit:
    // Quit answers the wait and ends no check.
    class OperatorWait {
    public:
        explicit OperatorWait(ProductionWindow& w) : w_(w) { ++w_.operatorWaits_; }
        ~OperatorWait() { --w_.operatorWaits_; }
        OperatorWait(const OperatorWait&) = delete;
        OperatorWait& operator=(const OperatorWait&) = delete;

    private:
        ProductionWindow& w_;
    };

    void MarkGone();
    // After a run ended early: the buttons enabled again, a test still shown
    // as running marked failed, and the reason in Text1.
    void GiveBackAfterAbort(const std::string& why);
    // The buttons a run that ended early gives back: all of them unless the
    // window says otherwise.
    virtual void EnableButtonsAfterAbort();
    // The record file stays open between checks (else each check opens it
    // to write and closes it again).
    virtual bool KeepsRecordOpen() const { return true; }
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    // Called (outside the activation event itself) each time the window becomes active.
    virtual void Form_Activate() = 0;
    // Called as a check begins (BeginCheck), before it is under way: what the
    // window's first activation would have done and has not yet.
    virtual void BeforeCheck() {}

    int16_t recordFileNumber_ = 0;
    std::string recordFilePath_;
    // The window's activation closed the record file to open it again and
    // has not yet done so: a check that begins meanwhile opens it itself.
    bool recordReopenDue_ = false;

private:
    struct HeldLine {
        std::string text;
        bool continued = false;
        bool pass = false;  // a pass verdict line
        std::string title;  // a pass verdict line's title
    };
    struct RunningCheck {
        std::string box;
        std::string title;
        std::string path;  // its record file ("" none)
        bool quitEnds = true;
        bool recorded = false;    // its early end is in the record file
        bool openFailed = false;  // its record file could not be opened again
        // A pass verdict line and the lines written after it, as the
        // check's end writes them.
        std::vector<HeldLine> held;
        // Where in the record file the pass verdict line stands: its
        // early-end line is there until the check's end.
        std::optional<uintmax_t> verdictAt;
    };
    void WriteRecord(const std::string& text, bool continued = false);
    // The running check whose lines go to a record file, or null.
    RunningCheck* RecordingCheck();
    // The record file is open for the check's lines (opened again when
    // something closed it); false when it cannot be opened.
    bool RecordOpenFor(RunningCheck& c);
    // The running check's lines with the early-end line, once.
    void RecordEarlyEnd(const std::string& why);
    // The check's file cut back to where its pass verdict line stands (its
    // held lines are written anew from there); false when it cannot be.
    bool CutBackToVerdict(RunningCheck& c);
    // A check this handler began ended early: box, record, Text1, buttons and
    // the main window.
    void EndCheckEarly(const std::string& why, bool byOperator);

    std::optional<RunningCheck> check_;
    uint64_t checksBegun_ = 0;
    bool checkStopped_ = false;
    bool quitStop_ = false;
    int operatorWaits_ = 0;
    int checkRuns_ = 0;
    bool runQuit_ = false;
    std::string text1_;
    QPlainTextEdit* text1Box_ = nullptr;
    QGridLayout* grid_;
    int row_ = 0;
    std::map<std::string, QLabel*> results_;
    std::map<std::string, int32_t> colours_;
    std::map<std::string, std::pair<QPushButton*, std::function<void()>>> buttons_;
    std::map<std::string, std::string> buttonBoxes_;  // a button's results box
    RecordFile record_;
    bool writeFailed_ = false;
    bool gone_ = false;
    bool activating_ = false;
    bool activationPending_ = false;
    int handlers_ = 0;  // button handlers now running (nested)
};

}  // namespace trelwin
