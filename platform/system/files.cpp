/*
 * Turns names written for a case-blind file system into paths that exist on this one, and searches
 * folders by wildcard. A path is first normalized; if it doesn't exist as spelled, it is walked
 * one component at a time, and a folder is listed only where the exact name fails. The existence
 * tests and the first-match search build on that walk and then ask stat what was found. The only
 * state kept between calls is the counter and seed behind the temporary names.
 */
#include "platform/system/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <vector>

namespace sys {

// Capitals and small letters lie 32 apart in both ranges, so 0xC9 becomes 0xE9. 0xDF stays outside
// the range because adding 32 would give 0xFF, a different letter.
unsigned char FoldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // Latin-1 capitals, except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    return c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string NormalizePath(std::string_view path) {
    // Dropping the prefix leaves the rest as it stands, so "C:RUN" becomes the relative "RUN" and
    // "C:\RUN" the absolute "/RUN".
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        path.remove_prefix(2);
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

namespace {

std::vector<std::string> splitComponents(const std::string& p) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        if (j > i) parts.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

bool statPath(const std::string& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// existing.
bool lstatExists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Names of a folder's entries ("." and ".." left out); empty when unreadable.
std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(std::move(n));
    }
    ::closedir(d);
    // readdir gives no fixed order; sorting by byte value makes the choice repeatable when names
    // differ only in case, with "DATA" before "data".
    std::sort(names.begin(), names.end());
    return names;
}

std::string joinRaw(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

}  // namespace

// Takes "/data/RUN" to "/Data/run", if that is what the disk holds, by way of "/" and "/Data".
// Listing the folder as already resolved keeps a wrong case early in the path from spoiling later
// look-ups. A choice is final: siblings that differ only in case are not tried afterwards.
std::optional<std::string> FindCaseInsensitive(std::string_view path) {
    std::string p = NormalizePath(path);
    if (p.empty()) return std::nullopt;
    if (lstatExists(p)) return p;  // the common case: the name is exact
    const bool absolute = p.front() == '/';
    std::string resolved = absolute ? "/" : "";
    for (const std::string& comp : splitComponents(p)) {
        std::string exact = joinRaw(resolved, comp);
        // listFolder leaves out "." and "..", so they are taken over unchecked here.
        if (comp == "." || comp == ".." || lstatExists(exact)) {
            resolved = exact;
            continue;
        }
        std::optional<std::string> found;
        for (const std::string& n : listFolder(resolved))
            if (EqualsNoCase(n, comp)) {
                found = n;
                break;
            }
        if (!found) return std::nullopt;
        resolved = joinRaw(resolved, *found);
    }
    if (p.size() > 1 && p.back() == '/' && resolved.back() != '/') resolved.push_back('/');
    return resolved;
}

bool IsSafeNameComponent(std::string_view text) {
    return text.find('/') == std::string_view::npos && text.find('\\') == std::string_view::npos &&
           text.find("..") == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

bool FileExists(std::string_view path) {
    auto p = FindCaseInsensitive(path);
    struct stat st;
    return p && statPath(*p, st) && !S_ISDIR(st.st_mode);
}

bool FolderExists(std::string_view path) {
    auto p = FindCaseInsensitive(path);
    struct stat st;
    return p && statPath(*p, st) && S_ISDIR(st.st_mode);
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*" || pattern == "*") return true;
    // Greedy match with one back-track point for the last "*".
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || FoldCase(static_cast<unsigned char>(pattern[p])) ==
                                             FoldCase(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // A mismatch lets the last "*" swallow one more character and starts again behind it:
            // for "*ab" against "aab", "b" fails on the second "a", the star takes the first "a",
            // and "ab" then fits.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string FileNamePart(std::string_view path) {
    size_t k = path.rfind('/');
    return std::string(k == std::string_view::npos ? path : path.substr(k + 1));
}

std::string FolderPart(std::string_view path) {
    size_t k = path.rfind('/');
    if (k == std::string_view::npos) return "";
    if (k == 0) return "/";
    return std::string(path.substr(0, k));
}

std::optional<std::string> DirFirstMatch(const std::string& pattern, bool foldersToo) {
    std::string p = NormalizePath(pattern);
    std::string namePattern = FileNamePart(p);
    std::string folder = FolderPart(p);
    if (namePattern.empty()) namePattern = "*";

    std::string resolvedFolder;
    if (!folder.empty()) {
        auto f = FindCaseInsensitive(folder);
        if (!f) return std::nullopt;
        resolvedFolder = *f;
    }
    struct stat st;
    if (!statPath(resolvedFolder.empty() ? "." : resolvedFolder, st) || !S_ISDIR(st.st_mode))
        return std::nullopt;

    auto accept = [&](const std::string& name) {
        if (name.empty() || name.front() == '.') return false;  // hidden
        if (!WildcardMatch(namePattern, name)) return false;
        struct stat es;
        if (!statPath(joinRaw(resolvedFolder, name), es)) return false;  // dangling link
        if (S_ISDIR(es.st_mode)) return foldersToo;
        return S_ISREG(es.st_mode);
    };

    // These two are tested here because accept rejects names with a leading dot.
    if (foldersToo) {
        for (const char* dot : {".", ".."})
            if (WildcardMatch(namePattern, dot)) return std::string(dot);
    }
    const bool wild = namePattern.find_first_of("*?") != std::string::npos;
    if (!wild) {
        // A plain name: look it up directly, whatever its case.
        std::string exact = joinRaw(resolvedFolder, namePattern);
        // An entry with exactly this name settles the search, even when accept turns it down;
        // other spellings are tried only when it doesn't exist.
        if (lstatExists(exact)) return accept(namePattern) ? std::optional<std::string>(namePattern) : std::nullopt;
    }
    for (const std::string& n : listFolder(resolvedFolder))
        if (accept(n)) return n;
    return std::nullopt;
}

std::string PathJoin(std::string_view a, std::string_view b) {
    std::string na = NormalizePath(a);
    std::string nb = NormalizePath(b);
    if (na.empty()) return nb;
    // With a empty, b keeps its leading "/" and stays absolute; otherwise that "/" is stripped, so
    // "/d" and "/x" give "/d/x".
    if (nb.empty()) return na;
    while (!nb.empty() && nb.front() == '/') nb.erase(nb.begin());
    if (na.back() != '/') na.push_back('/');
    return na + nb;
}

std::string TempFolder() {
    const char* t = std::getenv("TMPDIR");
    std::string f = (t && *t) ? NormalizePath(t) : std::string("/tmp");
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

std::string TempName() {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    // The product wraps as unsigned arithmetic. Because the multiplier is odd, the low 20 bits
    // don't repeat within a process until 2^20 names have been made.
    unsigned v = (seed + counter.fetch_add(1) * 2654435761u) & 0xFFFFFu;
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "rad";
    for (int shift = 16; shift >= 0; shift -= 4) s.push_back(hex[(v >> shift) & 0xF]);
    return s + ".tmp";
}

}  // namespace sys
