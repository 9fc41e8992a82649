#include "trelwin/production/CoeffLoadTest.h"

#include "platform/runtime/numtext.h"
#include "platform/system/events.h"
#include "trelwin/calibration/coef_readback.h"
#include "trelwin/console/box_number.h"
#include "trelwin/link/cal_readouts.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/line_end.h"

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <cstring>

namespace trelwin {

namespace {

void LetEventsRun(int times = 1) {
    for (int i = 0; i < times; ++i) sys::doEvents();
}

std::string CountText(int32_t n) { return rt::NumText(n); }

}  // namespace

std::string MismatchReport(int port, int value, int32_t baseline, int32_t current) {
    // Patterns of opposite sign can be further apart than 32 bits hold.
    const int64_t diff = std::llabs(static_cast<int64_t>(current) - static_cast<int64_t>(baseline));
    return " port " + rt::NumText(port) + " coeff " + rt::NumText(value) + kCrLf + rt::NumText(baseline) + " baseline " +
           kCrLf + rt::NumText(current) + " current  " + kCrLf + rt::NumText(diff) + " difference " + kCrLf;
}

CoeffLoadTest::CoeffLoadTest(QWidget* parent) : QWidget(parent) {
    setObjectName("CoeffLoadTest");
    setWindowTitle("Coefficient Load Test");
    auto* grid = new QGridLayout(this);
    QFont big;
    big.setPointSize(18);
    big.setBold(true);
    auto button = [&](const char* name, const char* caption, int col) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setFont(big);
        grid->addWidget(b, 0, col);
        return b;
    };
    start_ = button("StartTest", "START", 0);
    stop_ = button("StopTest", "STOP", 1);
    exit_ = button("ExitTest", "EXIT", 2);
    auto box = [&](const char* label, const char* name, int row) {
        grid->addWidget(new QLabel(label, this), row, 0);
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        grid->addWidget(e, row, 1);
        return e;
    };
    text3_ = box(" CRS", "Text3", 1);
    text3_->setText("111");
    text1_ = box("PASS", "Text1", 2);
    text2_ = box("FAIL", "Text2", 3);
    text4_ = box("CYCLE COUNT", "text4", 4);
    text5Box_ = new QLineEdit(this);
    text5Box_->setObjectName("Text5");
    grid->addWidget(text5Box_, 2, 2, 3, 1);
    QObject::connect(start_, &QPushButton::clicked, [this] { StartTest_Click(); });
    QObject::connect(stop_, &QPushButton::clicked, [this] { StopTest_Click(); });
    QObject::connect(exit_, &QPushButton::clicked, [this] { ExitTest_Click(); });
    // Load.
    start_->setEnabled(true);
    stop_->setEnabled(false);
    exit_->setEnabled(true);
    idle_ = true;
    running_ = false;
    ShowCounts();
    LetEventsRun();
}

void CoeffLoadTest::ShowCounts() {
    text1_->setText(QString::fromStdString(CountText(pass_)));
    text2_->setText(QString::fromStdString(CountText(fail_)));
    text4_->setText(QString::fromStdString(CountText(cycles_)));
}

void CoeffLoadTest::SetText5(const std::string& text) {
    text5_ = text;
    text5Box_->setText(QString::fromLatin1(text.c_str()));
}

bool CoeffLoadTest::ReadTable(CoefficientSnapshot& into) {
    std::string cmd = command_;
    SendSocketCmd(cmd, slot_);
    GetSocketResponse(slot_);
    DecodePacket();
    // A refusal or a short table leaves the last values in place: compared
    // with the baseline they would count as equal though nothing was read.
    if (static_cast<int>(Packets.Header[1]) != 133 || static_cast<int>(Packets.Header[2]) != 33 ||
        static_cast<int>(Packets.Header[5]) < kLoadTestPorts)
        return false;
    Read_OP2_data();
    for (int i = 1; i <= kLoadTestPorts; ++i)
        for (int j = 1; j <= kLoadTestValues; ++j) {
            const float v = CalReadouts.CalData(i, j);
            int32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            into[static_cast<size_t>(i)][static_cast<size_t>(j)] = bits;
        }
    return true;
}

