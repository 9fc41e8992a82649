#include "trelwin/scanner_tests/AATUserMode.h"

#include "platform/runtime/numtext.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "platform/ui/form_fonts.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/form_twips.h"
#include "trelwin/link/defaults.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/wait.h"
#include "trelwin/scanner_tests/AAF.h"
#include "trelwin/scanner_tests/accuracy.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPointer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <array>
#include <cmath>
#include <iterator>

namespace trelwin {

namespace {

const char* const kDescription =
    "The Accuracy Display for a Vok Device: The Vok Device acquires data, and compares the reported pressures with \r\n"
    "the user-supplied calibration pressure.  Results are displayed and optionally logged to disk.\r\n"
    "\r\n"
    "The user is expected to provide a high-accuracy, stable, calibration pressure.  Accuracy and stability to "
    "better than \r\n"
    "0.02 percent of Full Scale is assumed.\r\n";

// The six number boxes, in the order they are judged at a start: the name the
// operator is told, the form they take and the parameter they set.
// A whole-number box holds the numbers of its range (its parameter is 16 bits).
struct NumberBox {
    const char* name;
    const char* label;
    NumberForm form;
    BoxRange range = kInt16Numbers;
};
const NumberBox kNumberBoxes[] = {
    {"AATLRN", "Logical Range", NumberForm::Whole, kLogicalRangeNumbers},
    {"aattruepx", "Calibration Pressure (provided by user)", NumberForm::Decimal},
    {"aatpxfullscale", "Full Scale Pressure", NumberForm::Decimal},
    {"aaterrorbudgetpfs", "Error Budget (percent of full scale)", NumberForm::Decimal},
    {"aattdelay", "Time Delay (seconds)", NumberForm::Whole, BoxRange{0, 32767}},
    {"aatndatapoints", "Number of Data Points to Average", NumberForm::Whole, kCounts16},
};

// The box's number by its rule; told to the operator when refused and `tell`.
std::optional<double> Read(const NumberBox& b, const std::string& text, bool tell) {
    if (b.form == NumberForm::Decimal) return tell ? BoxNumber(text, b.label) : TypedNumber(text);
    const std::optional<int32_t> v = tell ? BoxWholeNumber(text, b.label, b.range) : TypedWholeNumber(text, b.range);
    return v ? std::optional<double>(*v) : std::nullopt;
}

// A whole-number parameter: the box's range keeps it inside 16 bits.
void StoreWhole(double v, int16_t& into) { into = static_cast<int16_t>(v); }

// Sets the box's parameter from a number read by its rule.
void Store(const std::string& name, double v) {
    if (name == "AATLRN") StoreWhole(v, Defaults.AatLrn);
    else if (name == "aattruepx") Defaults.AatTruePx = static_cast<float>(v);
    else if (name == "aatpxfullscale") Defaults.AatPxFullScale = static_cast<float>(v);
    else if (name == "aaterrorbudgetpfs") Defaults.AatErrorBudget = v;
    else if (name == "aattdelay") StoreWhole(v, Defaults.AatDelay);
    else if (name == "aatndatapoints") StoreWhole(v, Defaults.AatDataPoints);
}

}  // namespace

AATUserMode::AATUserMode(QWidget* parent) : QWidget(parent) {
    setObjectName("AATUserMode");
    setWindowTitle("Accuracy Display with User Supplied Calibration Pressure ");
    // No maximize box and no close command: "Exit Now" is the way out.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setFont(ui::FormFont("Arial"));
    resize(10890 / kTwip, 7845 / kTwip);

    text1_ = new QPlainTextEdit(this);
    text1_->setObjectName("Text1");
    text1_->setGeometry(Twips(120, 120, 10575, 1935));
    text1_->setPlainText(QString::fromStdString(kDescription).remove('\r'));

    struct L {
        const char* text;
        int left, width;
    } labels[] = {{"Logical Range (default, all scanners @ 1)", 120, 1695},
                  {"Calibration Pressure   (provided by user)", 2040, 1695},
                  {"Full Scale Pressure", 3960, 1695},
                  {"Error Budget  (percent of full scale)", 5880, 1695},
                  {"Time Delay (seconds)", 7800, 975},
                  {"Number of Data Points to Average", 9360, 1335}};
    for (const L& l : labels) {
        auto* w = new QLabel(l.text, this);
        w->setWordWrap(true);
        w->setGeometry(Twips(l.left, 3600, l.width, 735));
    }
    struct B {
        const char* name;
        const char* design;
        int left, width;
    } boxes[] = {{"AATLRN", "1", 360, 975},          {"aattruepx", "5.0", 2160, 1455},
                 {"aatpxfullscale", "15.0", 4080, 1455}, {"aaterrorbudgetpfs", "0.05", 6000, 1455},
                 {"aattdelay", "5", 7920, 975},      {"aatndatapoints", "1", 9600, 975}};
    for (const B& b : boxes) {
        auto* e = new QLineEdit(b.design, this);
        e->setObjectName(b.name);
        e->setGeometry(Twips(b.left, 4560, b.width, 495));
    }
    // A keystroke stores only a number the box's rule takes: a half-typed
    // "5," or "Quick" leaves the parameter as it was, and the start names the box.
    for (const NumberBox& b : kNumberBoxes) {
        const std::string name = b.name;
        connect(Box(b.name), &QLineEdit::textChanged, this, [name, &b](const QString& t) {
            if (const auto v = Read(b, t.toStdString(), false)) Store(name, *v);
            if (name != "aattdelay") sys::doEvents();
        });
    }

    auto* frame = new QGroupBox("LOG TO DISK", this);
    frame->setObjectName("aatlogtodisk");
    frame->setGeometry(Twips(240, 6720, 2655, 975));
    on_ = new QRadioButton("On", frame);
    on_->setObjectName("Option1_0");
    on_->setGeometry(Twips(480, 360, 615, 375));
    off_ = new QRadioButton("Off", frame);
    off_->setObjectName("Option1_1");
    off_->setGeometry(Twips(1440, 360, 615, 375));
    connect(on_, &QRadioButton::clicked, this, [this] { Option1_Click(0); });
    connect(off_, &QRadioButton::clicked, this, [this] { Option1_Click(1); });

    go_ = new QPushButton("Perform the Accuracy Demonstration", this);
    go_->setObjectName("GoAAT");
    go_->setGeometry(Twips(3120, 6720, 4695, 975));
    connect(go_, &QPushButton::clicked, this, [this] { GoAAT_Click(); });
    auto* exit = new QPushButton("Exit Now", this);
    exit->setObjectName("ExitnoAction");
    exit->setGeometry(Twips(8280, 6720, 2415, 975));
    connect(exit, &QPushButton::clicked, this, [this] { ExitnoAction_Click(); });

    // The load: the boxes from the parameters, the logging choice as it stands.
    WriteBoxes(false);
    Box("AATLRN")->setText(QString::fromStdString(rt::NumText(Defaults.AatLrn)));
    if (TextLogs.LogEnabled) {
        on_->setChecked(true);
        Option1_Click(0);
    } else {
        off_->setChecked(true);
        Option1_Click(1);
    }
}

QLineEdit* AATUserMode::Box(const char* name) const { return findChild<QLineEdit*>(name); }

void AATUserMode::WriteBoxes(bool pump) {
    auto put = [&](const char* name, const std::string& text) {
        Box(name)->setText(QString::fromStdString(text));
        if (pump) sys::doEvents();
    };
    put("aattruepx", rt::NumText(Defaults.AatTruePx));
    put("aatpxfullscale", rt::NumText(Defaults.AatPxFullScale));
    put("aaterrorbudgetpfs", rt::NumText(Defaults.AatErrorBudget));
    put("aattdelay", rt::NumText(Defaults.AatDelay));
    put("aatndatapoints", rt::NumText(Defaults.AatDataPoints));
}

void AATUserMode::Option1_Click(int index) {
    if (index == 0) {
        for (const auto& log : {TextLogs.SessionLog, TextLogs.DataLog})
            if (log && !log->FileIsOpen()) log->OpenFile(!SystemSetup.NoAppend);
        TextLogs.LogEnabled = true;
    } else {
        TextLogs.LogEnabled = false;
        for (const auto& log : {TextLogs.SessionLog, TextLogs.DataLog})
            if (log) log->CloseFile();
    }
    sys::doEvents();
}

namespace {

// Closing the result window while its run writes to it ends the run.
class ResultCloseStops : public QObject {
public:
    explicit ResultCloseStops(QWidget& w) : window_(&w) { w.installEventFilter(this); }
    ~ResultCloseStops() override {
        if (window_) window_->removeEventFilter(this);
    }
    bool stopped = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close) {
            stopped = true;
            RequestStop();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
};

}  // namespace

bool AATUserMode::ReadBoxes() {
    std::array<double, std::size(kNumberBoxes)> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const NumberBox& b = kNumberBoxes[i];
        const auto v = Read(b, Box(b.name)->text().toStdString(), true);
        if (!v) {
            Box(b.name)->setFocus();
            Box(b.name)->selectAll();
            return false;
        }
        values[i] = *v;
    }
    for (std::size_t i = 0; i < values.size(); ++i) Store(kNumberBoxes[i].name, values[i]);
    return true;
}

