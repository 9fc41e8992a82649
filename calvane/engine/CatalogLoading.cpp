/*
 * Keeps one process-wide map from class name to maker and builds catalog objects from it.
 * RegisterCatalogClass fills the map, NewCatalogObject runs the maker found under a name, and
 * LoadCatalogLinkedTest then loads the new object for a group. An unknown name, an object that is
 * no LinkedTest and a failed load all give nullptr.
 */
#include "calvane/engine/CatalogLoading.h"

#include <map>
#include <mutex>

namespace calvane {

namespace {

struct Makers {
    std::mutex lock;
    std::map<std::string, CatalogClassMaker> byName;
};
// Built on the first call, so registrars in other source files can run during static
// initialization in whatever order.
Makers& TheMakers() {
    static Makers makers;
    return makers;
}

}  // namespace

void RegisterCatalogClass(const std::string& className, CatalogClassMaker make) {
    auto& makers = TheMakers();
    std::lock_guard<std::mutex> guard(makers.lock);
    makers.byName[className] = std::move(make);
}

std::shared_ptr<LoadableTest> NewCatalogObject(const std::string& className) {
    CatalogClassMaker make;
    {
        auto& makers = TheMakers();
        std::lock_guard<std::mutex> guard(makers.lock);
        auto it = makers.byName.find(className);
        if (it == makers.byName.end()) return nullptr;
        make = it->second;
    }
    // Runs after the lock is released: a maker that itself registers or makes a class would
    // otherwise deadlock on the non-recursive mutex.
    return make ? make() : nullptr;
}

std::shared_ptr<automation::Object> LoadCatalogLinkedTest(const std::string& className, int32_t key,
                                                          const std::shared_ptr<GroupTestDefinition>& group,
                                                          const std::shared_ptr<RecordSource>& source,
                                                          const std::shared_ptr<data::Connection>& connection) {
    auto object = NewCatalogObject(className);
    auto linked = std::dynamic_pointer_cast<LinkedTest>(object);
    if (!linked || !linked->LoadLinkedRecord(key, group, source, connection)) return nullptr;
    return object;
}

}  // namespace calvane
