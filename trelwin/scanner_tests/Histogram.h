#pragma once
// The histogram test: the raw counts of one port on each of four 64-port
// scanners over a series of data sets, with their mean, spread, extremes,
// largest jump and a histogram of one bin per count value, shown in the
// window and appended to "histogrm.txt". The window asks for further runs
// and ends the test (QUIT and EXIT, or closing it).
#include <QWidget>

#include <map>
#include <string>

namespace trelwin {

struct HistogramFlags {
    bool HistogramRunRequested = false;
    bool HistogramQuitRequested = false;
};
extern HistogramFlags HistogramState;

class Histogram : public QWidget {
public:
    explicit Histogram(QWidget* parent = nullptr);

    // A box by name: CRS, NDataPoints, XPort (as typed), or "Text2(0)" ... "Text9(3)".
    std::string Box(const std::string& name) const;
    void SetBox(const std::string& name, const std::string& text);

    void AcquireShowClick() { HistogramState.HistogramRunRequested = true; }
    void IQuitClick();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    std::map<std::string, std::string> texts_;
};

// Runs the test in window (loaded and shown) until it is ended. The result
// file is `file` ("histogrm.txt" in the current folder unless a test says otherwise).
void RunHistogramTest(Histogram& window, const std::string& file = "histogrm.txt");

}  // namespace trelwin
