/*
 * Reads a small text file whole and cuts it into lines, or adds one line at a file's end. Both
 * first look the name up without regard to letter case, but a name not found ends a read, while an
 * append goes on to create the file. A read tells its outcome in the result's status, an append
 * only by true or false.
 */
#include "trelwin/link/text_lines.h"

#include "platform/system/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace trelwin {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<std::string> SplitTextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    bool pending = false;  // a line has been started (text after the last terminator)
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
            pending = true;
        }
    }
    // A final terminator adds no empty line: "a\r\n" gives one line, while "a\r\n\r\nb" gives "a",
    // "" and "b".
    if (pending) lines.push_back(line);
    return lines;
}

TextReadResult ReadTextLines(const std::string& path) {
    TextReadResult result;
    const auto found = sys::FindCaseInsensitive(path);
    if (!found) {
        result.status = TextReadStatus::NotFound;
        return result;
    }
    result.path = *found;
    errno = 0;
    File f(std::fopen(found->c_str(), "rb"));
    if (!f) {
        // Copied at once, since later calls may change errno. ENOENT is still possible after the
        // lookup, as the file can go in between.
        const int err = errno;
        result.status = err == ENOENT ? TextReadStatus::NotFound : TextReadStatus::Failed;
        result.error = std::strerror(err);
        return result;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
        text.append(buffer, n);
        // A short count means the end or an error, which ferror tells apart below.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(f.get())) {
        // A folder opens on Linux but does not read.
        result.status = TextReadStatus::Failed;
        result.error = std::strerror(errno ? errno : EIO);
        return result;
    }
    result.status = TextReadStatus::Ok;
    result.lines = SplitTextLines(text);
    return result;
}

bool AppendTextLine(const std::string& path, const std::string& text) {
    const auto found = sys::FindCaseInsensitive(path);
    const std::string name = found ? *found : path;
    File f(std::fopen(name.c_str(), "ab"));
    if (!f) return false;
    const std::string line = text + "\r\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), f.get()) == line.size();
    // release() keeps the deleter from closing the file again. Buffered bytes may be written only
    // here, so a full disk can first show in this result.
    const int closed = std::fclose(f.release());
    return written && closed == 0;
}

}  // namespace trelwin
