// A data-log row of a 64-value packet (the scan display's row with logging
// on: 15 fields of the packet's head, then the values) written as the display
// wrote it before, field group by field group and then its line end, each
// piece a flushed write of its own, against the same row in one write; and an
// AD2 packet's session-log line value by value against the line at once. The
// files of each pair are compared byte for byte. Prints the CPU and the wall
// time a packet of each.
//   bench_logs_rows [packets]
#include "trelwin/link/text_log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using trelwin::LogItem;
using trelwin::TextLogFile;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Figure {
    double cpuUs = 0;
    double wallUs = 0;
};

template <typename F>
Figure Time(const std::string& path, long packets, F writePacket) {
    TextLogFile log;
    log.OpenFile(path, false);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    for (long p = 0; p < packets; ++p) writePacket(log);
    Figure f;
    f.wallUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(packets);
    f.cpuUs = 1e6 * (CpuSeconds() - cpu0) / static_cast<double>(packets);
    log.CloseFile();
    return f;
}

void Pair(const char* what, const char* before, const char* after, const std::string& folder, long packets,
          const std::function<void(TextLogFile&)>& pieces, const std::function<void(TextLogFile&)>& once) {
    const std::string a = folder + "/pieces", b = folder + "/once";
    const Figure fa = Time(a, packets, pieces);
    const Figure fb = Time(b, packets, once);
    const bool same = ReadAll(a) == ReadAll(b);
    std::printf("%s, %ld packets:\n", what, packets);
    std::printf("  %-34s CPU %7.2f us a packet, wall %7.2f us\n", before, fa.cpuUs, fa.wallUs);
    std::printf("  %-34s CPU %7.2f us a packet, wall %7.2f us\n", after, fb.cpuUs, fb.wallUs);
    std::printf("  files %s\n", same ? "identical, byte for byte" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    const long packets = argc > 1 ? std::atol(argv[1]) : 20000;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "bench-logs-rows";
    std::filesystem::create_directories(folder);

    // The scan display's row: date, time, counter, the head's 12 numbers, 64 values.
    std::vector<std::string> f = {"12-13-2026", "12:00:00", " 5123.45"};
    for (int i = 0; i < 12; ++i) f.push_back(" " + std::to_string(100 + i) + " ");
    for (int i = 0; i < 64; ++i) f.push_back(" " + std::to_string(i) + ".1234 ");
    Pair("scan display data-log row (79 fields)", "field groups, 68 writes (before)", "one row, one write (after)",
         folder.string(), packets,
         [&f](TextLogFile& log) {
             log.WriteItems({f[0], f[1], f[2]});
             log.WriteItems({f[3], f[4], f[5], f[6]});
             log.WriteItems({f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14]});
             for (std::size_t i = 15; i < f.size(); ++i) log.WriteItems({f[i]});
             log.WriteTextLine("");
         },
         [&f](TextLogFile& log) { log.WriteItemsLine(std::vector<LogItem>(f.begin(), f.end())); });

    // The console's AD2 reader: a value's text and a comma each, then the line end.
    std::vector<std::string> values;
    for (int i = 0; i < 64; ++i) values.push_back(" " + std::to_string(i) + ".1234");
    Pair("AD2 session-log line (64 values)", "value by value, 65 writes (before)", "one line, one write (after)",
         folder.string(), packets,
         [&values](TextLogFile& log) {
             for (const std::string& v : values) log.WriteText(v + ",");
             log.WriteTextLine("");
         },
         [&values](TextLogFile& log) {
             std::string line;
             for (const std::string& v : values) line += v + ",";
             log.WriteTextLine(line);
         });
    std::filesystem::remove_all(folder);
    return 0;
}
