/*
 * Takes a series of data sets, follows one port on four scanners and reports the scatter of its
 * counts. RunHistogramTest idles until a run is requested; OneRun then reads the boxes, sends the
 * set-up, stores the readings in a HistogramRun and reports from it to the window and to the end
 * of a text file. The order matters: the set-up sends the number of data sets, and the reports
 * need the extremes, sums and row count that Acquire leaves behind. The flags in HistogramState
 * carry requests and quitting between the window and the loop.
 */
#include "trelwin/scanner_tests/Histogram.h"
#include "trelwin/console/box_number.h"
#include "trelwin/console/caption_wrap.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "platform/ui/form_fonts.h"
#include "trelwin/console/form_twips.h"
#include "trelwin/link/closing.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/wait.h"
#include "trelwin/link/line_end.h"
#include "trelwin/link/reply_codes.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <vector>

namespace trelwin {

// The window's handlers and RunHistogramTest meet here. The run flag stays set for the whole of a
// run, so it also tells IQuitClick whether an acquisition may still be waiting for the unit.
HistogramFlags HistogramState;

namespace {

constexpr int kRows = 1200;        // sample and histogram rows 1 to 1200
// The most data sets a run may ask for. It lies below kRows, so the sample table has room for a
// few more than were requested.
constexpr int kMaxSets = 1024;
constexpr uint32_t kHistogramIdleMs = 20;   // the idle wait sleeps in the event loop this long

// Builds the name of one box of a row, such as "Text9(0)". The index runs from 0 to 3 while
// scanners count from 1, so callers holding a scanner number pass k - 1.
std::string Indexed(const char* name, int i) { return std::string(name) + "(" + std::to_string(i) + ")"; }

// Halves go to the even neighbour and the result is held to the 16-bit range: 7232.5 gives 7232
// and 40000 gives 32767. A value that is not finite gives 0, which is why Acquire sorts such
// readings out beforehand.
int16_t HistogramWhole16(double v) {
    const double r = rt::RoundHalfEven(v);
    if (!std::isfinite(r)) return 0;
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

// A number item of a file line: its plain text and one blank.
std::string Item(double v) { return rt::NumText(v) + " "; }

// Pads a line's items up to column 15 (the next print zone).
std::string Zone(std::string text) {
    // Fourteen characters put the next item in column 15. Longer text is left whole, and the next
    // item then follows it directly.
    if (text.size() < 14) text.resize(14, ' ');
    return text;
}

}  // namespace

Histogram::Histogram(QWidget* parent) : QWidget(parent) {
    setObjectName("Histogram");
    setWindowTitle("Data Scatter Histogram");
    resize(9240 / kTwip, 6990 / kTwip);
    const QFont arial = ui::FormFont("Arial", 10);
    auto label = [this, &arial](const char* text, int l, int t, int w, int h = 300) {
        auto* x = new QLabel(text, this);
        x->setFont(arial);
        x->setGeometry(Twips(l, t, w, h));
        return x;
    };
    auto input = [this, &arial](const char* name, const char* text, int left) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setFont(arial);
        e->setGeometry(Twips(left, 840, 855, 495));
        // Comes after the object name is set, because SetBox looks the widget up by that name;
        // earlier, the text would be kept but not shown.
        SetBox(name, text);
    };
    label(" CRS", 120, 480, 855);
    // The longer captions break over two lines, ending just above their box.
    for (QLabel* x : {label("Number of Data Points", 1560, 120, 1560, 660),
                      label("Port to Examine (each scanner)", 3240, 120, 1920, 660)}) {
        x->setWordWrap(true);
        x->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    }
    input("CRS", " 111", 120);
    input("NDataPoints", "1024", 1560);
    input("XPort", "   6", 3240);
    auto* acquire = new QPushButton("Acquire Data and Show Results", this);
    acquire->setObjectName("AcquireShow");
    acquire->setFont(arial);
    acquire->setGeometry(Twips(5280, 360, 1455, 855));
    auto* quit = new QPushButton("QUIT and EXIT", this);
    quit->setObjectName("IQuit");
    quit->setFont(arial);
    quit->setGeometry(Twips(7320, 360, 1215, 855));
    WrapCaption(acquire);
    WrapCaption(quit);
    connect(acquire, &QPushButton::clicked, this, [this] { AcquireShowClick(); });
    connect(quit, &QPushButton::clicked, this, [this] { IQuitClick(); });
    // The left edges of the four scanner columns, shared by the headings, the result boxes and the
    // histogram lists, so that a column stays aligned when one is moved.
    const int lefts[] = {1200, 3240, 5280, 7320};
    struct Row {
        const char* name;
        const char* label;
        int top;
    } rows[] = {{"Text2", "Maximum", 1800}, {"Text6", "Minimum", 2280}, {"Text7", "Std. Dev.", 2760}, {"Text8", " # Buckets", 3240}};
    for (int k = 0; k < 4; ++k) label(("Scanner # " + std::to_string(k + 1)).c_str(), lefts[k], 1500, 1815);
    for (const Row& r : rows) {
        label(r.label, 0, r.top, 1150);
        for (int k = 0; k < 4; ++k) {
            auto* e = new QLineEdit(this);
            e->setObjectName(QString::fromStdString(Indexed(r.name, k)));
            e->setGeometry(Twips(lefts[k], r.top, 1815, 405));
            SetBox(Indexed(r.name, k), "Text2");
        }
    }
    for (int k = 0; k < 4; ++k) {
        auto* e = new QPlainTextEdit(this);
        e->setObjectName(QString::fromStdString(Indexed("Text9", k)));
        e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        e->setGeometry(Twips(lefts[k], 3720, 1815, 3015));
        SetBox(Indexed("Text9", k), "Text9");
    }
}

std::string Histogram::Box(const std::string& name) const {
    // The three parameter boxes are read from the widget, so what the operator typed counts. The
    // result boxes are answered from the kept copy, with the text exactly as it was last written.
    if (auto* e = findChild<QLineEdit*>(QString::fromStdString(name)); e && (name == "CRS" || name == "NDataPoints" || name == "XPort"))
        return e->text().toStdString();
    const auto it = texts_.find(name);
    return it == texts_.end() ? std::string() : it->second;
}

void Histogram::SetBox(const std::string& name, const std::string& text) {
    // The text is kept even if no widget has that name, so Box can still return it.
    texts_[name] = text;
    if (auto* e = findChild<QLineEdit*>(QString::fromStdString(name)))
        e->setText(Shown(text));
    else if (auto* p = findChild<QPlainTextEdit*>(QString::fromStdString(name)))
        p->setPlainText(Shown(text));
}

// QUIT takes effect once the running acquisition has ended; one the unit no
// longer answers is ended.
void Histogram::IQuitClick() {
    HistogramFlags& f = HistogramState;
    f.HistogramQuitRequested = true;
    // Without a run in progress the flag is enough, as the idle loop looks at it on its next pass.
    // During a run the loop is not reached, so a read that gets no answer has to be ended from
    // here.
    if (f.HistogramRunRequested) EndWaitIfStillRunning(this, "Histogram QUIT", [] { return HistogramState.HistogramRunRequested; });
}

// Closing the window ends the test as QUIT and EXIT does.
void Histogram::closeEvent(QCloseEvent* e) {
    HistogramState.HistogramQuitRequested = true;
    QWidget::closeEvent(e);
}

namespace {

// What the steps of one run share: the window, the file its block goes to,
// the parameters and the sample table with its running extremes and sums.
struct HistogramRun {
    Histogram& w;
    std::ofstream& out;
    int16_t crs = 0;
    int16_t port = 0;
    int n = 0;
    // Row 0 and column 0 are unused: rows are data sets counted from 1 and columns are scanners 1
    // to 4. The extra row makes index kRows valid.
    std::vector<std::array<int16_t, 5>> sample = std::vector<std::array<int16_t, 5>>(kRows + 1, std::array<int16_t, 5>{});
    std::array<int, 5> mins{};
    std::array<int, 5> maxs{};
    std::array<double, 5> sums{};

