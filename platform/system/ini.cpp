/*
 * Reads and edits INI files as a list of classified lines. Each call, apart from a write with no
 * section or with line breaks in its arguments, loads the file afresh; nothing is kept between
 * calls. Readers pick names or a value from the list and clip the result to the caller's buffer
 * size. Writers change the list and save it whole, which is how comments, blank lines and unknown
 * text survive an edit.
 */
#include "platform/system/ini.h"

#include "platform/system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <optional>
#include <vector>

namespace sys {

namespace {

std::string trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

enum class LineKind { Other, Comment, Section, Key };

struct Line {
    std::string text;  // as in the file, without its line end
    LineKind kind = LineKind::Other;
    std::string name;  // section or key name, trimmed
    std::optional<std::string> value;  // trimmed; none for a key line without "="
};

// Keeps the raw text beside the parsed parts, because save writes the text and look-ups use the
// parts. "[ Main ]" gives the section "Main"; without a "]" the rest of the line is the name.
Line classify(std::string text) {
    Line l;
    l.text = std::move(text);
    std::string t = trimBlanks(l.text);
    if (t.empty()) return l;
    if (t.front() == ';') {
        l.kind = LineKind::Comment;
    } else if (t.front() == '[') {
        l.kind = LineKind::Section;
        size_t close = t.find(']');
        l.name = trimBlanks(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else {
        size_t eq = t.find('=');
        l.name = trimBlanks(std::string_view(t).substr(0, eq));
        if (eq != std::string::npos) l.value = trimBlanks(std::string_view(t).substr(eq + 1));
        l.kind = l.name.empty() ? LineKind::Other : LineKind::Key;
    }
    return l;
}

struct IniFile {
    bool exists = false;
    std::string path;  // the name to read and write
    std::vector<Line> lines;
};

// Finds the file without regard to case; a missing file is named as the
// system writes it (its folder still found without regard to case).
std::string resolveName(const std::string& file) {
    if (auto p = FindCaseInsensitive(file)) return *p;
    std::string n = NormalizePath(file);
    std::string folder = FolderPart(n);
    if (!folder.empty())
        if (auto f = FindCaseInsensitive(folder)) return PathJoin(*f, FileNamePart(n));
    return n;
}

// False when an existing file cannot be read.
bool load(const std::string& file, IniFile& ini) {
    ini.path = resolveName(file);
    struct stat st;
    // A missing file counts as loaded, with exists left false, so a write can create it. Other
    // errors must fail here, or a write would replace contents it had never seen.
    if (::stat(ini.path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (S_ISDIR(st.st_mode)) return false;
    std::ifstream in(ini.path, std::ios::binary);
    if (!in) return false;
    ini.exists = true;
    std::string raw;
    while (std::getline(in, raw)) {
        // save ends lines with CR LF, so a CR kept here would be doubled on writing.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        ini.lines.push_back(classify(std::move(raw)));
    }
    return true;
}

// Calls f(index) for every line of every section named section.
template <typename F>
void forEachLineOf(const IniFile& ini, const std::string& section, F f) {
    // Lines before the first section header belong to no section and are never passed on, nor are
    // the headers themselves.
    bool in = false;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        const Line& l = ini.lines[i];
        if (l.kind == LineKind::Section) {
            in = EqualsNoCase(l.name, section);
            continue;
        }
        if (in) f(i);
    }
}

bool hasSection(const IniFile& ini, const std::string& section) {
    for (const Line& l : ini.lines)
        if (l.kind == LineKind::Section && EqualsNoCase(l.name, section)) return true;
    return false;
}

std::string stripQuotes(std::string v) {
    // The length test keeps a lone quote from serving as both ends. Blanks inside the quotes
    // survive, since trimming happened before.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::string clipValue(std::string v, size_t size) {
    if (size == 0) return "";
    if (v.size() > size - 1) v.resize(size - 1);
    return v;
}

std::string nameList(const std::vector<std::string>& names, size_t size) {
    std::string all;
    for (const std::string& n : names) {
        all += n;
        all.push_back('\0');
    }
    if (size < 2) return "";
    // Names AB and CD take 6 characters with their NULs: a size of 7 holds them whole, while a
    // size of 6 leaves 4, "AB", NUL and "C".
    if (all.size() >= size) all.resize(size - 2);  // no room for the final NUL: last name cut
    return all;
}

void addUnique(std::vector<std::string>& names, const std::string& n) {
    for (const std::string& e : names)
        if (EqualsNoCase(e, n)) return;
    names.push_back(n);
}

bool hasLineBreak(const std::string* s) {
    return s && s->find_first_of("\r\n") != std::string::npos;
}

bool save(const IniFile& ini) {
    std::string data;
    for (const Line& l : ini.lines) {
        data += l.text;
        data += "\r\n";
    }
    // The temporary file sits in the same folder because rename cannot cross file systems; on one,
    // it swaps the new contents in as a single step, so a reader finds either the old file or the
    // new one.
    std::string tmpl = ini.path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    struct stat st;
    // mkstemp makes the file private to its owner, so the old file's mode is copied over. A new
    // file gets 0666 less the umask, which umask() reveals only by replacing it, hence the second
    // call that puts it back.
    if (::stat(ini.path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    else ::fchmod(fd, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    size_t done = 0;
    bool ok = true;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(w);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the name
    // pointing at a file without its contents.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(name.data(), ini.path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(name.data());
    return ok;
}

}  // namespace

std::string GetPrivateProfileString(const std::string* section, const std::string* key,
                                    const std::string& def, const std::string& file,
                                    size_t bufferSize) {
    std::string defTrimmed = def;
    while (!defTrimmed.empty() && defTrimmed.back() == ' ') defTrimmed.pop_back();

    IniFile ini;
    bool readable = load(file, ini);

    if (!section) {
        std::vector<std::string> names;
        for (const Line& l : ini.lines)
            if (l.kind == LineKind::Section) addUnique(names, l.name);
        return nameList(names, bufferSize);
    }
    if (!readable || !ini.exists) return clipValue(defTrimmed, bufferSize);

    if (!key) {
        std::vector<std::string> names;
        forEachLineOf(ini, *section, [&](size_t i) {
            if (ini.lines[i].kind == LineKind::Key) addUnique(names, ini.lines[i].name);
        });
        if (names.empty()) return clipValue(defTrimmed, bufferSize);
        return nameList(names, bufferSize);
    }

    std::optional<std::string> found;
    forEachLineOf(ini, *section, [&](size_t i) {
        const Line& l = ini.lines[i];
        // The first line with a value wins, also across repeated sections of one name; a key line
        // without "=" is passed over.
        if (!found && l.kind == LineKind::Key && l.value && EqualsNoCase(l.name, *key)) found = *l.value;
    });
    return clipValue(found ? stripQuotes(*found) : defTrimmed, bufferSize);
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int def,
                         const std::string& file) {
    std::string v = GetPrivateProfileString(&section, &key, "", file, 64);
    // A key that is present but has an empty value also gives def.
    if (v.empty()) return def;
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // Stopping just past INT_MAX + 1 keeps n far from overflow, while that value itself must
        // pass so that "-2147483648" comes out whole. Longer numbers are clamped below:
        // "99999999999" stops at 9999999999 and gives INT_MAX.
        if (n > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (neg) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    return static_cast<int>(n);
}

bool WritePrivateProfileString(const std::string* section, const std::string* key,
                               const std::string* value, const std::string& file) {
    if (!section) return !key && !value;
    // A line break would split the entry and plant lines of its own in the file.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) return false;

    IniFile ini;
    if (!load(file, ini)) return false;

    if (!key) {
        if (!ini.exists) return true;
        std::vector<Line> kept;
        bool in = false;
        for (Line& l : ini.lines) {
            // The header is tested before the line is kept, so it goes together with its section's
            // keys, comments and blank lines.
            if (l.kind == LineKind::Section) in = EqualsNoCase(l.name, *section);
            if (!in) kept.push_back(std::move(l));
        }
        ini.lines = std::move(kept);
        return save(ini);
    }

    if (!value) {
        if (!ini.exists) return true;
        std::vector<bool> drop(ini.lines.size(), false);
        forEachLineOf(ini, *section, [&](size_t i) {
            if (ini.lines[i].kind == LineKind::Key && EqualsNoCase(ini.lines[i].name, *key)) drop[i] = true;
        });
        std::vector<Line> kept;
        for (size_t i = 0; i < ini.lines.size(); ++i)
            if (!drop[i]) kept.push_back(std::move(ini.lines[i]));
        ini.lines = std::move(kept);
        return save(ini);
    }

    const std::string k = trimBlanks(*key);
    if (hasSection(ini, *section)) {
        // Only the first section of that name is edited; readers take the first match, so the new
        // value is the one they find.
        std::optional<size_t> keyLine, lastContent, header;
        bool in = false;
        for (size_t i = 0; i < ini.lines.size(); ++i) {
            const Line& l = ini.lines[i];
            if (l.kind == LineKind::Section) {
                if (header && in) break;  // the first section of that name ends here
                in = EqualsNoCase(l.name, *section);
                if (in) header = i, lastContent = i;
                continue;
            }
            if (!in) continue;
            // Trailing blank lines don't move lastContent, so a new key goes above the gap before
            // the next section: with "[A]", "x=1", "" and "[B]", it is inserted at index 2.
            if (l.kind != LineKind::Other || !trimBlanks(l.text).empty()) lastContent = i;
            if (!keyLine && l.kind == LineKind::Key && EqualsNoCase(l.name, k)) keyLine = i;
        }
        if (keyLine) {
            // The key keeps the spelling it had in the file; its old spacing goes.
            ini.lines[*keyLine] = classify(ini.lines[*keyLine].name + "=" + *value);
        } else {
            ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(*lastContent + 1),
                             classify(k + "=" + *value));
        }
    } else {
        if (!ini.lines.empty() && !trimBlanks(ini.lines.back().text).empty()) ini.lines.push_back(classify(""));
        ini.lines.push_back(classify("[" + *section + "]"));
        ini.lines.push_back(classify(k + "=" + *value));
    }
    return save(ini);
}

}  // namespace sys