void CoeffLoadTest::StartTest_Click() {
    // An address no unit can have is refused here, not sent as another.
    const std::optional<int32_t> typed = BoxWholeNumber(text3_->text().toLatin1().toStdString(), "CRS", kUnitAddresses);
    if (!typed) return;
    start_->setEnabled(false);
    stop_->setEnabled(true);
    exit_->setEnabled(false);
    idle_ = false;
    ++run_;
    LetEventsRun(2);
    running_ = true;
    crs_ = static_cast<int16_t>(*typed);
    command_ = "OP3 " + rt::NumText(crs_) + "  -1  101-164 ;";
    auto& op = CalReadouts;
    op.OpCrs = 111;
    op.OpSet = -1;
    op.OpFirstPort = 101;
    op.OpLastPort = 164;
    slot_ = SocketForCRS(crs_);
    try {
        const bool baseline = ReadTable(baseline_);
        if (!baseline) running_ = false;
        while (running_) {
            ReadScannerCoefficients(crs_);
            if (!ReadTable(current_)) {
                // A cycle that read nothing has no value equal to the baseline.
                fail_ += kLoadTestPorts * kLoadTestValues;
                SetText5(kNoTableText);
                LetEventsRun(3);
            } else
            for (int i = 1; i <= kLoadTestPorts; ++i)
                for (int j = 1; j <= kLoadTestValues; ++j) {
                    const int32_t b = baseline_[static_cast<size_t>(i)][static_cast<size_t>(j)];
                    const int32_t c = current_[static_cast<size_t>(i)][static_cast<size_t>(j)];
                    if (b == c) {
                        ++pass_;
                    } else {
                        ++fail_;
                        SetText5(MismatchReport(i, j, b, c));
                        LetEventsRun(3);
                    }
                }
            text1_->setText(QString::fromStdString(CountText(pass_)));
            text2_->setText(QString::fromStdString(CountText(fail_)));
            ++cycles_;
            text4_->setText(QString::fromStdString(CountText(cycles_)));
            LetEventsRun(2);
        }
        SetText5(baseline ? " testing stopped -- you may re-start or exit "
                          : std::string(kNoTableText) + " -- testing stopped ");
    } catch (const FunctionAborted&) {
        // A stop or a wait that ran out: the test ends and the window stays usable.
        SetText5(" testing stopped -- you may re-start or exit ");
        if (WindowStopRequested()) ClearStopRequest();
    } catch (const ProgramEndRequested&) {
        RequestEnd();
        hide();
    }
    running_ = false;
    LetEventsRun();
    start_->setEnabled(true);
    exit_->setEnabled(true);
    stop_->setEnabled(false);
    idle_ = true;
    LetEventsRun(4);
}

void CoeffLoadTest::StopTest_Click() {
    running_ = false;
    // STOP lets the running cycle finish while the unit answers; a cycle still
    // waiting on the unit a closing command's bound after the press (a unit
    // that has gone silent) is ended there, and EXIT is offered again.
    if (!idle_) EndWaitIfStillRunning(this, "CLTEST STOP", [this, run = run_] { return !idle_ && run == run_; });
    LetEventsRun();
    stop_->setEnabled(false);
    LetEventsRun();
}

void CoeffLoadTest::closeEvent(QCloseEvent* e) {
    // STOP lets the cycle finish; the close box (the window going) ends the
    // read that waits on the unit at once.
    if (!idle_) {
        StopTest_Click();
        RequestWindowStop();
    }
    QWidget::closeEvent(e);
}

void CoeffLoadTest::ExitTest_Click() {
    start_->setEnabled(false);
    SleepUntil([this] { return idle_ || EndIsRequested(); }, 250);
    hide();
    LetEventsRun();
}

}  // namespace trelwin
