#pragma once
// Starting other programs. A program is started from an argument vector,
// never through a shell, and is not waited for; the system reaps it when it
// ends so that no zombie is left behind.
#include <functional>
#include <string>
#include <vector>

namespace sys {

struct StartResult {
    bool ok = false;
    int pid = -1;        // the started process, when ok
    int error = 0;       // errno of the failure, when not ok
    std::string text;    // the failure as text, when not ok
};

// program: a path (found without regard to case; "\" accepted) or a bare name
// looked up on PATH. args: the arguments after the program name. hidden: the
// program gets no terminal input or output (its standard streams go to
// /dev/null); a program with a window of its own decides itself how it shows.
StartResult StartProgramEx(const std::string& program, const std::vector<std::string>& args,
                           bool hidden);

// As StartProgramEx, and once the program has ended onExit is called, on a
// thread of its own, with its exit code (128 + the signal number when a
// signal ended it, -1 when that cannot be told).
StartResult StartProgramWatched(const std::string& program, const std::vector<std::string>& args, bool hidden,
                                std::function<void(int exitCode)> onExit);

// As StartProgramEx; false on failure, with the reason in *error when given.
bool StartProgram(const std::string& program, const std::vector<std::string>& args, bool hidden,
                  std::string* error = nullptr);

}  // namespace sys
