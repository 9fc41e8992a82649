// Fails when a folder of the tree has a knot of includes or a source that has
// grown too long to read file by file:
//   - within one folder, name.cpp and name.h count as one file, and no file
//     may include (through its folder's files) one that includes it back;
//   - no source with its header is over 900 lines (tests too).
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

// The folders of the tree that hold the code; build folders and the rest
// are not looked at.
const char* const kTops[] = {"platform", "common", "communications", "instrumentation", "netrova", "devices",
                             "calvane",  "trelwin", "sim",           "testing",         "bench"};

bool IsSource(const fs::path& p) { return p.extension() == ".cpp" || p.extension() == ".h"; }

int LineCount(const fs::path& p) {
    std::ifstream in(p);
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

// The file a line includes by quotes ("folder/name.h"); empty for any other line.
std::string QuotedInclude(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return std::string();
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::string();
    const std::size_t open = line.find_first_not_of(" \t", at + 7);
    if (open == std::string::npos || line[open] != '"') return std::string();
    const std::size_t close = line.find('"', open + 1);
    return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// The knots among one folder's files (not its tests): each strongly
// connected group of more than one name.
std::vector<std::vector<std::string>> Knots(const fs::path& top, const fs::path& folder) {
    const std::string rel = fs::relative(folder, top).generic_string();
    std::map<std::string, std::set<std::string>> edges;
    std::map<std::string, std::vector<fs::path>> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const fs::path p = e.path();
        if (!e.is_regular_file() || !IsSource(p) || p.stem().string().find("_test") != std::string::npos) continue;
        files[p.stem().string()].push_back(p);
        edges[p.stem().string()];
    }
    for (const auto& [name, paths] : files)
        for (const fs::path& p : paths) {
            std::ifstream in(p);
            std::string line;
            while (std::getline(in, line)) {
                const std::string quoted = QuotedInclude(line);
                if (quoted.empty()) continue;
                const fs::path target(quoted);
                if (target.parent_path().generic_string() != rel) continue;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <top of the tree>\n", argv[0]);
        return 2;
    }
    const fs::path top = fs::path(argv[1]);
    int faults = 0;
    for (const char* t : kTops) {
        const fs::path base = top / t;
        if (!fs::is_directory(base)) continue;
        std::vector<fs::path> folders{base};
        for (const auto& e : fs::recursive_directory_iterator(base))
            if (e.is_directory()) folders.push_back(e.path());
        for (const fs::path& folder : folders) {
            const std::string rel = fs::relative(folder, top).generic_string();
            for (const auto& knot : Knots(top, folder)) {
                std::printf("a knot of includes in %s:", rel.c_str());
                for (const std::string& n : knot) std::printf(" %s", n.c_str());
                std::printf("\n");
                ++faults;
            }
            std::map<std::string, int> lines;
            for (const auto& e : fs::directory_iterator(folder))
                if (e.is_regular_file() && IsSource(e.path())) lines[e.path().stem().string()] += LineCount(e.path());
            for (const auto& [name, n] : lines)
                if (n > kMostLines) {
                    std::printf("%s/%s is %d lines with its header (at most %d)\n", rel.c_str(), name.c_str(), n,
                                kMostLines);
                    ++faults;
                }
        }
    }
    if (faults == 0) std::printf("no knot of includes and no source over %d lines\n", kMostLines);
    return faults == 0 ? 0 : 1;
}
