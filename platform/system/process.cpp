/*
 * Starts programs through posix_spawn and reports the outcome as a StartResult. StartProgram and
 * StartProgramEx both end up in StartProgramWatched, which settles the path, builds the argument
 * vector and spawns the child. A failure comes back at once, with no thread started and onExit
 * never called. After a successful spawn, a detached thread waits for that child, so the caller
 * gets the pid without waiting.
 */
#include "platform/system/process.h"

#include "platform/system/files.h"
#include "platform/system/syserror.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

extern char** environ;

namespace sys {

namespace {

StartResult failure(int err, const std::string& program) {
    StartResult r;
    r.error = err;
    r.text = "Cannot start " + program + ": " + SystemErrorText(err);
    return r;
}

// Waits for one child of ours in the background so that it is reaped the
// moment it ends; waits for that process only, never for others. onExit, when
// given, hears how it ended.
void reapLater(pid_t pid, std::function<void(int)> onExit) {
    // The thread owns its copy of pid and the callback, and nothing joins it, so whatever onExit
    // refers to must still exist when the child ends.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (!onExit) return;
        // An exit with code 3 gives 3, a child killed by SIGKILL (9) gives 137, and a failed
        // waitpid gives -1.
        if (got != pid) onExit(-1);
        else if (WIFEXITED(status)) onExit(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) onExit(128 + WTERMSIG(status));
        else onExit(-1);
    }).detach();
}

}  // namespace

StartResult StartProgramEx(const std::string& program, const std::vector<std::string>& args,
                           bool hidden) {
    return StartProgramWatched(program, args, hidden, {});
}

StartResult StartProgramWatched(const std::string& program, const std::vector<std::string>& args, bool hidden,
                                std::function<void(int exitCode)> onExit) {
    if (program.empty()) return failure(ENOENT, program);

    std::string path = program;
    const bool searchPath = program.find_first_of("/\\") == std::string::npos;
    if (!searchPath) {
        auto found = FindCaseInsensitive(program);
        if (!found) return failure(ENOENT, program);
        path = *found;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return failure(errno, program);
        // Folders usually carry execute permission too, so the access check below would let them
        // through.
        if (S_ISDIR(st.st_mode)) return failure(EISDIR, program);
        if (::access(path.c_str(), X_OK) != 0) return failure(errno, program);
    }

    std::vector<std::string> store;
    store.reserve(args.size() + 1);
    store.push_back(path);
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once store is complete, since a later insertion could move the
    // strings they point into.
    for (std::string& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (hidden) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with no blocked signals and default handlers, whatever
    // this program has set up for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // A bare name has had no checks yet, so a missing one shows up here. Both calls return the
    // error number itself, which is why rc and not errno goes to failure.
    int rc = searchPath ? ::posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), environ)
                        : ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return failure(rc, program);

    // Once the child is reaped, the system may give its pid to another process.
    reapLater(pid, std::move(onExit));
    StartResult r;
    r.ok = true;
    r.pid = pid;
    return r;
}

bool StartProgram(const std::string& program, const std::vector<std::string>& args, bool hidden,
                  std::string* error) {
    StartResult r = StartProgramEx(program, args, hidden);
    if (!r.ok && error) *error = r.text;
    return r.ok;
}

}  // namespace sys
