// The final test's software-trigger throughput check judged against what the
// simulated unit truly sent, on a PC that other processes keep busy.
//
// For each configuration, spinning child processes (0, 8 and 16 by default)
// beside the check, once with the scheduling priority the unit's sender and
// the PC's arrival watch ask for (sys::PreferThisThread: in force with
// CAP_SYS_NICE) and once without it (the capability dropped from the
// effective set of the thread that starts them): runs the check on the
// units scripts/run starts (trelwin-sim-unit --bench, in this process) and
// prints how many of the nine steps were judged at their first try, after
// measuring again, and not at all; the verdicts the sends contradict; and
// per step how far the unit's sender fell behind its schedule (the most
// over the step's tries) and how far each judged step's rate lay from the
// true rate: the rate between the sends of frame 10 and the step's end
// count in the try kept, as the unit noted them, each send an interval
// (UnitSimulator::sentStreams).
//   bench_throughput [runs per configuration (1)] [busy process counts (0,8,16)]
// A run takes a little over a minute on a quiet PC (the 10 Hz step alone
// streams 20 s), longer with steps measured again.
#include "trelwin/production/Ostrel_Final_Test.h"

#include "platform/system/thread_priority.h"
#include "sim/unit/options.h"
#include "sim/unit/simulator.h"
#include "testing/busy_processes.h"
#include "testing/without_sys_nice.h"
#include "trelwin/console/unit_connection.h"
#include "trelwin/link/console_flags.h"
#include "trelwin/link/console_sink.h"
#include "trelwin/link/discovery.h"
#include "trelwin/link/link_settings.h"
#include "trelwin/link/packets.h"
#include "trelwin/link/readiness.h"
#include "trelwin/link/replies.h"
#include "trelwin/link/routing.h"
#include "trelwin/link/scan_mirror.h"
#include "trelwin/link/setup_file.h"
#include "trelwin/link/slots.h"
#include "trelwin/production/data_rates_test_support.h"

#include <QApplication>

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace trelwin;

constexpr std::size_t kSteps = 9;

// Whether a thread started now gets the priority it asks for.
bool PriorityTakes() {
    bool took = false;
    std::thread([&took] {
        sys::PreferThisThread();
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        took = ::getpriority(PRIO_PROCESS, tid) < 0;
    }).join();
    return took;
}

// One step of one run: as the check judged it, and what the unit sent.
struct StepRun {
    ThroughputStep step;
    DeliveredStep sent;  // the try kept: what the unit sent
};

