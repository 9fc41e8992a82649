#include "trelwin/link/cal_readouts.h"

#include "platform/runtime/format.h"
#include "platform/runtime/integers.h"
#include "platform/runtime/numtext.h"
#include "platform/runtime/strings.h"
#include "platform/runtime/val.h"
#include "platform/system/events.h"
#include "platform/system/files.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/text_log.h"
#include "trelwin/link/utilities.h"
#include "trelwin/link/line_end.h"

#include <cmath>
#include <cstdio>

namespace trelwin {

CalReadoutTables CalReadouts;

float& CalReadoutTables::CalData(int row, int col) {
    if (row < 0 || row > kCalDataRows || col < 0 || col > kCalDataCols)
        throw std::out_of_range("CalDataTable index");
    return CalDataTable[static_cast<std::size_t>(row * (kCalDataCols + 1) + col)];
}

namespace {

constexpr const char* kOp4Pattern = " ###0.000000 ";
constexpr int kOp4Width = 13;
constexpr const char* kOp2Pattern = " ####0.000000 ";
constexpr int kOp2Width = 15;
constexpr const char* kOp1Pattern = " ###0.000000 ";
constexpr int kOp1Width = 14;
constexpr const char* kRowPattern = " ###0 ";
constexpr int kRowWidth = 7;
constexpr const char* kCoefPattern = "   #####0.000000000000 ";
constexpr int kCoefWidth = 24;

// The number at the front of a word, as a 16-bit integer (0 without one).

int16_t HeaderInt(int i) { return rt::CInt(Packets.Header[static_cast<std::size_t>(i)]); }

// A value of the decoded reply; index 1 onwards, never past what the reply
// carried (an older packet's value is no value of this one).
float Value(long long i) {
    if (i < 1 || i > Packets.ValueCount || i >= kPacketDataSize) return 0.0f;
    return Packets.PacketData[static_cast<std::size_t>(i)];
}

// The rows of a rows x cols table that the reply carried whole; a table cut
// short is said on the console.
int CarriedRows(const char* what, int rows, int cols) {
    if (cols <= 0 || static_cast<long long>(rows) * cols <= Packets.ValueCount) return rows;
    const int whole = Packets.ValueCount / cols;
    ConsolePrint(" " + std::string(what) + " readout : the reply carries" + rt::NumText(Packets.ValueCount) +
                 " of" + rt::NumText(static_cast<long long>(rows) * cols) + " values; rows past" + rt::NumText(whole) +
                 " are not shown");
    return whole;
}

// The readouts print tables only: the reply of an OP command is a table
// packet. Anything else (a refusal, an error, a reply of another command) is
// said on the console and not printed as calibration data.
bool TableReply(const char* what) {
    const int type = static_cast<int>(Packets.Header[2]);
    const bool table = type == 32 || type == 33 || (type >= 35 && type <= 37);
    if (table && Packets.Header[1] != 128) return true;
    std::string text = " " + std::string(what) + " readout : the reply is not a table (type" + rt::NumText(type) + ")";
    if (!Packets.ResponseText.empty()) text += " " + rt::Trim(Packets.ResponseText);
    ConsolePrint(text);
    return false;
}

// Table sizes come from the unit: a size beyond what the readout holds is
// refused before anything is printed.
bool SizeFits(const char* what, long long rows, long long cols, long long maxRows, long long maxCols) {
    if (rows >= 0 && cols >= 0 && rows <= maxRows && cols <= maxCols && rows * cols < kPacketDataSize) return true;
    ConsolePrint(" " + std::string(what) + " readout : a table of" + rt::NumText(rows) + " rows and" +
                 rt::NumText(cols) + " columns is beyond what the readout holds");
    return false;
}

// A readout of one block per column needs at least one whole row: a shape
// its reply cannot fill (no rows, or more columns than values) would print
// nothing but empty blocks, up to thousands of them.
bool ColumnsFilled(const char* what, int rows, int cols) {
    if (cols <= 0 || (rows > 0 && Packets.ValueCount >= cols)) return true;
    ConsolePrint(" " + std::string(what) + " readout : a table of" + rt::NumText(rows) + " rows and" + rt::NumText(cols) +
                 " columns whose reply carries" + rt::NumText(Packets.ValueCount) + " values is refused");
    return false;
}

// lastcal.dat, opened for appending for one readout.
class LastCal {
public:
    LastCal() : f_(std::fopen(LastCalPath().c_str(), "ab")) {
        if (!f_) ConsolePrint(" Cannot open " + LastCalPath() + " for appending");
    }
    ~LastCal() {
        if (f_) std::fclose(f_);
    }
    LastCal(const LastCal&) = delete;
    LastCal& operator=(const LastCal&) = delete;
    void Line(const std::string& text = "") {
        if (!f_) return;
        std::fwrite(text.data(), 1, text.size(), f_);
        std::fwrite(kCrLf.data(), 1, kCrLf.size(), f_);
    }

private:
    std::FILE* f_;
};

}  // namespace

std::string ColumnText(float value, const char* pattern, int width) {
    // A value that is not a number keeps the blanks around it that a number
    // has, so that it never runs into the column before it.
    std::string t = std::isfinite(value) ? rt::Format(value, pattern) : std::string(" ") + NotANumberText(value) + " ";
    FixMinusSigns(t);
    PadRight(t, width);
    return t;
}

std::string LastCalPath() {
    const std::string path = SystemSetup.BasePath + kLastCalFile;
    if (auto found = sys::FindCaseInsensitive(path)) return *found;
    return path;
}

void ParseOpCrs(const std::string& line) {
    std::string rest = rt::UCase(line);
    NextWord(rest);
    CalReadouts.OpCrs = WordNumber(NextWord(rest));
}

void ParseOpArgs(const std::string& line) {
    auto& t = CalReadouts;
    std::string rest = rt::UCase(line);
    NextWord(rest);
    t.OpCrs = WordNumber(NextWord(rest));
    t.OpSet = WordNumber(NextWord(rest));
    const std::string range = NextWord(rest);
    t.OpDashPos = static_cast<int16_t>(range.empty() ? 0 : rt::InStr(range, "-"));
    if (range.empty()) {
        const int16_t first = t.ScanPortList[1];
        const int count = t.ScanPortCount;
        const int16_t last = count >= 0 && count <= kScanPortSlots ? t.ScanPortList[static_cast<std::size_t>(count)] : 0;
        t.OpFirstPort = first != 0 ? first : 1;
        t.OpLastPort = last != 0 ? last : 512;
    } else if (t.OpDashPos > 0) {
        t.OpFirstPort = WordNumber(range.substr(0, static_cast<std::size_t>(t.OpDashPos - 1)));
        t.OpLastPort = WordNumber(range.substr(static_cast<std::size_t>(t.OpDashPos)));
        t.OpPort = t.OpFirstPort;
    } else {
        int16_t p = WordNumber(range);
        if (p == 0) p = 101;
        t.OpPort = t.OpFirstPort = t.OpLastPort = p;
    }
}

void Read_OP4_data() {
    if (!TableReply("OP4")) return;
    LastCal file;
    file.Line();
    file.Line(" Cal Pressures RETRIEVED on " + rt::DateText() + " at " + rt::TimeText());
    file.Line();
    const int n = HeaderInt(6);
    std::string line = "CAL Pressures " + rt::NumText(CalReadouts.OpCrs) + " : ";
    for (int i = 1; i <= 5; ++i) line += ColumnText(i <= n ? Value(i) : 0.0f, kOp4Pattern, kOp4Width);
    file.Line(line);
    ConsolePrint(line);
    SessionLogLine(line);
}

void Read_OP2_data() {
    if (!TableReply("OP2")) return;
    auto& t = CalReadouts;
    int rows = HeaderInt(5);
    int cols = HeaderInt(6);
    if (rows == 0 && cols == 100) {
        rows = 512;
        cols = 23;
    }
    if (!SizeFits("OP2", rows, cols, kOpReadoutRows, kCalDataCols)) return;
    rows = CarriedRows("OP2", rows, cols);
    LastCal file;
    file.Line();
    file.Line(" Calibration Data RETREIVED on: Date " + rt::DateText() + " @ Time " + rt::TimeText());
    file.Line();
    file.Line(" n-rows = " + rt::NumText(rows) + " n-cols = " + rt::NumText(cols));
    file.Line();
    long long p = 1;
    int r = 0;
    int port = t.OpFirstPort;
    for (; port <= t.OpLastPort; ++port) {
        t.OpPort = static_cast<int16_t>(port);
        ++r;
        if (r > rows) continue;
        if (r > kCalDataRows) {
            ConsolePrint(" OP2 readout : rows beyond" + rt::NumText(kCalDataRows) + " are not kept");
            break;
        }
        std::string line = "SD4 " + rt::NumText(t.OpCrs) + "  " + rt::NumText(t.OpSet) + "  " + rt::NumText(port);
        for (int c = 1; c <= cols; ++c) {
            const float v = Value(p++);
            t.CalData(r, c) = v;
            line += ColumnText(v, kOp2Pattern, kOp2Width);
        }
        ConsolePrint(line);
        SessionLogLine(line);
        file.Line(line);
    }
    t.OpPort = static_cast<int16_t>(std::min(port, 32767));
}

void Read_OP1_data() {
    if (!TableReply("OP1")) return;
    auto& t = CalReadouts;
    const int cols = HeaderInt(6);
    if (!SizeFits("OP1", HeaderInt(5), cols, kOpReadoutRows, kCalDataCols)) return;
    const int rows = CarriedRows("OP1", HeaderInt(5), cols);
    LastCal file;
    file.Line();
    file.Line(" Calibration Data RETREIVED on: Date " + rt::DateText() + " @ Time " + rt::TimeText());
    file.Line();
    long long p = 1;
    int r = 0;
    int port = t.OpFirstPort;
    for (; port <= t.OpLastPort; ++port) {
        t.OpPort = static_cast<int16_t>(port);
        ++r;
        if (r > rows) continue;
        std::array<float, kCalDataCols + 1> value{};
        for (int c = 1; c <= cols; ++c) value[static_cast<std::size_t>(c)] = Value(p++);
        std::string flag;
        if (t.Op1ExpectedEnabled) {
            for (int c = 1; c <= std::min(cols, 5); ++c) {
                const float diff = std::fabs(value[static_cast<std::size_t>(c)] - t.Op1Expected[static_cast<std::size_t>(c)]);
                // A value that is not a number is never within the tolerance.
                if (!(diff <= t.Op1Tolerance)) flag = " ****** ";
            }
        }
        std::string line = "volts: " + rt::NumText(t.OpCrs) + rt::NumText(t.OpSet) + rt::NumText(port);
        for (int c = 1; c <= 5; ++c) line += ColumnText(value[static_cast<std::size_t>(c)], kOp1Pattern, kOp1Width);
        line += flag;
        ConsolePrint(line);
        SessionLogLine(line);
        file.Line(line);
    }
    t.OpPort = static_cast<int16_t>(std::min(port, 32767));
}

namespace {

// OP6 and OP7: one block of rows lines per column. The unit sends the table
// row after row, so the value of row r, column c is PacketData((r-1)*cols + c).
void ReadCoefficientTable(const char* what, const std::string& title, bool op6) {
    if (!TableReply(what)) return;
    const int cols = HeaderInt(6);
    if (!SizeFits(what, HeaderInt(5), cols, kPacketDataSize, kPacketDataSize)) return;
    if (!ColumnsFilled(what, HeaderInt(5), cols)) return;
    const int rows = CarriedRows(what, HeaderInt(5), cols);
    const std::string head = title + rt::NumText(rows) + "   " + rt::NumText(cols) + kCrLf;
    ConsoleReplace(head);
    SessionLogText(head);
    sys::doEvents();
    for (int c = 1; c <= cols; ++c) {
        std::string column = " Column " + rt::NumText(c) + kCrLf;
        if (op6) column += kCrLf;
        ConsoleAppend(column);
        SessionLogText(column);
        sys::doEvents();
        for (int r = 1; r <= rows; ++r) {
            const long long i = static_cast<long long>(r - 1) * cols + c;
            const std::string line = ColumnText(static_cast<float>(r), kRowPattern, kRowWidth) +
                                     ColumnText(Value(i), kCoefPattern, kCoefWidth);
            if (op6) {
                SessionLogLine(line);
                ConsolePrint(line);
            } else {
                ConsolePrint(line);
                SessionLogLine(line);
            }
        }
    }
    sys::doEvents();
    SessionLogLine("");
    sys::doEvents();
}

}  // namespace

void Read_OP7_data() { ReadCoefficientTable("OP7", " OP7 PCU S-100_table -- rows and cols = ", false); }
void Read_OP6_data() { ReadCoefficientTable("OP6", " OP6 PCU Coefficients -- rows and cols = ", true); }

void Read_OP5_data() {
    if (!TableReply("OP5")) return;
    const int cols = HeaderInt(6);
    if (!SizeFits("OP5", HeaderInt(5), cols, kPacketDataSize, kPacketDataSize)) return;
    const int rows = CarriedRows("OP5", HeaderInt(5), cols);
    ConsoleReplace(" OP5 output -- rows and cols = " + rt::NumText(rows) + "   " + rt::NumText(cols) + kCrLf);
    for (int c = 1; c <= cols; ++c) {
        ConsolePrint(" Column " + rt::NumText(c));
        for (int r = 1; r <= rows; ++r) {
            const float v = Value(static_cast<long long>(r - 1) * cols + c);
            ConsolePrint(std::isfinite(v) ? rt::NumText(v) : std::string(" ") + NotANumberText(v));
        }
    }
    sys::doEvents();
}

void set_OP1_Expected_Output(const std::string& line) {
    auto& t = CalReadouts;
    std::string rest = rt::UCase(line);
    NextWord(rest);
    const bool on = NextWord(rest) == "ON";
    t.Op1ExpectedEnabled = on;
    t.Op1Tolerance = 0;
    t.Op1Expected.fill(0.0f);
    if (!on) return;
    t.Op1Tolerance = static_cast<float>(rt::Val(NextWord(rest)));
    for (int i = 1; i <= 5; ++i) t.Op1Expected[static_cast<std::size_t>(i)] = static_cast<float>(rt::Val(NextWord(rest)));
}

}  // namespace trelwin
