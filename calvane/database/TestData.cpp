// TestData: the connection string of the client's results catalog.
#include "calvane/Calvane.h"
#include "calvane/database/DatabaseSettings.h"
#include "calvane/database/frmDatabaseLogin.h"
#include "platform/automation/registry.h"

namespace calvane {

namespace {

// Keeps two strings. connectionString_ is the property that the setup dialog, the event and the
// bag work on; remembered_ is what OpenDatabaseConnection opens, so edits made in its login dialog
// do not change the property.
class TestDataClass : public TestData {
public:
    TestDataClass() : connectionString_(DefaultString()) {}

    std::string ClassName() const override { return PROGID_TESTDATA; }

    std::string ConnectionString() const override { return connectionString_; }
    void SetConnectionString(const std::string& value) override {
        if (value == connectionString_) return;
        connectionString_ = value;
        PropertyChanged("ConnectionString");
    }

    void DatabaseSetupDialog() override {
        frmDatabaseLogin dlg;
        dlg.SetConnectionString(connectionString_);
        dlg.SetHideSkipDialog(true);
        dlg.Load();
        dlg.SetCaption("Test Data");
        dlg.ShowModal();
        // Goes through the setter, so OK with an unchanged string raises no PropertyChanged.
        if (!dlg.Cancel()) SetConnectionString(dlg.ConnectionString());
    }

    std::shared_ptr<data::Connection> OpenDatabaseConnection(bool* skipLoginDialog) override {
        return calvane::OpenDatabaseConnection(ClassName(), "Test Data", connectionString_, remembered_,
                                               skipLoginDialog);
    }

    // Assigned directly, as in ReadProperties, so initialising or loading the object raises no
    // PropertyChanged.
    void InitProperties() override { connectionString_ = DefaultString(); }
    void ReadProperties(const automation::PropertyBag& bag) override {
        automation::ResumeNext(
            [&] { connectionString_ = bag.ReadProperty("ConnectionString", DefaultString()).ToString(); });
    }
    void WriteProperties(automation::PropertyBag& bag) override {
        automation::ResumeNext([&] {
            // The default named here has to match the one in ReadProperties, or a value left out
            // as default would come back different.
            bag.WriteProperty("ConnectionString", StringToPersist(connectionString_), DefaultString());
        });
    }

private:
    static std::string DefaultString() { return DefaultConnectionString("Test Station"); }

    std::string connectionString_;
    std::string remembered_;  // what OpenDatabaseConnection opens; never persisted
};

}  // namespace

}  // namespace calvane

// Has to stand in this source file, because TestDataClass is in an unnamed namespace and cannot be
// named from another one.
AUTOMATION_REGISTER_CLASS(calvane::PROGID_TESTDATA, calvane::TestDataClass);
