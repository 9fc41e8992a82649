/*
 * Maps ProgIDs to factories and creates objects from them, loading a library on demand. When
 * CreateObject misses a name, it derives a file name from the part before the dot, loads that file
 * from one of LibraryFolders and looks again, as the library's registrars have run meanwhile. One
 * mutex guards the table and the folder lists; it is not recursive, so it is released before
 * loading and before a factory runs.
 */
#include "platform/automation/registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include "platform/runtime/strings.h"

namespace automation {

namespace {

namespace fs = std::filesystem;

struct Registry {
    std::mutex mutex;
    // ProgIDs match without regard to letter case, as the system's registry did.
    std::map<std::string, std::pair<std::string, Factory>> classes;  // lower -> (name, factory)
    std::vector<std::string> moduleFolders;  // folders of libraries that registered
    std::vector<std::string> addedFolders;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: libraries may register late in exit
    return *r;
}

// dladdr finds the loaded file that contains an address, so a static object of a library works as
// anchor. A heap or stack address yields no folder, and AddUnique drops the empty result.
std::string FolderOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(info.dli_fname), ec);
    if (ec) return {};
    return p.lexically_normal().parent_path().string();
}

std::string ExecutableFolder() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p.parent_path().string();
}

void AddUnique(std::vector<std::string>& v, const std::string& f) {
    if (!f.empty() && std::find(v.begin(), v.end(), f) == v.end()) v.push_back(f);
}

// The library part of a ProgID when it may name a file of ours: a plain name.
bool LibraryOf(std::string_view progId, std::string& library) {
    auto dot = progId.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= progId.size()) return false;
    auto name = progId.substr(0, dot);
    // The name becomes part of a file path, so separators and other marks are refused.
    // BagTest.Setting gives bagtest, and TryLoad looks for libbagtest.so.
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    library = rt::AsciiLower(name);
    return true;
}

// The caller holds the lock and must copy the factory before releasing it, because the entry may
// be replaced or erased afterwards.
const Factory* FindLocked(Registry& r, std::string_view progId) {
    auto it = r.classes.find(rt::AsciiLower(progId));
    return it == r.classes.end() ? nullptr : &it->second.second;
}

// A file that will not load is passed over for the next folder. The handle is not kept, so the
// library stays loaded, as the factories it registered need.
bool TryLoad(const std::string& library) {
    const std::string file = "lib" + library + ".so";
    for (const auto& folder : LibraryFolders()) {
        fs::path candidate = fs::path(folder) / file;
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        // The library's registrars run inside dlopen and take the registry's
        // lock themselves, so it is not held here.
        if (dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return true;
    }
    return false;
}

}  // namespace

void RegisterClass(const std::string& progId, Factory factory, const void* anchor) {
    std::string folder = FolderOf(anchor);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A ProgID registered again, in whatever casing, takes the new factory.
    r.classes[rt::AsciiLower(progId)] = {progId, std::move(factory)};
    AddUnique(r.moduleFolders, folder);
}

void UnregisterClass(std::string_view progId) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes.erase(rt::AsciiLower(progId));
}

bool IsClassRegistered(std::string_view progId) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return FindLocked(r, progId) != nullptr;
}

std::vector<std::string> RegisteredClasses() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [key, entry] : r.classes) names.push_back(entry.first);
    return names;
}

std::shared_ptr<Object> CreateObject(std::string_view progId) {
    auto& r = registry();
    Factory factory;
    {
        std::lock_guard lock(r.mutex);
        if (auto f = FindLocked(r, progId)) factory = *f;
    }
    std::string library;
    if (!factory && LibraryOf(progId, library) && TryLoad(library)) {
        std::lock_guard lock(r.mutex);
        if (auto f = FindLocked(r, progId)) factory = *f;
    }
    if (!factory) Raise(CANNOT_CREATE_OBJECT_HR, std::string(progId), "ActiveX component can't create object");
    // Called without the lock, so a factory may itself create objects or register classes.
    auto object = factory();
    if (!object) Raise(CANNOT_CREATE_OBJECT_HR, std::string(progId), "ActiveX component can't create object");
    return object;
}

void AddLibraryFolder(const std::string& folder) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    AddUnique(r.addedFolders, folder);
}

// Takes the lock itself, so callers must not hold it. The result is in search order: folders of
// registering libraries, of this code's own file, of the executable, from the environment
// variable, then added ones; a repeat keeps its first place.
std::vector<std::string> LibraryFolders() {
    static const int self = 0;
    std::vector<std::string> folders;
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        for (const auto& f : r.moduleFolders) AddUnique(folders, f);
    }
    AddUnique(folders, FolderOf(&self));
    AddUnique(folders, ExecutableFolder());
    if (const char* env = std::getenv("TRELWIN_LIBRARY_PATH")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            // The text /a::/b yields /a, an empty part that AddUnique drops, and /b.
            auto colon = rest.find(':');
            AddUnique(folders, std::string(rest.substr(0, colon)));
            // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop
            // would not end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::lock_guard lock(r.mutex);
    for (const auto& f : r.addedFolders) AddUnique(folders, f);
    return folders;
}

// Passes its own address as the anchor, so it has to be a static object inside the library whose
// folder is wanted.
Registrar::Registrar(const char* progId, Factory factory) {
    RegisterClass(progId, std::move(factory), this);
}

}  // namespace automation
