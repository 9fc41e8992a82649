/*
 * Compares the live pressures of one scanner unit with a baseline and lists the ports that have
 * moved. RunChannelCheck parses the console line, finds the unit's row in the device table, then
 * alternates between an idle wait and a run: port list, baseline, measuring cycles. The steps of a
 * run share one ChannelRun, while replies arrive through the global Packets and Replies, so a
 * reply must be read and decoded before its values are used. The buttons act from inside the event
 * calls these loops make and reach them through the two flags in ChannelCheckState.
 */
#include "trelwin/scanner_tests/ChannelCheck.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "platform/ui/form_fonts.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/form_twips.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/reply_codes.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <array>
#include <optional>
#include <cmath>
#include <vector>

namespace trelwin {

// Outlives a single check, so RunChannelCheck sets both flags afresh at its start; an exit request
// left from the last window would otherwise end the new check at once.
ChannelCheckFlags ChannelCheckState;

namespace {

constexpr int kListSize = 1024;     // port list and baseline entries 1 to 1024
constexpr uint32_t kStoppedIdleMs = 20;    // the stopped wait sleeps in the event loop this long
constexpr int kListCode = 135;

// The cast keeps the printed digits to single precision. OP5 joins two of these with nothing
// between them, so the command relies on NumText to supply the blank that parts the numbers.
std::string Pnt(double v) { return rt::NumText(static_cast<float>(v)); }

// Rounds halves to the even neighbour and holds the result to 16 bits: 2.5 gives 2, 40000 gives
// 32767, and an infinity or a non-number gives 0. The clamp must come before the cast, because
// casting a double outside the target's range is undefined.
int16_t ChannelWhole16(double v) {
    const double r = rt::RoundHalfEven(v);
    if (!std::isfinite(r)) return 0;
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

// The first byte of the reply just read.
int FirstByte() { return Replies.PacketBuffer[0]; }

}  // namespace

ChannelCheck::ChannelCheck(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint) {
    // No Close item and no maximize box: EXIT is the way out.
    setObjectName("ChannelCheck");
    setWindowTitle("Channel Check");
    resize(10590 / kTwip, 7695 / kTwip);
    const QFont font = ui::FormFont("MS Sans Serif", 12);
    stop_ = new QPushButton("Stop Channel Check", this);
    stop_->setObjectName("StopCCK");
    stop_->setGeometry(Twips(3840, 360, 3015, 735));
    exit_ = new QPushButton("EXIT", this);
    exit_->setObjectName("EXIT_CCK");
    exit_->setGeometry(Twips(8160, 360, 2055, 735));
    auto label = [this, &font](const char* name, const char* text, int l, int t, int w, int h) {
        auto* x = new QLabel(text, this);
        x->setObjectName(name);
        x->setFont(font);
        x->setGeometry(Twips(l, t, w, h));
    };
    label("Label1", "Detection Threshold Px", 360, 1320, 2895, 375);
    label("Label3", "Scan Table", 3840, 1320, 1815, 375);
    // As wide as the window allows: at its first width the caption is cut.
    label("Label2", "Ports that differ from the baseline pressure by more than \"threshold Px.\"", 360, 2880, 9870, 495);
    // The object name is more than a label: Box and SetBox find a line box by it. The window is
    // the Qt parent and deletes its children, so nothing here frees them.
    auto box = [this](const char* name, const char* text, int l, int t, int w, int h) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(name);
        e->setGeometry(Twips(l, t, w, h));
        return e;
    };
    ccdt_ = box("ccdt", "Text1", 360, 1800, 2895, 615);
    scntbl_ = box("scntbl", " 1", 3840, 1800, 1935, 615);
    ptctr_ = box("ptctr", "Text1", 6600, 1800, 2055, 615);
    text2_ = new QPlainTextEdit(this);
    text2_->setObjectName("Text2");
    text2_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text2_->setGeometry(Twips(360, 3480, 10095, 3495));
    for (QWidget* w : std::initializer_list<QWidget*>{stop_, exit_, scntbl_, ptctr_, text2_}) w->setFont(font);
    // Each call places its second widget right after its first, so the calls have to follow the
    // chain in order.
    setTabOrder(stop_, exit_);
    setTabOrder(exit_, ccdt_);
    setTabOrder(ccdt_, text2_);
    setTabOrder(text2_, scntbl_);
    setTabOrder(scntbl_, ptctr_);
    connect(stop_, &QPushButton::clicked, this, [this] { StopClick(); });
    connect(exit_, &QPushButton::clicked, this, [this] { ExitClick(); });
}

std::string ChannelCheck::Box(const std::string& name) const {
    // Text2 is answered from the kept copy because the text widget would hand its line ends back
    // as a plain LF. A name that matches no box gives an empty string.
    if (name == "Text2") return text2Text_;
    if (auto* e = findChild<QLineEdit*>(QString::fromStdString(name))) return e->text().toStdString();
    return {};
}

void ChannelCheck::SetBox(const std::string& name, const std::string& text) {
    if (name == "Text2") {
        text2Text_ = text;
        text2_->setPlainText(Shown(text));
    } else if (auto* e = findChild<QLineEdit*>(QString::fromStdString(name))) {
        e->setText(QString::fromStdString(text));
    }
}

void ChannelCheck::AppendText2(const std::string& text) {
    // The kept copy and the widget must grow together, or Box would report other text than the
    // window shows.
    text2Text_ += text;
    AppendToBox(*text2_, Shown(text));
}

// One button toggles the check, and its caption names what the next click will do. Nothing is sent
// from here: the measuring loop finishes its cycle before it stops, and the idle loop in
// RunChannelCheck picks up a restart.
void ChannelCheck::StopClick() {
    ChannelCheckFlags& f = ChannelCheckState;
    if (f.ChannelCheckRunning) {
        f.ChannelCheckRunning = false;
        stop_->setText("ReStart Channel Check");
    } else {
        f.ChannelCheckRunning = true;
        stop_->setText("Stop Channel Check");
    }
}

void ChannelCheck::ExitClick() {
    // Stop is a toggle, so a late click on it would set the running flag again. The button is
    // disabled and the waiting events are run before the flags change.
    stop_->setEnabled(false);
    sys::doEvents();
    ChannelCheckState.ChannelCheckRunning = false;
    ChannelCheckState.ChannelCheckExitRequested = true;
    // The check leaves at its next look; a read the unit no longer answers is ended.
    EndWaitIfStillRunning(this, "Channel check EXIT", [this] { return isVisible(); });
    sys::doEvents(3);
}

// Closing the window ends the check as EXIT does.
void ChannelCheck::closeEvent(QCloseEvent* e) {
    // The running flag is cleared as well, since the measuring loop tests that one alone and would
    // otherwise go on measuring for a closed window.
    ChannelCheckState.ChannelCheckRunning = false;
    ChannelCheckState.ChannelCheckExitRequested = true;
    QWidget::closeEvent(e);
}

namespace {

// The row of the configured scanner unit at crs; 0 when there is none.
int16_t ChannelCheckUnitRow(int16_t crs) {
    // Rows count from 1, which leaves 0 free to mean no unit. The second bound keeps a device
    // count larger than the table from reading past its end. If two rows hold the same address,
    // the first one wins.
    for (int r = 1; r <= SystemSetup.DeviceCount && r <= kMaxDevices; ++r) {
        const auto& d = SystemSetup.DeviceTable[static_cast<size_t>(r)];
        if ((d[kDevType] == kDeviceOstrel || d[kDevType] == kDevice5238Fiu || d[kDevType] == kDevicePelliomFiu) &&
            d[kDevCrs] == crs)
            return static_cast<int16_t>(r);
    }
    return 0;
}

// What the runs of one check share: the window, the unit, its port list and
// baseline, and the frames counted.
struct ChannelRun {
    ChannelCheck& w;
    int16_t crs = 0;
    int16_t row = 0;
    // Entry 0 is unused, so that a port's index equals its position in the data set, as in
    // Packets.PacketData.
    std::array<int16_t, kListSize + 1> ports{};
    std::array<float, kListSize + 1> baseline{};
    int16_t frames = 0;
};

void ReadPortList(ChannelRun& c, int16_t t) {
    std::string cmd = "OP5 " + Pnt(c.crs) + Pnt(t) + " ;";
    SendDeviceCmd(cmd, c.row);
    // Replies with another code are read and dropped until the port list itself arrives.
    do {
        GetDeviceResponseOrEnd(c.row);
        DecodePacket();
    } while (static_cast<int>(Packets.Header[1]) != kListCode);
    // The unit reports how many ports follow. The count is held to 0 to 1024, so a negative one
    // copies nothing and a large one cannot run past the array.
    const int n = std::min<int>(std::max(0, static_cast<int>(Packets.Header[5])), kListSize);
    for (int i = 1; i <= n; ++i) c.ports[static_cast<size_t>(i)] = ChannelWhole16(Packets.PacketData[static_cast<size_t>(i)]);
}

void ReadBaseline(ChannelRun& c, int16_t t) {
    c.w.AppendText2(" Getting Baseline Data \r\n");
    sys::doEvents();
    std::string cmd = "AD2 " + Pnt(t) + " 5 ;";
    SendDeviceCmd(cmd, c.row);
    c.w.AppendText2(" AD2 sent\r\n");
    // Reads on to the end code even after a data set has been stored, so that no reply of this
    // command is left for the next one. If several data sets of the unit arrive, the last one is
    // the baseline.
    for (;;) {
        GetDeviceResponseOrEnd(c.row);
        if (FirstByte() == kEndCode) break;
        if (FirstByte() != kDataCode) continue;
        DecodePacket();
        // Data sets of other units are passed over; mixing one in would compare ports of different
        // scanners.
        if (static_cast<int>(Packets.Header[9]) != c.crs) continue;
        sys::doEvents();
        c.w.AppendText2(" Packet Back, out of decode\r\n");
        const int m = std::min(Packets.ValueCount, kListSize);
        for (int j = 1; j <= m; ++j) c.baseline[static_cast<size_t>(j)] = Packets.PacketData[static_cast<size_t>(j)];
    }
    c.frames = 0;
    c.w.AppendText2(" AD2 complete\r\n");
    sys::doEvents();
}

// The decoded frame counted, and its ports that differ from the baseline by
// more than the threshold listed.
void ShowDifferences(ChannelRun& c, float threshold) {
    const int count = Packets.ValueCount;
    // The counter stops at 32767 instead of overflowing its 16 bits.
    if (c.frames < 32767) ++c.frames;
    c.w.SetBox("ptctr", rt::Format(static_cast<double>(c.frames), " ##### "));
    // The list is cleared for each frame, so it shows the ports of the latest frame and not a
    // history.
    c.w.SetBox("Text2", "");
    sys::doEvents();
    for (int j = 1; j <= std::min(count, kListSize); ++j) {
        const float v = Packets.PacketData[static_cast<size_t>(j)];
        const float d = std::fabs(v - c.baseline[static_cast<size_t>(j)]);
        // The difference must exceed the threshold: with a baseline of 10 and a threshold of 0.5,
        // a reading of 10.5 is not listed and 10.75 is. A drop counts like a rise.
        if (d > threshold) {
            c.w.AppendText2(Pnt(c.ports[static_cast<size_t>(j)]) + "  " + Pnt(v) + "         \r\n");
            sys::doEvents(2);
        }
    }
    if (count > kListSize)
        ConsolePrint(" Channel Check : a data set of" + rt::NumText(count) + " values; the first" + rt::NumText(kListSize) +
                     " are compared");
}

// Measuring cycles until stopped; a stop drains the cycle first.
void MeasureUntilStopped(ChannelRun& c, int16_t t, float threshold) {
    const ChannelCheckFlags& f = ChannelCheckState;
    for (;;) {
        // Tested between cycles, where no reply is outstanding, so the next command starts on a
        // clean line.
        if (!f.ChannelCheckRunning) {
            c.w.SetBox("Text2", " Channel Check ended normally. ");
            break;
        }
        std::string cmd = "AD2 " + Pnt(t) + " 6 ;";
        SendDeviceCmd(cmd, c.row);
        GetDeviceResponseOrEnd(c.row);
        for (int r = FirstByte(); r != kEndCode; GetDeviceResponseOrEnd(c.row), r = FirstByte()) {
            // In this loop continue still runs the read in the for header. After a stop, the
            // remaining replies are therefore fetched and ignored until the end code.
            if (!f.ChannelCheckRunning || r != kDataCode) continue;
            DecodePacket();
            if (static_cast<int>(Packets.Header[9]) != c.crs) continue;
            ShowDifferences(c, threshold);
        }
    }
}

}  // namespace

void RunChannelCheck(ChannelCheck& w, const std::string& line) {
    ChannelCheckFlags& f = ChannelCheckState;
    f.ChannelCheckRunning = true;
    f.ChannelCheckExitRequested = false;
    sys::doEvents();

    std::string rest = rt::UCase(line), word;
    // The first token is the keyword and is overwritten by the second, the threshold.
    GetToken(rest, word);
    GetToken(rest, word);
    // An omitted threshold becomes 0.5, and a sign is dropped, since the value is compared with an
    // absolute difference. It is written to the box, and the box is what a run reads, so the
    // operator can change it before a restart.
    const float given = word.empty() ? 0.5f : static_cast<float>(std::fabs(rt::Val(word)));
    w.SetBox("ccdt", rt::Format(given, "  ####0.### "));
    sys::doEvents();
    GetToken(rest, word);
    const int16_t crs = word.empty() ? SystemSetup.MasterCrs : static_cast<int16_t>(std::abs(ChannelWhole16(rt::Val(word))));
    GetToken(rest, word);
    const int16_t table = word.empty() ? int16_t{1} : static_cast<int16_t>(std::abs(ChannelWhole16(rt::Val(word))));

    ChannelRun c{w, crs, ChannelCheckUnitRow(crs)};
    // Without the unit there is nothing to send to.
    if (c.row == 0) {
        ConsolePrint(" Channel Check : no unit with address" + rt::NumText(crs) + " is configured");
        w.SetBox("Text2", " No unit with address" + rt::NumText(crs) + " is configured.");
        return;
    }
    w.SetBox("scntbl", rt::Format(static_cast<double>(table), "  ####0 "));
    sys::doEvents();

    auto ended = [&] { return f.ChannelCheckExitRequested || !w.isVisible(); };
    for (;;) {
        // Stopped: idle until a restart or the end.
        for (;;) {
            // The end is tested before the running flag, so an exit wins even if a restart was
            // asked for as well.
            if (ended()) return;
            if (f.ChannelCheckRunning) break;
            CheckWaitRequests();
            SleepOnSocket(-1, kStoppedIdleMs, kStoppedIdleMs);
        }
        // A box that cannot be read stops the check until the next start; the
        // values are read once, here, for the whole run.
        const std::optional<int32_t> tableTyped = BoxWholeNumber(w.Box("scntbl"), "Scan Table", kInt16Numbers);
        std::optional<double> thresholdTyped;
        if (tableTyped) thresholdTyped = BoxNumber(w.Box("ccdt"), "Detection Threshold Px");
        if (!tableTyped || !thresholdTyped) {
            // StopClick toggles, so it is called only while the check is still marked as running;
            // otherwise it would turn a stop into a restart. Going through it keeps the caption in
            // step with the flag.
            if (f.ChannelCheckRunning) w.StopClick();
            continue;
        }
        const auto t = static_cast<int16_t>(*tableTyped);
        ReadPortList(c, t);
        ReadBaseline(c, t);
        MeasureUntilStopped(c, t, static_cast<float>(*thresholdTyped));
    }
}

// The flag is read and not cleared here, so if it is already set on entry the wait returns at
// once.
void WaitForSNIPAdd(QWidget& window, const std::string&) {
    while (!Launchers.SNIPAddDone && window.isVisible()) {
        CheckWaitRequests();
        SleepOnSocket(-1, kStoppedIdleMs, kStoppedIdleMs);
    }
}

}  // namespace trelwin
