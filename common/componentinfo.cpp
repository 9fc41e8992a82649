/*
 * Answers a library's name, folder and version: the first two come from asking the dynamic loader
 * which file holds the anchor address, the version from the constructor's numbers.
 */
#include "common/componentinfo.h"

#include <dlfcn.h>

#include <filesystem>

#include "common/boundary.h"

namespace common {

namespace {

std::filesystem::path FileOf(const void* anchor) {
    Dl_info info{};
    // dladdr returns 0 when no loaded object contains the address. The empty path then makes Name
    // and Path return empty strings.
    if (!anchor || dladdr(anchor, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::absolute(info.dli_fname, ec);
    // If no absolute path can be formed, the loader's own spelling is used.
    return ec ? std::filesystem::path(info.dli_fname) : p.lexically_normal();
}

}  // namespace

ComponentInfo::ComponentInfo(std::string library, const void* anchor, int major, int minor, int revision)
    : library_(std::move(library)), anchor_(anchor), major_(major), minor_(minor), revision_(revision) {}

std::string ComponentInfo::Name() const {
    std::string name = FileOf(anchor_).filename().string();
    // The file name without its extension: "libcommunications" for
    // "libcommunications.so" (also when a version follows, ".so.1.0").
    if (auto so = name.find(".so"); so != std::string::npos) name.erase(so);
    return name;
}

std::string ComponentInfo::Path() const { return FileOf(anchor_).parent_path().string(); }

std::string ComponentInfo::Version() const {
    return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(revision_);
}

const automation::MemberTable* ComponentInfo::Members() const {
    using automation::Variant;
    // Built once, on the first call, and shared by all instances. That works because the handlers
    // capture no instance: each gets the object as its argument, and the error source is read from
    // that object's ClassName.
    static const automation::MemberTable table = common::Guarded(
        automation::MemberTableOf<ComponentInfo>()
            .Get("Name", [](ComponentInfo& c) { return Variant(c.Name()); })
            .Get("Path", [](ComponentInfo& c) { return Variant(c.Path()); })
            .Get("Version", [](ComponentInfo& c) { return Variant(c.Version()); })
            .Table());
    return &table;
}

}  // namespace common
