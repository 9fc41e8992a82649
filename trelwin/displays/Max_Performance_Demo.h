#pragma once
// The maximum-performance demonstration: Start sets every streaming unit
// acquiring ("AD2 2;"), the window takes every packet that waits on any unit
// connection, counts it, and every display period shows the packets of the
// period, their rate and the total. STOP halts the units ("AD0 ;"), and a
// unit's end reply (100 or 102) ends the acquisition too. Opened by MAXPDEMO.
#include "trelwin/displays/stream_io.h"

#include <QDialog>

#include <cstdint>

class QCloseEvent;
class QLineEdit;
class QPushButton;

namespace trelwin {

class Max_Performance_Demo : public QDialog {
public:
    explicit Max_Performance_Demo(QWidget* parent = nullptr);

    bool StopRequested = false;
    bool TimerTick = false;
    int32_t TotalCount = 0;
    int32_t PreviousTotal = 0;
    int32_t PeriodCount = 0;
    double LastRate = 0;  // the rate of the last display

    void StartAcquisition();
    void STOP_Click();
    void EXIT_Click();
    bool Running() const { return running_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Display();

    QPushButton* Start_ = nullptr;
    QPushButton* STOP_ = nullptr;
    QPushButton* EXIT_ = nullptr;
    QLineEdit* Text1_ = nullptr;
    ClockTimer Timer1_;
    double previousTime_ = 0;
    bool running_ = false;
    bool closing_ = false;
};

}  // namespace trelwin
