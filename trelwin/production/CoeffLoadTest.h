#pragma once
// The coefficient-load test: reads a scanner's coefficient table once as a
// baseline, then again and again (each time after the full coefficient
// read-back), comparing every value bit for bit and counting equal and
// differing values until STOP; the running cycle always finishes.
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

class QLineEdit;
class QPushButton;

namespace trelwin {

inline constexpr int kLoadTestPorts = 64;
inline constexpr int kLoadTestValues = 28;
inline constexpr const char* kNoTableText = " no coefficient table read";
using CoefficientSnapshot = std::array<std::array<int32_t, kLoadTestValues + 1>, kLoadTestPorts + 1>;

// The mismatch report of port i, value j (the absolute difference taken
// without overflow).
std::string MismatchReport(int port, int value, int32_t baseline, int32_t current);

class CoeffLoadTest : public QWidget {
public:
    explicit CoeffLoadTest(QWidget* parent = nullptr);

    QPushButton* StartTest() const { return start_; }
    QPushButton* StopTest() const { return stop_; }
    QPushButton* ExitTest() const { return exit_; }
    QLineEdit* Text1() const { return text1_; }
    QLineEdit* Text2() const { return text2_; }
    QLineEdit* Text3() const { return text3_; }
    QLineEdit* text4() const { return text4_; }
    const std::string& Text5() const { return text5_; }

    int32_t PassCount() const { return pass_; }
    int32_t FailCount() const { return fail_; }
    int32_t CycleCount() const { return cycles_; }
    bool TestIdle() const { return idle_; }

    void StartTest_Click();
    void StopTest_Click();
    void ExitTest_Click();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void ShowCounts();
    void SetText5(const std::string& text);
    // The OP3 read of ports 101 to 164 into a snapshot.
    // False when the unit sent no coefficient table for the ports.
    bool ReadTable(CoefficientSnapshot& into);

    QPushButton* start_;
    QPushButton* stop_;
    QPushButton* exit_;
    QLineEdit* text1_;
    QLineEdit* text2_;
    QLineEdit* text3_;
    QLineEdit* text4_;
    QLineEdit* text5Box_;
    std::string text5_;
    int16_t crs_ = 0;
    int16_t slot_ = 0;
    std::string command_;
    int32_t pass_ = 0, fail_ = 0, cycles_ = 0;
    bool running_ = false;
    bool idle_ = true;
    uint32_t run_ = 0;  // counts the STARTs
    CoefficientSnapshot baseline_{}, current_{};
};

}  // namespace trelwin
