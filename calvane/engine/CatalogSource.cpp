/*
 * Adapts the catalog object to the RecordSource interface. CatalogRecordSource wraps a
 * Specifications in the adapter, and each member passes its call on and returns the catalog's
 * result unchanged. The adapter's one piece of state is its shared pointer to the catalog.
 */
#include "calvane/engine/CatalogSource.h"

namespace calvane {

namespace {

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
        // The models use int32_t keys while the catalog's members take a Variant, so the key is
        // wrapped on the way through.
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
    // Shared ownership keeps the catalog alive for as long as a model holds the adapter.
    std::shared_ptr<Specifications> specs_;
};

}  // namespace

std::shared_ptr<RecordSource> CatalogRecordSource(std::shared_ptr<Specifications> specifications) {
    // The members dereference specs_ without a test, so a null catalog has to be turned away here.
    if (!specifications) return nullptr;
    return std::make_shared<CatalogSource>(std::move(specifications));
}

}  // namespace calvane