void AATUserMode::GoAAT_Click() {
    // The test runs on what the boxes show at the click; a box that cannot be
    // read starts nothing.
    if (!ReadBoxes()) return;
    WriteBoxes(true);
    const std::string line = "AAT   " + rt::NumText(Defaults.AatLrn) + "  " + rt::NumText(Defaults.AatTruePx) + "  " +
                             rt::NumText(Defaults.AatPxFullScale) + "  " + rt::NumText(Defaults.AatErrorBudget) + "  " +
                             rt::NumText(Defaults.AatDelay) + "  " + rt::NumText(Defaults.AatDataPoints) +
                             "   USER-MODE ";
    lastLine_ = line;
    text1_->setPlainText(QString::fromStdString(line));
    sys::doEvents(3);
    // Every start has a result window of its own, which stays until the
    // operator closes it. Closed during the run, it ends the run at its wait;
    // it is deleted only once the run no longer writes to it.
    QPointer<AAF> result = new AAF();
    ResultCloseStops stopper(*result);
    result->show();
    go_->setEnabled(false);
    running_ = true;
    try {
        RunAAT(*result, line);
    } catch (const FunctionAborted&) {
        // Reported on the console; the window stays for the next start.
    } catch (const ProgramEndRequested&) {
        // The launcher's wait ends the program once this handler has returned.
        RequestEnd();
    }
    running_ = false;
    if (stopper.stopped) ClearStopRequest();
    if (result) {
        if (result->isVisible())
            result->setAttribute(Qt::WA_DeleteOnClose);
        else
            result->deleteLater();
    }
    go_->setEnabled(true);
    sys::doEvents(3);
}

void AATUserMode::ExitnoAction_Click() {
    exiting_ = true;
    // A run in progress ends at its wait, as the main window's Stop ends it.
    if (running_) RequestStop();
    close();
}

void AATUserMode::closeEvent(QCloseEvent* e) {
    // Only "Exit Now" (or the launcher itself) takes the window away.
    if (exiting_ || EndIsRequested())
        e->accept();
    else
        e->ignore();
}

}  // namespace trelwin
