#pragma once
// The UDP speed demonstration: listens on a UDP port (9001) for the data
// datagrams a unit broadcasts, counts them, shows their arrival rate over
// display periods, the 64 values of one bank of ports of the latest data
// datagram, and writes each datagram of kind 250 or 251 to the fast log
// while logging is on. A datagram of kind 100 or 102 ends the acquisition.
// Sends nothing. Opened by UDP-SPEED.
#include "trelwin/displays/scan_grid.h"
#include "trelwin/displays/stream_io.h"

#include <array>
#include <cstdint>
#include <set>

class QLineEdit;
class QShowEvent;

namespace trelwin {

class UDPSpeedDemoForm : public SpeedWindow {
public:
    explicit UDPSpeedDemoForm(QWidget* parent = nullptr);
    ~UDPSpeedDemoForm() override;

    bool StopRequested = false;
    bool TimerTick = false;
    int32_t DatagramCount = 0;
    int32_t LastDatagramBytes = 0;
    int32_t IntervalDatagramCount = 0;
    int32_t ProcessedCount = 0;
    int32_t DataDatagramCount = 0;
    std::array<int32_t, 9> DeviceDataCount{};
    int32_t RejectedCount = 0;  // datagrams from senders that are not configured units

    void Form_Load();
    void Form_Activate();
    void optScanner_Click(int index) override;
    void optLogDataToDisk_Click(int i);
    void Start_Stop_Toggle_Click();
    void ExitSpeedDemo_Click();
    void UDP_ss_showdata();

    // The port the socket is bound to while acquiring (0 when closed).
    uint16_t BoundPort() const { return boundPort_; }
    // Whether the window has still to decide on its first run.
    bool Starting() const { return starting_; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool Receive();
    void TakeUp(int bytes);
    void Refresh();
    void CloseSocket();

    QLineEdit* DataArrive_ = nullptr;

    int socket_ = -1;
    uint16_t boundPort_ = 0;
    std::set<uint32_t> senders_;
    int lastChannels_ = 0;
    bool firstDatagram_ = true;
    bool firstData_ = true;
    bool starting_ = true;  // until the window's own start of its first run
};

}  // namespace trelwin
