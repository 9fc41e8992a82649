#pragma once
// The speed demonstration: every scanner unit streams data packets at once
// (AD2 with the scan-list number); the window counts and times what arrives
// per connection, shows counts, rates, lost packets and elapsed times every
// display period with the values of one scanner of one unit, writes every
// data packet to the binary fast log while logging is on, and ends a run when
// every started unit has acknowledged its stop. Opened by SPEED.
#include "trelwin/displays/scan_grid.h"
#include "trelwin/displays/stream_io.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPlainTextEdit;
class QShowEvent;

namespace trelwin {

class SpeedDemoForm : public SpeedWindow {
public:
    explicit SpeedDemoForm(QWidget* parent = nullptr);

    bool StopUnitsAtEnd = false;
    bool StopTrace = false;
    std::array<int16_t, 21> StreamActive{};
    bool DisplayDue = false;
    bool AllStopped = false;
    int StreamingCount = 0;
    int32_t TotalDataPackets = 0;
    std::array<int32_t, 21> SlotPacketTotal{};
    std::array<int32_t, 21> IntervalPackets{};
    std::array<int32_t, 21> LostPackets{};
    int32_t IntervalPacketsSlot1 = 0;
    int32_t IntervalPacketsSlot2 = 0;
    int32_t MultiPacketReads = 0;
    int32_t IdleCount = 0;

    void Form_Load();
    void Form_Activate();
    void Device_list_Click(int listIndex);
    void optLogDataToDisk_Click(int i);
    void Start_Stop_Toggle_Click();
    void ExitSpeedDemo_Click();
    void Timer1_Timer() { DisplayDue = true; }
    // The streaming loop; one call is one run.
    void Speed_ss_showdata();

    // Whether a run is still to be decided (the units being readied).
    bool Readying() const { return readying_; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // A run's start: its counts cleared, the trace opened, the timer
    // started and AD2 sent to the units; the connected slots to poll.
    std::vector<int16_t> StartStreams();
    // Reads the units' packets until every unit has stopped.
    void PollStreams(const std::vector<int16_t>& polled);
    // A run's end: the closing exchange with the units, the buttons, and
    // the window's leaving when it is due.
    void FinishRun();
    void HandlePacket(int16_t slot);
    void Acknowledged(int16_t slot);
    void DataPacket(int16_t slot, int code);
    void Refresh();
    void StatisticsLines();
    void ClosingExchange();
    // Runs step; a FunctionAborted that ends it (the link's, or a STOP's)
    // leaves its text in why on its way out.
    static void NotingLinkEnd(std::string& why, const std::function<void()>& step);
    // With ConsoleFlags.SpeedEndsOnSilence, a load or readying that the link
    // ended (a unit that stopped answering: "reply time-out"), not the
    // operator, ends the window as a unit's silence ends its run: why is
    // left in Launchers.DisplaySilence and the window closes. False (nothing
    // done) otherwise.
    bool LeaveOnLinkEnd(const std::string& why);
    // With ConsoleFlags.SpeedEndsOnSilence, the reply time-out in force
    // (0: none, the run waits); else 0.
    static uint32_t SilenceBound();
    // A streaming unit that has sent nothing for the silence bound stopped
    // sending: the run is stopped as STOP stops it, the console says so and
    // Launchers.DisplaySilence keeps why.
    void StopIfUnitSilent();
    // Milliseconds of the clock before a streaming unit's silence reaches the
    // bound (UINT32_MAX without one).
    uint32_t MsToSilence() const;

    QPlainTextEdit* idle_cnt_box_ = nullptr;

    TraceFile trace_;
    bool firstPacket_ = true;
    bool autoStopArmed_ = false;
    bool autoStopDone_ = false;
    uint32_t stopAt_ = 0;  // tick count of the last STOP
    std::array<int32_t, 21> lastNumber_{};
    std::array<uint32_t, 21> heardAt_{};  // by slot, tick count of its start or its last packet
    bool stopAsked_ = false;  // STOP pressed since the window first showed
    bool readying_ = true;    // no run decided yet: the units are being readied
    bool left_ = false;       // the window was closed while no run went on
    bool leaveAfterRun_ = false;  // closed while streaming: leaves once the run has ended
    bool ranToEnd_ = false;       // a run ended by itself (every unit's acquisition done)
    bool handling_ = false;
};

}  // namespace trelwin
