#pragma once
// The class registry: each component library registers its public classes
// under "Library.Class" when it is loaded, and CreateObject makes one by that
// name. A class of a library that is not loaded yet is found by loading
// lib<library in lower case>.so on demand from:
//   1. the folders of the libraries already loaded that registered classes,
//      and the folder of this automation library;
//   2. the folder of the running program;
//   3. the folders of the environment setting TRELWIN_LIBRARY_PATH
//      (separated by ':'), then those given to AddLibraryFolder.
// Only a plain library name (letters, digits, '_') is ever loaded, and an
// object is only made from a class that a loaded library registered, so a
// ProgID read from a saved bag or a database cannot reach any other file.
//
// One registry per process: this library is shared by every component library.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/error.h"
#include "platform/automation/object.h"

namespace automation {

using Factory = std::function<std::shared_ptr<Object>()>;

// Registers (or replaces) the factory of progId. anchor is any address inside
// the registering library (the registrar passes itself); its folder joins the
// search folders.
void RegisterClass(const std::string& progId, Factory factory, const void* anchor = nullptr);
void UnregisterClass(std::string_view progId);
bool IsClassRegistered(std::string_view progId);
std::vector<std::string> RegisteredClasses();

// Creates an object of the class. An unknown class (also after trying to load
// its library) raises CANNOT_CREATE_OBJECT_HR "ActiveX component can't create
// object" with the ProgID as source; a factory's own error passes out.
std::shared_ptr<Object> CreateObject(std::string_view progId);

// Creates it and asks for interface I; an object without it raises
// E_NOINTERFACE_HR.
template <class I>
std::shared_ptr<I> CreateObjectAs(std::string_view progId) {
    auto o = CreateObject(progId);
    auto i = std::dynamic_pointer_cast<I>(o);
    if (!i) Raise(E_NOINTERFACE_HR, std::string(progId), "No such interface supported");
    return i;
}

void AddLibraryFolder(const std::string& folder);
// The folders searched now, in order, without duplicates.
std::vector<std::string> LibraryFolders();

// A static object of a library that registers one class when the library is
// loaded. Use the macro below at namespace scope in the library's sources.
class Registrar {
public:
    Registrar(const char* progId, Factory factory);
};

#define AUTOMATION_CONCAT_(a, b) a##b
#define AUTOMATION_CONCAT(a, b) AUTOMATION_CONCAT_(a, b)
// AUTOMATION_REGISTER_CLASS("Communications.TcpIp", TcpIp);
#define AUTOMATION_REGISTER_CLASS(progId, Type)                                              \
    namespace {                                                                             \
    const ::automation::Registrar AUTOMATION_CONCAT(automationRegistrar_, __COUNTER__)(        \
        progId, [] { return std::shared_ptr<::automation::Object>(std::make_shared<Type>()); }); \
    }

}  // namespace automation
