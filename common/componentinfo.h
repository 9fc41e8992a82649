#pragma once
// ComponentInfo: which file a component library is, the folder it was loaded
// from and its version. Every component library registers the class under
// its own ProgID ("<Library>.ComponentInfo") with the macro below, so a client
// learns about the library whose code answers, never about another one.
//
// This code is compiled into each library; when several libraries are loaded
// the process may bind all of them to one copy of it. So the library is not
// identified by where this code lives but by an anchor address that the
// registering library passes from its own translation unit.
#include <string>

#include "platform/automation/object.h"
#include "platform/automation/registry.h"

namespace common {

class ComponentInfo : public virtual automation::Object {
public:
    // library: the library's name ("Communications"); anchor: an address
    // inside the library; the version as recorded at build time.
    ComponentInfo(std::string library, const void* anchor, int major, int minor, int revision);

    std::string ClassName() const override { return library_ + ".ComponentInfo"; }
    const automation::MemberTable* Members() const override;

    // The library's file name without folder and extension
    // ("libcommunications" for libcommunications.so), asked afresh of the
    // dynamic loader.
    std::string Name() const;
    // The folder it was loaded from, without a trailing '/'.
    std::string Path() const;
    // major.minor.revision, decimal without leading zeros ("1.0.0").
    std::string Version() const;

private:
    std::string library_;
    const void* anchor_;
    int major_, minor_, revision_;
};

}  // namespace common

// COMMON_REGISTER_COMPONENT_INFO("Communications", 1, 0, 0) at namespace scope
// in one source file of the library.
#define COMMON_REGISTER_COMPONENT_INFO(library, major, minor, revision)                              \
    namespace {                                                                                    \
    const char commonComponentInfoAnchor = 0;                                                      \
    const ::automation::Registrar commonComponentInfoRegistrar(library ".ComponentInfo", [] {      \
        return std::shared_ptr<::automation::Object>(std::make_shared<::common::ComponentInfo>(     \
            library, &commonComponentInfoAnchor, major, minor, revision));                         \
    });                                                                                            \
    }
