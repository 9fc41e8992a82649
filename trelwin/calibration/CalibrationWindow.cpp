/*
 * Builds the fixed-size window a calibration run works through and turns its buttons into state
 * the run can poll. Text passes in and out as Latin-1, and the two message boxes are backed by
 * string members, so a reader gets back exactly what was written and not the widget's version of
 * it. The manual button and EXIT do no calibration work: they set fields of the shared Calibration
 * record, and EXIT also asks a running wait to stop. Storing is left to the derived window.
 */
#include "trelwin/calibration/CalibrationWindow.h"

#include "platform/system/events.h"
#include "trelwin/calibration/cal_fit.h"
#include "trelwin/link/wait.h"
#include "platform/ui/latin1.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace trelwin {

namespace {


}  // namespace

CalibrationWindow::CalibrationWindow(const char* name, const char* caption, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(name);
    setWindowTitle(QString::fromLatin1(caption));
    // Left only through EXIT: no close or maximize box (a close that comes
    // anyway counts as EXIT, see closeEvent).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(900, 640);

    Label2_ = new QLabel(this);
    Label2_->setObjectName("Label2");
    Label2_->setGeometry(300, 10, 150, 20);
    LogicalRange_ = new QLineEdit(this);
    LogicalRange_->setObjectName("LogicalRange");
    LogicalRange_->setGeometry(300, 32, 60, 24);
    FSPX_ = new QLabel(this);
    FSPX_->setObjectName("FSPX");
    FSPX_->setGeometry(380, 10, 260, 20);
    FullScalePx_ = new QLineEdit(QString::fromLatin1(" 1.0"), this);
    FullScalePx_->setObjectName("FullScalePx");
    FullScalePx_->setGeometry(380, 32, 100, 24);
    Label1_ = new QLabel(this);
    Label1_->setObjectName("Label1");
    Label1_->setGeometry(300, 62, 560, 20);
    // The boxes step by 58 and are 54 wide, leaving 4 pixels between neighbours. The last one (i =
    // 9) runs from 822 to 876, inside the window's 900.
    for (int i = 0; i < 10; ++i) {
        cpx_[static_cast<std::size_t>(i)] = new QLineEdit(this);
        cpx_[static_cast<std::size_t>(i)]->setObjectName(QString("cpx_%1").arg(i));
        cpx_[static_cast<std::size_t>(i)]->setGeometry(300 + 58 * i, 84, 54, 24);
    }
    ManuallySetPressure_ = new QPushButton(QString::fromLatin1("Manually Set Next Cal Pressure"), this);
    ManuallySetPressure_->setObjectName("ManuallySetPressure");
    ManuallySetPressure_->setGeometry(300, 114, 260, 30);
    Text2_ = new QPlainTextEdit(this);
    Text2_->setObjectName("Text2");
    Text2_->setReadOnly(true);
    Text2_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Text2_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text2_->setGeometry(10, 150, 880, 360);
    Text1_ = new QPlainTextEdit(this);
    Text1_->setObjectName("Text1");
    Text1_->setReadOnly(true);
    Text1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1_->setGeometry(10, 520, 560, 60);
    AcceptAndStore_ = new QPushButton(QString::fromLatin1("Store NEW Cz and Cs Coefficients into JXT Scanner(s)"), this);
    AcceptAndStore_->setObjectName("AcceptAndStore");
    AcceptAndStore_->setGeometry(10, 590, 420, 36);
    EXIT_ = new QPushButton(QString::fromLatin1("EXIT"), this);
    EXIT_->setObjectName("EXIT");
    EXIT_->setGeometry(760, 590, 120, 36);

    connect(ManuallySetPressure_, &QPushButton::clicked, this, [this] { ManuallySetPressure_Click(); });
    // AcceptAndStore_Click is pure virtual here. The lambda calls it at click time, when the
    // derived object is complete; calling it from this constructor would fail.
    connect(AcceptAndStore_, &QPushButton::clicked, this, [this] { AcceptAndStore_Click(); });
    connect(EXIT_, &QPushButton::clicked, this, [this] { EXIT_Click(); });
}

