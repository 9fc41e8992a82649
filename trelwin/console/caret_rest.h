#pragma once
// A text caret that blinks repaints its box twice a second for as long as the
// box has the focus, which on a display costs more than all of a wait's own
// wake-ups. As desktops do, the caret stops blinking and stays shown once no
// key, click or focus change has come for a while; the next one starts the
// blinking again.
#include <QObject>
#include <QTimer>

namespace trelwin {

class CaretRest : public QObject {
public:
    // restMs: how long the caret blinks without a key, click or focus change.
    explicit CaretRest(int restMs = 10000, QObject* parent = nullptr);
    ~CaretRest() override;
    CaretRest(const CaretRest&) = delete;
    CaretRest& operator=(const CaretRest&) = delete;

    bool resting() const { return resting_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Rest();
    void Wake();

    QTimer quiet_;
    int flashTime_;  // the blink as the desktop sets it
    bool resting_ = false;
};

}  // namespace trelwin