    // Writes its own CR LF, which is why OneRun opens the file in binary mode; in text mode
    // Windows would add a second CR.
    void Line(const std::string& text = std::string()) { out << text << kCrLf; }
    int16_t At(int i, int k) const { return sample[static_cast<size_t>(i)][static_cast<size_t>(k)]; }
};

void WriteRunHeading(HistogramRun& r) {
    r.Line();
    r.Line(" " + std::string(47, '*'));
    r.Line();
    r.Line(Zone(rt::DateText()) + rt::TimeText());
    r.Line();
}

// The set-up commands, their replies shown.
void SendSetup(HistogramRun& r, int16_t set) {
    // The commands go out in this order, while the box number only chooses which list shows the
    // reply. The lists are borrowed for this and are overwritten by the histograms at the end of
    // the run.
    struct Setup {
        std::string cmd;
        int box;
        const char* mark;
    } setups[] = {
        {"SD1 " + rt::NumText(r.crs) + " 1-4 64 1;", 0, " After SD1 "},
        {"sd2 " + rt::NumText(r.crs) + rt::NumText(set) + " 1 0 " + rt::NumText(r.n) + " 10 free pam 1;", 2, " After SD2 "},
        {"sd3 " + rt::NumText(r.crs) + rt::NumText(set) + " 101-464;", 3, " After SD3 "},
        {"sd5 " + rt::NumText(r.crs) + " -1 1200;", 1, " After SD5 "},
    };
    for (Setup& s : setups) {
        SendCmd(s.cmd);
        // One reply is fetched per command before the next is sent, so each reply is shown in the
        // box of the command it belongs to.
        GetResponseOrEnd();
        DecodePacket();
        r.w.SetBox(Indexed("Text9", s.box), Packets.ResponseText);
        sys::doEvents();
        r.Line(s.mark);
    }
}

// A data set with a reading that is not a number would count as a reading of 0.
bool ReadingsAreNumbers(int16_t port) {
    for (int k = 1; k <= 4; ++k) {
        // Looks at the same four positions that StoreDataSet will read, so a bad reading on
        // another port does not cost the data set. A position beyond the data passes here and is
        // stored from a raw value of 0.
        const int at = port + 64 * (k - 1);
        if (at >= 1 && at <= Packets.ValueCount && !std::isfinite(Packets.PacketData[static_cast<size_t>(at)]))
            return false;
    }
    return true;
}

void StoreDataSet(HistogramRun& r, int row) {
    for (int k = 1; k <= 4; ++k) {
        // Each scanner takes 64 places in the data set, so port 6 is found at 6, 70, 134 and 198.
        const int at = r.port + 64 * (k - 1);
        const float raw = at >= 1 && at <= Packets.ValueCount ? Packets.PacketData[static_cast<size_t>(at)] : 0.0f;
        // Shifts the raw reading down by 32768 so that it fits a signed 16-bit count: 40000
        // becomes 7232 and 0 becomes -32768.
        const int v = HistogramWhole16(static_cast<double>(raw) - 32768);
        r.sample[static_cast<size_t>(row)][static_cast<size_t>(k)] = static_cast<int16_t>(v);
        // Two separate tests, not an either-or: the first data set has to replace both starting
        // extremes.
        if (v < r.mins[static_cast<size_t>(k)]) r.mins[static_cast<size_t>(k)] = v;
        if (v > r.maxs[static_cast<size_t>(k)]) r.maxs[static_cast<size_t>(k)] = v;
        r.sums[static_cast<size_t>(k)] += v;
    }
}

// The title and the acquisition.
void Acquire(HistogramRun& r, int16_t set) {
    for (const char* t : {"", "  SDU / SDI / JXT System Histogram Test", "  Four ports, single point data, active scanning",
                          "", "  Default = Port 6 ( binary 0101 )", "  Default = 1024 data sets are acquired ", ""})
        r.Line(t);
    std::string cmd = "AD2 " + rt::NumText(set) + " ;";
    SendCmd(cmd);
    int got = 0, status = 0, notNumbers = 0;
    bool overflowed = false;
    // Runs until the end code and not until enough data sets are in, so that no late reply is
    // taken for the answer to a later command.
    while (status != kEndCode) {
        GetResponseOrEnd();
        DecodePacket();
        status = static_cast<int>(Packets.Header[1]);
        if (status != kDataCode) continue;
        // The tables hold 1200 data sets; later ones are read and left out.
        if (got >= kRows) {
            overflowed = true;
            continue;
        }
        if (!ReadingsAreNumbers(r.port)) {
            ++notNumbers;
            continue;
        }
        // Counts accepted data sets only, so the rows fill without gaps even when one in between
        // is left out.
        ++got;
        // The maximum box of scanner 1 serves as a progress counter here and in WriteRawTable;
        // WriteStatistics puts the real maximum there afterwards.
        r.w.SetBox(Indexed("Text2", 0), rt::NumText(got));
        sys::doEvents();
        StoreDataSet(r, got);
    }
    if (overflowed) ConsolePrint(" HISTOGRAM : more than" + rt::NumText(kRows) + " data sets arrived; the rest were left out");
    if (notNumbers > 0)
        ConsolePrint(" HISTOGRAM :" + rt::NumText(notNumbers) + " data sets held a reading that is not a number; they were left out");
    // Rows no data set filled would count as readings of 0 outside the bins.
    if (got < r.n) {
        ConsolePrint(" HISTOGRAM : only" + rt::NumText(got) + " of the" + rt::NumText(r.n) +
                     " data sets arrived; the results cover those");
        r.n = got;
    }
}

void WriteRawTable(HistogramRun& r) {
    r.Line();
    r.Line(" raw data ");
    r.Line();
    for (int i = 1; i <= r.n; ++i) {
        r.w.SetBox(Indexed("Text2", 0), rt::NumText(i));
        sys::doEvents();
        // The row number is padded to 5 characters and the counts to 9, which keeps the columns
        // aligned.
        std::string l = rt::PadLeft(rt::Format(static_cast<double>(i), " ###0"), 5);
        for (int k = 1; k <= 4; ++k) l += rt::PadLeft(rt::Format(static_cast<double>(r.At(i, k)), " #####0"), 9);
        r.Line(l);
    }
    r.Line();
}

// Statistics and histograms. Too few data sets have no spread.
void WriteStatistics(HistogramRun& r) {
    const int n = r.n;
    for (int k = 1; k <= 4; ++k) {
        const size_t K = static_cast<size_t>(k);
        const double mean = n > 0 ? r.sums[K] / n : 0.0;
        double s1 = 0, s2 = 0;
        for (int i = 1; i <= n; ++i) {
            // Deviations are rounded to whole counts, and the s1 term below takes the shift this
            // causes out again. For 10, 12 and 15 the mean is 12.33 and the deviations become -2,
            // 0 and 3, so s1 is 1 and s2 is 13; (13 - 1/3) / 2 is 6.33, and its root is 2.52.
            const double d = rt::RoundHalfEven(r.At(i, k) - mean);
            s1 += d;
            s2 += d * d;
        }
        // Division by n - 1 needs at least two data sets; with fewer the result is 0. The absolute
        // value keeps a tiny negative rounding error from reaching the square root.
        const double sd = n > 1 ? std::sqrt(std::fabs(s2 - s1 * s1 / n) / (n - 1)) : 0.0;
        r.Line(" channel " + Item(k));
        r.Line();
        r.Line(" mean counts = " + Item(mean));
        r.Line(" std dev = " + Item(sd));
        r.Line(Zone(" min " + Item(r.mins[K])) + " max " + Item(r.maxs[K]));
        r.Line();
        r.w.SetBox(Indexed("Text6", k - 1), rt::NumText(r.mins[K]));
        r.w.SetBox(Indexed("Text2", k - 1), rt::NumText(r.maxs[K]));
        r.w.SetBox(Indexed("Text7", k - 1), rt::NumText(sd));
        // Both ends count, so -3 to 4 makes 8 buckets. Without data the extremes still hold their
        // starting values, hence the separate 0.
        r.w.SetBox(Indexed("Text8", k - 1), rt::NumText(n > 0 ? r.maxs[K] - r.mins[K] + 1 : 0));
    }
    for (int k = 1; k <= 4; ++k) {
        int jump = 0;
        // Compares neighbouring data sets, so it starts at the second. The 16-bit counts are
        // subtracted as int, where even a jump of 65535 fits.
        for (int i = 2; i <= n; ++i) jump = std::max(jump, std::abs(r.At(i, k) - r.At(i - 1, k)));
        r.Line("max jump on chnl " + Item(k) + " = " + Item(jump));
    }
}

void WriteHistograms(HistogramRun& r) {
    for (int k = 1; k <= 4; ++k) {
        const size_t K = static_cast<size_t>(k);
        r.Line();
        r.Line("counts,  number of occurances -- chnl " + Item(k));
        r.Line();
        std::string shown;
        // Empties the list first, so that a run without data does not leave the set-up reply
        // standing in it.
        r.w.SetBox(Indexed("Text9", k - 1), shown);
        // Must come before the bins are sized: with the starting extremes the size would be
        // negative and turn into a huge unsigned number.
        if (r.n <= 0) continue;
        // One bin per count value from the minimum to the maximum.
        std::vector<int> bins(static_cast<size_t>(r.maxs[K] - r.mins[K] + 2), 0);
        // The minimum falls in bin 1 and bin 0 stays unused. With a minimum of -3, a reading of 4
        // goes to bin 8.
        for (int i = 1; i <= r.n; ++i) ++bins[static_cast<size_t>(r.At(i, k) - r.mins[K] + 1)];
        // Lists from the highest count down, empty bins included, so gaps in the scatter show as
        // zeros. The count is recovered from the bin by the reverse step: -3 + 8 - 1 is 4.
        for (int b = r.maxs[K] - r.mins[K] + 1; b >= 1; --b) {
            const int c = r.mins[K] + b - 1;
            const int h = bins[static_cast<size_t>(b)];
            shown += rt::PadLeft(rt::Format(static_cast<double>(c), " #####0 "), 8) + "  " +
                     rt::PadLeft(rt::Format(static_cast<double>(h), " #####0 "), 8) + kCrLf;
            r.Line(Zone(Item(c)) + Item(h));
        }
        r.w.SetBox(Indexed("Text9", k - 1), shown);
    }
}

// One run with the boxes' parameters (its heading, the tables, the set-up,
// the acquisition, the raw table, the statistics), its block appended to `file`.
void OneRun(Histogram& w, const std::string& file) {
    // The parameters are read once, here: what the operator types while the
    // run lets the window's events through is for the next run.
    // A number no box of its kind holds (an address no unit has, a port a
    // scanner lacks) is refused rather than sent as another.
    const auto crsTyped = BoxWholeNumber(w.Box("CRS"), "CRS", kUnitAddresses);
    // The boxes are checked before the file is opened, so a refused value leaves the file
    // untouched.
    if (!crsTyped) return;
    const auto nTyped = BoxWholeNumber(w.Box("NDataPoints"), "Number of Data Points", kCounts16);
    if (!nTyped) return;
    const auto portTyped = BoxWholeNumber(w.Box("XPort"), "Port to Examine", kScannerPorts);
    if (!portTyped) return;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) {
        ConsolePrint(" HISTOGRAM : " + file + " could not be opened; the run is not made");
        return;
    }
    HistogramRun r{w, out};
    WriteRunHeading(r);
    sys::doEvents();

