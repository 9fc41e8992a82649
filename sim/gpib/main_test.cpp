// The GPIB simulator program as scripts start it: instruments hosted at the
// addresses of its command line, reached through the GPIB layer over loopback.
#include "platform/gpib/gpib.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The program, started with args; its first output line and exit status.
class Program {
public:
    // Starts the program with pipes as its stdin and stdout, then blocks until it has printed a
    // line or closed its output.
    explicit Program(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // The child must not keep the write end of its own stdin, or closing the test's end would
        // never give it end of file.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        args.insert(args.begin(), TRELWIN_SIM_GPIB);
        // These pointers go into the strings of args, so they are taken after the insert, which
        // may move the strings.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TRELWIN_SIM_GPIB, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // Kept open, since the program serves only as long as its stdin does.
        stdin_ = in[1];
        FILE* f = ::fdopen(out[0], "r");
        char buf[64] = {};
        // A program that refuses its arguments exits without output, so fgets meets end of file
        // and line_ stays empty.
        if (f && std::fgets(buf, sizeof buf, f)) line_ = buf;
        if (f) std::fclose(f);
    }
    ~Program() { status(); }
    const std::string& firstLine() const { return line_; }
    // Closes its input (it ends) and returns its exit status.
    int status() {
        // Closing must come before waitpid, which would otherwise wait for a program that is still
        // serving. Resetting both members lets the destructor call this again harmlessly and
        // returns the stored status.
        if (stdin_ >= 0) ::close(stdin_), stdin_ = -1;
        if (pid_ > 0) {
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = 0;
    std::string line_;
};

// Sends one command and returns as many bytes as the read counted, so a read that got nothing
// shows up as a mismatch in the caller.
std::string Ask(int ud, const std::string& command) {
    EXPECT_EQ(gpib::ibwrt(ud, command.data(), static_cast<long>(command.size())) & gpib::ERR, 0) << command;
    std::string buf(256, '\0');
    gpib::ibrd(ud, buf.data(), static_cast<long>(buf.size()));
    buf.resize(static_cast<std::size_t>(std::max(0L, gpib::ThreadIbcntl())));
    return buf;
}

TEST(GpibSimProgram, HostsTheInstrumentsAtTheAddressesGiven) {
    Program p({"--device", "6=oven", "--device", "16=keithley2000", "--device", "3=ppc3", "--idn", "9:96=ACME,X,1,1"});
    const int port = std::atoi(p.firstLine().c_str());
    ASSERT_GT(port, 0) << p.firstLine();
    gpib::ResetForTests();
    gpib::SetBoardController(0, "tcp:127.0.0.1:" + std::to_string(port));

    const int oven = gpib::ibfind("DEV6");
    ASSERT_GE(oven, 0);
    gpib::ibtmo(oven, gpib::T3s);
    EXPECT_EQ(Ask(oven, "DTV\r\n"), "  25.4\r\n");

    const int meter = gpib::ibdev(0, 16, 0, gpib::T3s, 1, 0);
    ASSERT_GE(meter, 0);
    // rfind with position 0 can match only at the start, so this compares the beginning and leaves
    // the rest of the identity open.
    EXPECT_EQ(Ask(meter, "*IDN?\n").rfind("KEITHLEY INSTRUMENTS INC.,MODEL 2000,", 0), 0u);

    const int ppc3 = gpib::ibdev(0, 3, 0, gpib::T3s, 1, 0);
    ASSERT_GE(ppc3, 0);
    EXPECT_EQ(Ask(ppc3, "ERR?\n"), "OK\n");

    const int other = gpib::ibdev(0, 9, 96, gpib::T3s, 1, 0);
    EXPECT_EQ(Ask(other, "*IDN?\n"), "ACME,X,1,1\n");
    gpib::ResetForTests();
    EXPECT_EQ(p.status(), 0);
}

// Covers an unknown kind, a PAD over 30, a SAD under 96, a non-digit, an address used twice, a
// port over 65535 and an unknown option. Exit codes differ (1 for the port, 2 for the others), so
// only non-zero is asked for.
TEST(GpibSimProgram, RefusesWhatItCannotHost) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--device", "6=nothing"}, {"--device", "31=oven"}, {"--device", "6:95=oven"}, {"--device", "x=oven"},
             {"--device", "6=oven", "--device", "6=sun"}, {"--port", "70000"}, {"--bogus"}}) {
        Program p(args);
        EXPECT_EQ(p.firstLine(), "");
        EXPECT_NE(p.status(), 0) << args[1];
    }
}

}  // namespace
