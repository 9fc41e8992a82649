// Printing N console lines through the console control against
// QPlainTextEdit::appendPlainText of the same lines (the lines of an OP5 table
// of 16384 values). Prints the median of a few runs of each.
//   bench_console_append [lines] [runs]
#include "trelwin/console/ctlConsole.h"
#include "trelwin/link/console_sink.h"

#include "platform/runtime/numtext.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy, so the caller's list keeps run order. An even count takes the upper middle
// value: 4 runs pick index 2, with no averaging. The list must hold at least one time.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is built, so this has to come
    // first; a value already set is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 16384;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<std::string> lines;
    // Values run from 100 to 863 and repeat every 512 lines: i = 63 gives 163, i = 64 gives 200, i
    // = 511 gives 863, i = 512 gives 100 again.
    for (int i = 1; i <= n; ++i) lines.push_back(rt::NumText(static_cast<float>(100 + i % 64 + 100 * (i / 64 % 8))));

    std::vector<double> plain, console;
    for (int r = 0; r < runs; ++r) {
        {
            QPlainTextEdit box;
            box.resize(640, 480);
            box.show();
            // Building and showing the widget stays outside the measured time.
            const auto t0 = Clock::now();
            for (const std::string& l : lines) box.appendPlainText(QString::fromLatin1(l.data(), static_cast<qsizetype>(l.size())));
            plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        {
            trelwin::ctlConsole c;
            c.resize(640, 480);
            c.show();
            trelwin::SetConsole(&c);
            const auto t0 = Clock::now();
            for (const std::string& l : lines) trelwin::ConsolePrint(l);
            console.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // Unhooks the control before the closing brace destroys it.
            trelwin::SetConsole(nullptr);
        }
    }
    std::printf("%d console lines, median of %d runs\n", n, runs);
    std::printf("  QPlainTextEdit::appendPlainText : %8.1f ms\n", Median(plain));
    std::printf("  console (ConsolePrint)          : %8.1f ms  (%.2fx)\n", Median(console), Median(console) / Median(plain));
    return 0;
}
