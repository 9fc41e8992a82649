// Fails when a folder of the tree has a knot of includes or a source that has
// grown too long to read file by file:
//   - within one folder, name.cpp, name.h and name.inc count as one file, and
//     no file may include (through its folder's files) one that includes it
//     back, tests as much as the rest; an include is followed whatever its
//     form: "folder/name.h" from the top of the tree, "name.h" or
//     "../folder/name.h" from the including file's folder, <folder/name.h>;
//   - no source with its header is over 900 lines, tests aside: a test is as
//     long as the cases it holds, and a case reads on its own.
// Every folder below the top is looked at but the hidden ones and the build
// folders (build*, or any folder with a CMakeCache.txt).
// Each knot is printed with its files, each long source with its count.
//   trelwin-source-layout-check <top of the tree>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kMostLines = 900;

bool IsSource(const fs::path& p) {
    static const std::set<std::string> kEndings = {".cpp", ".cc", ".cxx", ".c", ".h", ".hh", ".hpp", ".inc"};
    return kEndings.count(p.extension().string()) != 0;
}

// A test's own file: name_test.cpp, name_test_support.h and the like, and
// whatever the tests' own folder holds.
bool IsTest(const fs::path& top, const fs::path& p) {
    if (p.stem().string().find("_test") != std::string::npos) return true;
    const fs::path rel = fs::relative(p, top);
    return !rel.empty() && *rel.begin() == "testing";
}

// A folder the check does not go into: the hidden ones and build folders.
bool Skipped(const fs::path& top, const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (!name.empty() && name[0] == '.') return true;
    if (folder.parent_path() == top && name.rfind("build", 0) == 0) return true;
    return fs::exists(folder / "CMakeCache.txt");
}

int LineCount(const fs::path& p) {
    std::ifstream in(p);
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

struct Include {
    std::string name;
    bool quoted = false;  // "name" rather than <name>
};

// What a line includes, in either form; an empty name for any other line.
Include IncludeOf(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return {};
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return {};
    const std::size_t open = line.find_first_not_of(" \t", at + 7);
    if (open == std::string::npos || (line[open] != '"' && line[open] != '<')) return {};
    const char closing = line[open] == '"' ? '"' : '>';
    const std::size_t close = line.find(closing, open + 1);
    if (close == std::string::npos) return {};
    return {line.substr(open + 1, close - open - 1), closing == '"'};
}

// The file of the tree an include names, as the compiler finds it: a quoted
// one beside the including file first, then from the top of the tree (the
// one include folder the build gives); empty when it is none of the tree's
// (a system or Qt header).
fs::path Resolve(const fs::path& top, const fs::path& from, const Include& inc) {
    std::vector<fs::path> candidates;
    if (inc.quoted) candidates.push_back(from.parent_path() / inc.name);
    candidates.push_back(top / inc.name);
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return fs::weakly_canonical(c, ec);
    }
    return fs::path();
}

// The knots among one folder's files: each strongly connected group of more
// than one name.
std::vector<std::vector<std::string>> Knots(const fs::path& top, const fs::path& folder) {
    const fs::path here = fs::weakly_canonical(folder);
    std::map<std::string, std::set<std::string>> edges;
    std::map<std::string, std::vector<fs::path>> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const fs::path p = e.path();
        if (!e.is_regular_file() || !IsSource(p)) continue;
        files[p.stem().string()].push_back(p);
        edges[p.stem().string()];
    }
    for (const auto& [name, paths] : files)
        for (const fs::path& p : paths) {
            std::ifstream in(p);
            std::string line;
            while (std::getline(in, line)) {
                const Include inc = IncludeOf(line);
                if (inc.name.empty()) continue;
                const fs::path target = Resolve(top, p, inc);
                if (target.empty() || target.parent_path() != here || !IsSource(target)) continue;
                const std::string to = target.stem().string();
                if (to != name && files.count(to)) edges[name].insert(to);
            }
        }
    // Tarjan's strongly connected components.
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> knots;
    int counter = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        onStack.insert(v);
        for (const std::string& w : edges[v]) {
            if (!index.count(w)) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (onStack.count(w)) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] != index[v]) return;
        std::vector<std::string> group;
        for (;;) {
            const std::string w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            group.push_back(w);
            if (w == v) break;
        }
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            knots.push_back(group);
        }
    };
    for (const auto& [name, to] : edges)
        if (!index.count(name)) visit(name);
    return knots;
}

// Every folder below top the check looks at, top's own included.
std::vector<fs::path> Folders(const fs::path& top) {
    std::vector<fs::path> folders{top};
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_directory() || it->is_symlink()) continue;
        if (Skipped(top, it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <top of the tree>\n", argv[0]);
        return 2;
    }
    const fs::path top = fs::weakly_canonical(fs::path(argv[1]));
    int faults = 0;
    for (const fs::path& folder : Folders(top)) {
        const std::string rel = fs::relative(folder, top).generic_string();
        for (const auto& knot : Knots(top, folder)) {
            std::printf("a knot of includes in %s:", rel.c_str());
            for (const std::string& n : knot) std::printf(" %s", n.c_str());
            std::printf("\n");
            ++faults;
        }
        std::map<std::string, int> lines;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file() && IsSource(e.path()) && !IsTest(top, e.path()))
                lines[e.path().stem().string()] += LineCount(e.path());
        for (const auto& [name, n] : lines)
            if (n > kMostLines) {
                std::printf("%s/%s is %d lines with its header (at most %d)\n", rel.c_str(), name.c_str(), n,
                            kMostLines);
                ++faults;
            }
    }
    if (faults == 0) std::printf("no knot of includes and no source over %d lines\n", kMostLines);
    return faults == 0 ? 0 : 1;
}
