#include "calvane/engine/CatalogLoading.h"

#include <map>
#include <mutex>

namespace calvane {

namespace {

struct Makers {
    std::mutex lock;
    std::map<std::string, CatalogClassMaker> byName;
};
Makers& TheMakers() {
    static Makers makers;
    return makers;
}

// The catalog's record members under the names the models call.
class CatalogSource : public RecordSource {
public:
    explicit CatalogSource(std::shared_ptr<Specifications> specifications) : specs_(std::move(specifications)) {}
    std::string ClassName() const override { return specs_->ClassName(); }

    std::shared_ptr<data::Connection> OpenDatabaseConnection(bool* skipLoginDialog) override {
        return specs_->OpenDatabaseConnection(skipLoginDialog);
    }
    std::shared_ptr<data::Recordset> OpenTestRecord(const std::shared_ptr<data::Connection>& connection,
                                                    const std::string& table, const std::string& keyField,
                                                    int32_t key, bool readOnly) override {
        return specs_->OpenTestRecord(connection, table, keyField, automation::Variant(key), readOnly);
    }
    std::shared_ptr<data::Recordset> OpenExcitationTestRecord(const std::shared_ptr<data::Connection>& connection,
                                                              int32_t key, bool readOnly) override {
        return specs_->OpenExcitationTestRecord(connection, automation::Variant(key), readOnly);
    }
    std::shared_ptr<data::Recordset> OpenGroupTestDefinitionRecord(
        const std::shared_ptr<data::Connection>& connection, int32_t key, bool readOnly) override {
        return specs_->OpenGroupTestDefinitionRecord(connection, automation::Variant(key), readOnly);
    }

private:
    std::shared_ptr<Specifications> specs_;
};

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

std::shared_ptr<RecordSource> CatalogRecordSource(std::shared_ptr<Specifications> specifications) {
    if (!specifications) return nullptr;
    return std::make_shared<CatalogSource>(std::move(specifications));
}

}  // namespace calvane