void CalibrationWindow::SetRangeCaptions(const QString& range, const QString& fullScale) {
    Label2_->setText(range);
    FSPX_->setText(fullScale);
    // Blanks after the caption draw nothing and may run under the next one.
    QString drawn = range;
    while (drawn.endsWith(' ')) drawn.chop(1);
    constexpr int kGap = 10;
    // The range caption starts at x = 300. Drawn 120 pixels wide it needs 300 + 120 + 10 = 430, so
    // the full scale caption moves from 380 to 430; at 60 pixels it needs 370 and 380 stands. The
    // current x takes part in the maximum, so a later, shorter caption does not move it back.
    const int left = std::max(FSPX_->x(), Label2_->x() + Label2_->fontMetrics().horizontalAdvance(drawn) + kGap);
    FSPX_->move(left, FSPX_->y());
    FullScalePx_->move(left, FullScalePx_->y());
}

void CalibrationWindow::SetText2(const std::string& text) {
    // The box's own text would turn CR LF into its own line ends.
    text2_ = text;
    Text2_->setPlainText(QString::fromLatin1(text));
    // setPlainText puts the cursor back at the start; without this move the box would show its
    // oldest lines after each append.
    Text2_->moveCursor(QTextCursor::End);
}

void CalibrationWindow::SetText1(const std::string& text) {
    text1_ = text;
    Text1_->setPlainText(QString::fromLatin1(text));
}

std::string CalibrationWindow::LogicalRangeText() const { return ui::S(LogicalRange_->text()); }
void CalibrationWindow::SetLogicalRangeText(const std::string& text) { LogicalRange_->setText(QString::fromLatin1(text)); }
std::string CalibrationWindow::FullScaleText() const { return ui::S(FullScalePx_->text()); }
void CalibrationWindow::SetFullScaleText(const std::string& text) { FullScalePx_->setText(QString::fromLatin1(text)); }

// An index outside 0 to 9 gives the same empty string as an empty box, so a caller cannot tell the
// two apart.
std::string CalibrationWindow::CpxText(int i) const {
    return i >= 0 && i < 10 ? ui::S(cpx_[static_cast<std::size_t>(i)]->text()) : std::string();
}

void CalibrationWindow::SetCpxText(int i, const std::string& text) {
    if (i >= 0 && i < 10) cpx_[static_cast<std::size_t>(i)]->setText(QString::fromLatin1(text));
}

void CalibrationWindow::SetManualEnabled(bool on) { ManuallySetPressure_->setEnabled(on); }
// Qt also reports a button as disabled while its window is disabled, so this can be false right
// after SetManualEnabled(true).
bool CalibrationWindow::ManualEnabled() const { return ManuallySetPressure_->isEnabled(); }
void CalibrationWindow::SetStoreEnabled(bool on) { AcceptAndStore_->setEnabled(on); }
bool CalibrationWindow::StoreEnabled() const { return AcceptAndStore_->isEnabled(); }

void CalibrationWindow::ManuallySetPressure_Click() {
    // Set before events are handled, so whatever runs inside the two calls below already sees it.
    Calibration.ManualPressureSet = true;
    sys::doEvents();
    sys::doEvents();
}

// Both flags are written before the stop request, so a run whose wait ends through it finds them
// set. exitPressed_ is private and set here, so an override has to call this version for
// ExitPressed to become true. The window itself is not closed here.
void CalibrationWindow::EXIT_Click() {
    Calibration.CalRunActive = false;
    exitPressed_ = true;
    // A run waiting on a unit's reply ends there too, not only at its next
    // look at the flag.
    RequestStop();
}

void CalibrationWindow::closeEvent(QCloseEvent* e) {
    // After EXIT the close that follows must not run the virtual handler a second time.
    if (!exitPressed_) EXIT_Click();
    e->accept();
}

}  // namespace trelwin
