#pragma once
// The live scan display: every scanner unit acquires pass after pass (AD2),
// the values of one scanner of one unit are shown as a grid of up to 64 port
// names and values, every packet goes to the data log while logging is on,
// and a packet trace (and on request a time-stamp file) is kept. Opened by
// SHOWSCAN / SHOSCN; acquisition starts when the window is activated.
#include "trelwin/displays/scan_grid.h"
#include "trelwin/displays/stream_io.h"

#include <map>
#include <string>

class QComboBox;
class QLineEdit;
class QShowEvent;

namespace trelwin {

class ShowScanForm : public ScanGridWindow {
public:
    explicit ShowScanForm(QWidget* parent = nullptr);

    bool Running = false;
    bool StopRequested = false;
    bool ScanSetupPending = false;
    bool ShowPx = true;

    void Form_Load();
    void Form_Activate();
    void Device_select_Click(int listIndex);
    void UnitOfMeasure_Click(int index);
    void Option3_Click(int i) { ShowPx = i == 0; }
    void optLogDataToDisk_Click(int i);
    void Start_Stop_Toggle_Click();
    void ExitShowScan_Click();
    // The acquisition loop; returns when the run has ended.
    void ss_showdata();

    // The data-log record of the decoded packet (fields as the log holds them).
    static std::vector<std::string> DataLogFields(float counterSeconds);
    // The line shown in Text1 for a shown packet.
    static std::string StatusLine();

    // True while the acquisition loop runs.
    bool LoopRunning() const { return loopRunning_; }
    // True until the window has decided on its first run (its load and
    // set-up under way).
    bool Starting() const { return starting_; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void ServeStop(const char* traceText);
    // Says, once the stop's bound has passed, which units' replies did not
    // come: the stop's own, the end of the scan pass.
    void SayWhatDidNotCome() const;
    void ShowValues();

    // What one scan pass still waits for: the end of the pass from each of
    // its units, and the replies to the stops sent during it.
    struct PassWait {
        int unitsInPass = 0;
        bool passAnswered = false;
        bool stopsAnswered = false;
    };
    void PrepareRun();
    void SetUpScanPass();
    PassWait SendPass(const std::vector<int16_t>& rows);
    void AwaitPass(PassWait& wait, const std::vector<int16_t>& polled);
    // 0 once the units were silent past the limit or the stop's bound passed.
    int16_t NextSlotWithData(const std::vector<int16_t>& polled, PassWait& wait);
    void TakePacket(int16_t slot, PassWait& wait);
    // A data packet: to the time-stamp file and the data log, and to the
    // grid when it is the shown unit's.
    void RecordAndShowData(int code);
    void ResyncPelliomUnits();

    QLineEdit* CurScanList_ = nullptr;
    QLineEdit* SSPortsInList_ = nullptr;
    QComboBox* UnitOfMeasure_ = nullptr;
    QWidget* PxorTx_ = nullptr;
    std::array<QRadioButton*, 2> Option3_{};
    QLineEdit* Text1_ = nullptr;

    TraceFile trace_;
    TraceFile stamps_;
    std::string passCommand_;
    int stopsOutstanding_ = 0;
    // By the connection they come on: the stop replies and the pass's end
    // replies still owed, one for each unit the command went to.
    std::map<int16_t, int> stopsOwed_;
    std::map<int16_t, int> passEndsOwed_;
    bool stopServed_ = false;
    uint32_t stopSent_ = 0;
    bool loopRunning_ = false;
    bool starting_ = true;         // until the window's own start of its first run
    bool stopAskedEarly_ = false;  // STOP pressed while starting
    bool exitPending_ = false;  // Exit clicked while the ended run still resynchronised
    bool handling_ = false;  // a programmatic list change runs no second handler
};

}  // namespace trelwin
