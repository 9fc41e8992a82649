#include "trelwin/displays/Max_Performance_Demo.h"

#include "platform/runtime/format.h"
#include "platform/system/clock.h"
#include "platform/system/events.h"
#include "trelwin/displays/display_tables.h"
#include "trelwin/displays/scan_grid.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/read_ahead.h"
#include "trelwin/console/launchers.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include "platform/ui/latin1.h"

namespace trelwin {

namespace {

using ui::Q;

// The counts of the display: decimal with one blank in front.
std::string Count(int32_t v) { return " " + std::to_string(v); }

}  // namespace

Max_Performance_Demo::Max_Performance_Demo(QWidget* parent) : QDialog(parent) {
    setObjectName("Max_Performance_Demo");
    setWindowTitle("Form1");
    auto* top = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    QFont big = font();
    big.setPointSize(18);
    auto make = [&](const char* text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setFont(big);
        buttons->addWidget(b);
        return b;
    };
    Start_ = make("Start", "Start");
    STOP_ = make("STOP", "STOP");
    EXIT_ = make("Exit", "EXIT");
    top->addLayout(buttons);
    Text1_ = new QLineEdit("Text1", this);
    Text1_->setObjectName("Text1");
    top->addWidget(Text1_);
    connect(Start_, &QPushButton::clicked, this, [this] { RunGuarded([&] { StartAcquisition(); }); });
    connect(STOP_, &QPushButton::clicked, this, [this] { RunGuarded([&] { STOP_Click(); }); });
    connect(EXIT_, &QPushButton::clicked, this, [this] { EXIT_Click(); });
}

void Max_Performance_Demo::STOP_Click() {
    StopRequested = true;
    if (!running_) {
        // No acquisition to take the stop's reply: each unit's is taken here,
        // within the closing bound, so that none is left for a later command
        // to find and a silent unit does not hold the window.
        for (int16_t d : StreamingRows()) StopUnitStream(RowSlot(d));
        return;
    }
    // Each unit on its own connection slot (not the row number).
    for (int16_t d : StreamingRows()) SendStreamCmd("AD0 ;", RowSlot(d));
}

void Max_Performance_Demo::EXIT_Click() {
    // Leaving while acquiring stops the units and ends the acquisition first.
    if (running_) RunGuarded([&] { STOP_Click(); });
    Launchers.DisplayDone = true;
    sys::doEvents();
    sys::clock().sleep(2000);
    sys::doEvents();
    closing_ = true;
    close();
}

void Max_Performance_Demo::closeEvent(QCloseEvent* e) {
    if (running_ && !closing_) RunGuarded([&] { STOP_Click(); });
    Launchers.DisplayDone = true;
    e->accept();
}

void Max_Performance_Demo::StartAcquisition() {
    // A second Start while acquiring nests no second loop.
    if (running_) return;
    running_ = true;
    struct Done {
        Max_Performance_Demo* w;
        ~Done() {
            w->Timer1_.Stop();
            w->running_ = false;
        }
    } done{this};

    TotalCount = PreviousTotal = PeriodCount = 0;
    Timer1_.Start(DisplaysConfig.DisplayPeriodMs);
    for (int16_t d : StreamingRows()) SendStreamCmd("AD2 2;", RowSlot(d));
    StopRequested = false;
    previousTime_ = MonotonicSeconds();

    const int count = std::clamp<int>(SystemSetup.DeviceCount, 0, kMaxDevices);
    std::vector<int16_t> slotList;
    for (int r = 1; r <= count; ++r) slotList.push_back(RowSlot(static_cast<int16_t>(r)));
    const std::vector<int16_t> polled = ConnectedSlots(slotList);

    while (!StopRequested) {
        bool read = false;
        for (int r = 1; r <= count; ++r) {
            const int16_t s = RowSlot(static_cast<int16_t>(r));
            // Slots outside the link's table (or never connected) are not polled.
            if (std::find(polled.begin(), polled.end(), s) == polled.end()) continue;
            while (BX_data_waiting(s)) {
                ReadSocketPacket(s);
                ++TotalCount;
                read = true;
                const uint8_t code = Replies.PacketBuffer[0];
                if (code == 100 || code == 102) StopRequested = true;
                if (Timer1_.Due()) TimerTick = true;
                if (TimerTick) Display();
            }
        }
        if (Timer1_.Due()) TimerTick = true;
        // Nothing waiting: sleep on the sockets (and the window's events).
        if (!read && !StopRequested) WaitForSlots(polled, Timer1_.MsToDue());
    }
    sys::doEvents();
    Timer1_.Stop();
    sys::doEvents();
    ResyncAll();
}

void Max_Performance_Demo::Display() {
    const double t = MonotonicSeconds();
    double d = t - previousTime_;
    if (d < 0.1) d = 0.1;
    PeriodCount = TotalCount - PreviousTotal;
    LastRate = PeriodCount / d;
    PreviousTotal = TotalCount;
    Text1_->setText(Q(" N-Pkts = " + Count(PeriodCount) + "    Rate = " + rt::Format(LastRate, " #####.## ") + " Hz " +
                      " -- Total Pkts = " + Count(TotalCount) + "\r\n"));
    sys::doEvents();
    TimerTick = false;
    previousTime_ = t;
}

}  // namespace trelwin
