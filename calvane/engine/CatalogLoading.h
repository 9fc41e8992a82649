#pragma once
// How the test definition catalog (Specifications) reaches the engine's model
// objects. Each engine class the catalog loads registers a maker under its
// class name ("ExcitationTest", "GroupTestDefinition", "LeakTest",
// "PressureProfile", "TemperatureProfile"), and the catalog's loader makes
// them by that name. A linked test loads against the group that names it.
#include <functional>
#include <memory>
#include <string>

#include "calvane/engine/CatalogHooks.h"
#include "calvane/engine/Engine.h"

namespace calvane {

using CatalogClassMaker = std::function<std::shared_ptr<LoadableTest>()>;

// The last registration of a name wins.
void RegisterCatalogClass(const std::string& className, CatalogClassMaker make);
// A fresh object of that class, or nullptr when this build has none.
std::shared_ptr<LoadableTest> NewCatalogObject(const std::string& className);

// A test a group names (leak test, pressure profile) loads against that group.
// Such a class also implements LoadableTest for the catalog's own Load members;
// a group finds it through the maker registered under "LeakTest" or
// "PressureProfile" unless a loader was set with SetLeakTestLoader or
// SetPressureProfileLoader.
class LinkedTest : public virtual automation::Object {
public:
    virtual bool LoadLinkedRecord(int32_t key, const std::shared_ptr<GroupTestDefinition>& group,
                                  const std::shared_ptr<RecordSource>& source,
                                  std::shared_ptr<data::Connection> connection) = 0;
};

// A registered linked test of that class loaded for the group, or nullptr.
std::shared_ptr<automation::Object> LoadCatalogLinkedTest(const std::string& className, int32_t key,
                                                          const std::shared_ptr<GroupTestDefinition>& group,
                                                          const std::shared_ptr<RecordSource>& source,
                                                          const std::shared_ptr<data::Connection>& connection);

// Registers a class at library load: a namespace-scope object of this type.
struct CatalogClassRegistrar {
    CatalogClassRegistrar(const char* className, CatalogClassMaker make) {
        RegisterCatalogClass(className, std::move(make));
    }
};

}  // namespace calvane
