/*
 * Answers questions about the machine and the running process from system calls, the environment
 * and /proc. Nothing is cached, so an answer can change between calls; the executable's name is
 * cut from its path, and the command line is built from the argument list.
 */
#include "platform/system/host.h"

#include "platform/system/files.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sys {

std::string ComputerName() {
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte of the zeroed buffer is held back, so a name that was cut short is still
    // terminated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    std::string name(buf);
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    return name;
}

std::string ProgramFolder() {
    std::string f;
    const char* home = std::getenv("TRELWIN_HOME");
    if (home && *home) {
        f = NormalizePath(home);
    } else {
        char buf[PATH_MAX];
        f = ::getcwd(buf, sizeof buf) ? buf : ".";
    }
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    // readlink adds no NUL, so the length has to come from n.
    return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableName() {
    std::string name = FileNamePart(ExecutablePath());
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::vector<std::string> CommandArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t i = 0;
    while (i < all.size()) {
        size_t e = all.find('\0', i);
        if (e == std::string::npos) e = all.size();
        // An empty argument, seen as two NULs in a row, is kept as an empty string.
        args.emplace_back(all.substr(i, e - i));
        i = e + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

std::string CommandLine() {
    std::string line;
    for (const std::string& a : CommandArguments()) {
        if (!line.empty()) line.push_back(' ');
        line += a;
    }
    return line;
}

}  // namespace sys
