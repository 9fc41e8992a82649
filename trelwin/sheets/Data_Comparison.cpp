#include "trelwin/sheets/Data_Comparison.h"

#include <QShowEvent>

#include "platform/runtime/integers.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/launchers.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/tilde.h"
#include "trelwin/link/wait.h"
#include "trelwin/sheets/sheet_support.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include "platform/ui/latin1.h"
#include "trelwin/link/reply_codes.h"

namespace trelwin {

using namespace sheet_support;

namespace {

// An acquisition longer than this many packets has lost its end packet.
constexpr int kMaxPackets = 200000;

using ui::S;

}  // namespace

Data_Comparison::Data_Comparison(QWidget* parent) : QWidget(parent) {
    excel_.KeepBeside(this);
    setObjectName("Data_Comparison");
    setWindowTitle("Data Comparison -- 5206 Thermal Update mode  -- vs -- Pelliom Thermal Update Mode");
    ApplySheetWindowFrame(*this);
    auto* grid = new QGridLayout(this);
    auto button = [&](QPushButton*& b, const char* name, const char* caption, int row, int col) {
        b = new QPushButton(caption, this);
        b->setObjectName(name);
        grid->addWidget(b, row, col);
    };
    button(Set_5206_mode_, "Set_5206_mode", "Set 5206 Mode", 0, 0);
    button(Set_Pelliom_Mode_, "Set_Pelliom_Mode", "Set Pelliom Mode", 0, 1);
    button(Run_Inits_, "Run_Inits", "Run Inits", 0, 2);
    button(Take_Data_Plot_1_, "Take_Data_Plot_1", "Take Data and Plot BLUE", 1, 0);
    button(Take_Data_Plot_2_, "Take_Data_Plot_2", "Take Data and Plot RED", 1, 1);
    button(Clear_Data_, "Clear_Data", "Clear Data", 1, 2);
    button(Exit_data_comp_, "Exit_data_comp", "Exit", 1, 3);
    auto text = [&](QLineEdit*& t, const char* name, const char* initial, int row, int col) {
        t = new QLineEdit(initial, this);
        t->setObjectName(name);
        // The command lines show whole: the box's frame and margins beside the text.
        t->setMinimumWidth(t->fontMetrics().horizontalAdvance(initial) + 16);
        grid->addWidget(t, row, col);
    };
    text(SD2_text_, "SD2_text", "SD2 111 2  64   0 100  0 FREE PAM 1", 2, 0);
    text(SD3_text_, "SD3_text", "SD3 111 2  101-164", 2, 1);
    Label1_ = new QLabel("Thermal Update Rate 1:N", this);
    Label1_->setObjectName("Label1");
    grid->addWidget(Label1_, 3, 0);
    text(Therm_update_rate_, "Therm_update_rate", "10", 3, 1);
    text(Text1_, "Text1", "8", 3, 2);
    SetButtons(false);

    connect(Set_5206_mode_, &QPushButton::clicked, this, [this] { Set_5206_mode_Click(); });
    connect(Set_Pelliom_Mode_, &QPushButton::clicked, this, [this] { Set_Pelliom_Mode_Click(); });
    connect(Run_Inits_, &QPushButton::clicked, this, [this] { Run_Inits_Click(); });
    connect(Take_Data_Plot_1_, &QPushButton::clicked, this, [this] { Take_Data_Plot_1_Click(); });
    connect(Take_Data_Plot_2_, &QPushButton::clicked, this, [this] { Take_Data_Plot_2_Click(); });
    connect(Clear_Data_, &QPushButton::clicked, this, [this] { Clear_Data_Click(); });
    connect(Exit_data_comp_, &QPushButton::clicked, this, [this] { Exit_data_comp_Click(); });
}

Data_Comparison::~Data_Comparison() {
    chart_ = nullptr;
    sheet_ = nullptr;
    excel_.Close();
}

void Data_Comparison::SetButtons(bool on) {
    // Without a workbook only the exit is offered.
    const bool work = on && sheet_ != nullptr;
    for (QPushButton* b : {Set_5206_mode_, Set_Pelliom_Mode_, Run_Inits_, Take_Data_Plot_1_, Take_Data_Plot_2_})
        b->setEnabled(work);
    Exit_data_comp_->setEnabled(on);
}

void Data_Comparison::Form_Load() {
    show();
    Yield();
    if (excel_.Start() && excel_.OpenTemplate("TB2b") && (sheet_ = excel_.Worksheet("Sheet1")) &&
        (chart_ = excel_.Chart("Chart1"))) {
        Yield();
        chart_->Select();
        Yield(2);
        excel_.ScreenUpdating(false);
    } else {
        chart_ = nullptr;
        sheet_ = nullptr;
        excel_.Close();
    }
    Clear_Data_->setEnabled(sheet_ != nullptr);
    SetButtons(true);
}

void Data_Comparison::Busy(const std::function<void()>& work, bool clearToo) {
    if (busy_) return;
    busy_ = true;
    SetButtons(false);
    if (clearToo) Clear_Data_->setEnabled(false);
    RunGuarded(work);
    busy_ = false;
    if (closePending_) {
        closePending_ = false;
        ClearStopRequest();
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    SetButtons(true);
    if (clearToo) Clear_Data_->setEnabled(sheet_ != nullptr);
}

void Data_Comparison::Run_Inits_Click() {
    if (!sheet_) return;
    // The rate goes into the SD5 command as its box's rule read it ("&HA" is
    // 10); one that is no whole number of 1 or more sends nothing.
    const std::optional<int32_t> rate =
        BoxWholeNumber(S(Therm_update_rate_->text()), "Thermal Update Rate 1:N", kCounts16);
    if (!rate) return;
    Busy(
        [&] {
            const std::string texts[4] = {"SD1 111 1 64 1 ;", S(SD2_text_->text()), S(SD3_text_->text()),
                                          "SD5 111 -1 " + std::to_string(*rate) + " ;"};
            for (std::string t : texts) {
                SendSocketCmd(t, 1);
                GetSocketResponse(1);
                DecodePacket();
                Yield();
            }
            ResyncSocket(1);
            Yield(2);
        },
        false);
}

void Data_Comparison::SwitchMode(const char* mode) {
    if (!sheet_) return;
    Busy(
        [&] {
            std::string reply;
            SendTildeAll("wff01", reply);
            SendTildeAll(mode, reply);
            Yield();
            ResyncSocket(1);
            Yield(2);
        },
        false);
}

void Data_Comparison::Set_5206_mode_Click() { SwitchMode("we700"); }
void Data_Comparison::Set_Pelliom_Mode_Click() { SwitchMode("we702"); }

void Data_Comparison::TakeData(int column) {
    if (!sheet_ || busy_) return;
    // The channel is read as the button is clicked: a box that holds no
    // position of a data packet is named to the operator and no acquisition starts.
    const std::optional<int32_t> typed = BoxWholeNumber(S(Text1_->text()), "Channel", kPacketPositions);
    if (!typed) return;
    const int channel = *typed;
    Busy(
        [&] {
            excel_.ScreenUpdating(true);
            Yield();
            ResyncSocket(1);
            std::string ad2 = "AD2 2;";
            SendSocketCmd(ad2, 1);
            // Ended before its end packet (Stop, the close box, a time-out):
            // the unit is stopped, not left streaming into the next command.
            const OnEarlyEnd stop([] { StopUnitStream(1); });
            int row = 0;
            lastCode_ = 0;
            for (int read = 0; lastCode_ != kEndCode; ++read) {
                if (read >= kMaxPackets) {
                    ConsolePrint(" Data comparison: no end packet after " + std::to_string(kMaxPackets) + " packets");
                    throw FunctionAborted("no end packet");
                }
                GetSocketResponse(1);
                DecodePacket();
                // A stream that comes faster than it is read never leaves the
                // reply wait: Stop and the close box are looked at here.
                CheckWaitRequests();
                lastCode_ = static_cast<int16_t>(std::lround(Packets.Header[1]));
                if (lastCode_ != kDataCode || !sheet_) continue;
                if (++row > sheets::kMaxRows) continue;
                // A value the packet does not carry, or a divisor of 0, leaves the cell empty.
                float value = 0;
                const float divisor = Packets.Header[12];
                if (ValueAt(channel, value) && divisor != 0)
                    sheet_->SetCell(row, column, sheets::Variant(static_cast<float>(value / divisor)));
                else
                    sheet_->SetCell(row, column, sheets::Variant());
            }
            // What an earlier, longer acquisition left below is not this one's.
            if (sheet_ && row < sheets::kMaxRows)
                sheet_->ClearContents(sheets::Range{row + 1, column, sheets::kMaxRows, column});
            Yield();
            excel_.ScreenUpdating(true);
            Yield();
            if (chart_) chart_->Select();
            Yield();
        },
        true);
}

void Data_Comparison::Clear_Data_Click() {
    if (!sheet_) return;
    sheet_->ClearContents("A:B");
    Yield();
}

void Data_Comparison::Exit_data_comp_Click() {
    SetButtons(false);
    Clear_Data_->setEnabled(false);
    chart_ = nullptr;
    sheet_ = nullptr;
    excel_.Close();
    Yield();
    Launchers.ComparisonBusy = false;
    Yield();
}

void Data_Comparison::closeEvent(QCloseEvent* e) {
    if (busy_) {
        // The work in progress ends at its next wait; the window closes after it.
        closePending_ = true;
        RequestWindowStop();
        e->ignore();
        return;
    }
    Launchers.ComparisonBusy = false;
    e->accept();
}

}  // namespace trelwin