// The link set up as a final test finds it (the units routed and connected,
// unit 111 under test with serial 37), the check run on the bench units,
// everything closed again.
std::vector<StepRun> RunCheck(const std::vector<sim::UnitConfig>& units, int& logLines) {
    MemoryConsole console;
    SetConsole(&console);
    SetLinkMessageHandler([](const std::string&) {});
    Link.reset();
    Link.ReplyTimeoutMs = 10000;
    Slots.reset();
    Replies.reset();
    Packets.reset();
    Routing.reset();
    SystemSetup.reset();
    Readiness.reset();
    ConsoleFlags.reset();
    ScanMirror.reset();
    Discovery.reset();
    UnitConnection.reset();

    std::string scratch = (fs::temp_directory_path() / "trelwin-bench-throughput.XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const fs::path dir(scratch);
    fs::create_directories(dir / "zft/Ostrel/Sn0037");
    SystemSetup.ZFTPath = (dir / "zft").string() + "/";
    UnitConnection.QueryConnectIndex = 2;
    Discovery.QueryResponseCount = 2;
    Discovery.QueryIP[2] = "127.0.0.1";
    Discovery.QuerySerial[2] = 37;
    SystemSetup.MasterCrs = 111;
    ScanMirror.ScannerTable[1] = 64;

    auto sim = std::make_unique<sim::UnitSimulator>();
    std::atomic<int> lines{0};
    // Its lines go on as they come, so that a run's lateness shows as it happens.
    sim->setLog([&lines](const std::string& line) {
        ++lines;
        std::fprintf(stderr, "%s\n", line.c_str());
    });
    for (const auto& c : units) sim->addUnit(c);
    if (!sim->start()) {
        std::fprintf(stderr, "bench_throughput: %s\n", sim->error().c_str());
        std::exit(1);
    }
    std::ofstream((dir / "cmddest.txt").string(), std::ios::binary)
        << "LA4 1\r\nSD1 1\r\nSD2 1\r\nSD3 1\r\nSD4 1\r\nSD5 1\r\nOP5 1\r\nAD0 1\r\nAD2 1\r\n";
    SystemSetup.CmdDestFile = (dir / "cmddest.txt").string();
    ReadCommandDestinations();
    auto& row = SystemSetup.DeviceTable[1];
    row[kDevType] = kDeviceOstrel;
    row[kDevCrs] = 111;
    row[kDevSlot] = 1;
    SystemSetup.DeviceCount = std::max<int16_t>(SystemSetup.DeviceCount, 1);
    Slots.UnitIPAddress[1] = "127.0.0.1";
    Link.UnitPort = sim->tcpPort(0);
    BX_connect(1);
    if (!Slots.BX_is_connected[1]) {
        std::fprintf(stderr, "bench_throughput: the unit did not take the connection\n");
        std::exit(1);
    }

    std::vector<StepRun> out;
    std::vector<ThroughputStep> judged;
    {
        Ostrel_Final_Test w;
        w.Activate();
        w.Click("Throughput_Test_soft_trig");
        judged = w.ThroughputSteps();
        for (const ThroughputStep& s : judged) out.push_back({s, {}});
    }
    long unmatched = 0;
    const std::vector<DeliveredStep> delivered = Delivered(judged, sim->sentStreams(0), &unmatched);
    for (std::size_t i = 0; i < out.size() && i < delivered.size(); ++i) out[i].sent = delivered[i];
    if (unmatched != 0)
        std::fprintf(stderr, "bench_throughput: %ld acquisitions of scan set 4 no try accounts for\n", unmatched);

    for (int s = 1; s < kSlotCount; ++s)
        if (Slots.UnitTcpSocket[s] != net::INVALID_SOCKET) net::closesocket(Slots.UnitTcpSocket[s]);
    Slots.reset();
    sim->stop();
    logLines += lines;
    SetLinkMessageHandler(nullptr);
    SetConsole(nullptr);
    Link.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

// What the runs of one configuration came to.
struct Tally {
    int busy = 0;
    bool priority = false;  // the priority was in force
    int runs = 0;
    int judgedFirst = 0, judgedLater = 0, notJudged = 0, missing = 0;
    int failed = 0;
    int wrong = 0;        // judged against what the unit truly sent
    int truthOutside = 0;  // a judged step's interval of rates apart from the sends' one
    int logLines = 0;
    std::array<double, kSteps> behind{};                          // the most, seconds
    std::array<std::optional<double>, kSteps> distance{};         // the largest, relative
    std::array<int, kSteps> tries{};
    std::array<int, kSteps> nominal{};  // Hz, as the check names its steps
};

void Add(Tally& t, const std::vector<StepRun>& run) {
    ++t.runs;
    for (std::size_t i = 0; i < kSteps; ++i) {
        if (i >= run.size()) {
            ++t.missing;
            continue;
        }
        const StepRun& r = run[i];
        t.nominal[i] = r.step.nominal;
        t.tries[i] += r.step.tries;
        t.behind[i] = std::max(t.behind[i], r.sent.mostBehind);
        if (r.step.verdict == StepVerdict::NotJudged) {
            ++t.notJudged;
            continue;
        }
        ++(r.step.tries == 1 ? t.judgedFirst : t.judgedLater);
        if (r.step.verdict == StepVerdict::Failed) ++t.failed;
        if (!r.sent.sent) continue;
        const DeliveredStep& d0 = r.sent;
        if (r.step.verdict == StepVerdict::Passed ? d0.NotAbove(r.step.limit) : d0.Above(r.step.limit)) ++t.wrong;
        if (d0.fastest < r.step.slowest || d0.slowest > r.step.fastest) ++t.truthOutside;
        const double d = (r.step.rate - d0.rate) / d0.rate;
        if (!t.distance[i] || std::fabs(d) > std::fabs(*t.distance[i])) t.distance[i] = d;
    }
}

void Print(const std::vector<Tally>& tallies) {
    std::printf("\nbusy prio runs | judged 1st  later  not | failed wrong  outside | sim log lines\n");
    for (const Tally& t : tallies)
        std::printf("%4d %-4s %4d | %10d %6d %4d | %6d %5d %8d | %d%s\n", t.busy, t.priority ? "yes" : "no", t.runs,
                    t.judgedFirst, t.judgedLater, t.notJudged, t.failed, t.wrong, t.truthOutside, t.logLines,
                    t.missing ? "  (steps missing)" : "");
    std::printf("\nPer step: the sender's most behind its schedule (ms), then the judged rate's largest distance "
                "from the true rate (%%), tries in all\n");
    std::printf("%-10s", "busy prio");
    for (std::size_t i = 0; i < kSteps; ++i) std::printf(" %8d Hz", tallies.empty() ? 0 : tallies.front().nominal[i]);
    std::printf("\n");
    for (const Tally& t : tallies) {
        std::printf("%4d %-4s ", t.busy, t.priority ? "yes" : "no");
        for (std::size_t i = 0; i < kSteps; ++i) std::printf(" %11.2f", 1e3 * t.behind[i]);
        std::printf("  behind ms\n%10s", "");
        for (std::size_t i = 0; i < kSteps; ++i) {
            if (t.distance[i]) std::printf(" %+11.3f", 100 * *t.distance[i]);
            else std::printf(" %11s", "-");
        }
        std::printf("  rate - true, %%\n%10s", "");
        for (std::size_t i = 0; i < kSteps; ++i) std::printf(" %11d", t.tries[i]);
        std::printf("  tries\n");
    }
    std::printf("\njudged 1st/later/not: the steps passed or failed at their first try, after measuring again, "
                "and reported not judged; failed: judged too slow; wrong: judged steps whose verdict the sends contradict (the rates "
                "the sends of the two counted frames allow, each send timed by the clock before and after its write, "
                "all on the other side of the bound); outside: judged steps whose rates (as their arrivals allowed) "
                "and the sends' rates have none in common. rate - true: from the rate between the sends' middles.\n");
}

std::vector<int> Counts(const char* text) {
    std::vector<int> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 0) break;
        out.push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const std::vector<int> busyCounts = Counts(argc > 2 ? argv[2] : "0,8,16");
    std::string error;
    const auto bench = sim::ParseSimUnitArgs({"--bench"}, error);
    if (!bench) {
        std::fprintf(stderr, "bench_throughput: %s\n", error.c_str());
        return 1;
    }
    const std::vector<sim::UnitConfig> units = sim::UnitConfigs(*bench);
    std::printf("software-trigger throughput check, %d run(s) per configuration, %u cores\n", runs,
                std::thread::hardware_concurrency());
    std::vector<Tally> tallies;
    for (const int busy : busyCounts) {
        for (const bool prefer : {true, false}) {
            Tally t;
            t.busy = busy;
            // Without: the threads the unit and the check start from here
            // inherit an effective set without the capability.
            std::optional<testing_support::WithoutSysNice> without;
            if (!prefer) without.emplace();
            t.priority = PriorityTakes();
            if (prefer && !t.priority) std::printf("(no CAP_SYS_NICE: the priority is not in force in any run)\n");
            testing_support::BusyProcesses processes(busy);
            for (int r = 0; r < runs; ++r) {
                const auto began = std::chrono::steady_clock::now();
                Add(t, RunCheck(units, t.logLines));
                std::fprintf(stderr, "busy %d, priority %s: run %d of %d in %.0f s\n", busy,
                             t.priority ? "yes" : "no", r + 1, runs,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            }
            tallies.push_back(t);
        }
    }
    Print(tallies);
    return 0;
}