    r.crs = static_cast<int16_t>(*crsTyped);
    r.port = static_cast<int16_t>(*portTyped);
    r.n = *nTyped;
    // The cap is applied before the set-up, which sends this number, and is written back to the
    // box so the operator sees what was really asked for.
    if (r.n > kMaxSets) {
        w.SetBox("NDataPoints", rt::NumText(kMaxSets));
        r.n = kMaxSets;
    }
    // Start beyond any possible reading in the opposite direction, so that the first data set sets
    // both extremes.
    r.mins.fill(32767);
    r.maxs.fill(-32768);
    const int16_t set = 1;
    sys::doEvents();

    SendSetup(r, set);
    sys::doEvents();
    Acquire(r, set);
    sys::doEvents();
    WriteRawTable(r);
    sys::doEvents();
    WriteStatistics(r);
    WriteHistograms(r);
    r.Line();
}

}  // namespace

// The request flag starts out set, so the first run is made without a click, using the texts the
// boxes hold at that moment. After that the loop sleeps in short steps and looks for a new
// request, a quit or a closed window.
void RunHistogramTest(Histogram& w, const std::string& file) {
    HistogramFlags& f = HistogramState;
    f.HistogramQuitRequested = false;
    f.HistogramRunRequested = true;
    while (!f.HistogramQuitRequested && w.isVisible()) {
        sys::doEvents();
        if (f.HistogramRunRequested) {
            OneRun(w, file);
            // Cleared after the run and not before, because IQuitClick takes it as the sign of a
            // run in progress. A request made during the run is dropped with it.
            f.HistogramRunRequested = false;
        }
        sys::doEvents(2);
        CheckWaitRequests();
        SleepOnSocket(-1, kHistogramIdleMs, kHistogramIdleMs);
    }
}

}  // namespace trelwin
