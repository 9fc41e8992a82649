#pragma once
// The Calvane library (libcalvane.so): the test-station databases and, in
// later builds, the test execution engine and the record editors. A client
// creates its classes by ProgID:
//
//   auto td = automation::CreateObjectAs<calvane::TestData>(calvane::PROGID_TESTDATA);
//   bool skip = false;                       // ask once, then as the user chose
//   if (auto cn = td->OpenDatabaseConnection(&skip)) { ... cn->Close(); }
//
// Errors are automation::AutomationError with "Calvane.<Class>" as source.
#include <memory>
#include <string>

#include "platform/automation/propertybag.h"
#include "platform/data/data.h"

namespace calvane {

inline constexpr const char* PROGID_TESTDATA = "Calvane.TestData";
inline constexpr const char* PROGID_TESTSTAND = "Calvane.TestStand";  // calvane/engine/Engine.h
// The library's registry and test catalog classes, by the names a saved bag
// holds.
inline constexpr const char* PROGID_SPECIFICATIONS = "Calvane.Specifications";
inline constexpr const char* PROGID_CALIBRATIONS = "Calvane.Calibrations";

// The connection string of the client's results catalog ("Test Station"),
// edited in the login dialog and kept in the client's property bag.
class TestData : public automation::Persistable {
public:
    virtual std::string ConnectionString() const = 0;
    // Stores the string; marks "ConnectionString" changed only when it differs.
    virtual void SetConnectionString(const std::string& value) = 0;
    // Edits the stored string in the login dialog.
    virtual void DatabaseSetupDialog() = 0;
    // Opens a connection on the string remembered at the first call. With
    // skipLoginDialog null or pointing at true the dialog is not shown; at
    // false it is shown, and after OK receives the dialog's "do not show
    // again" box. nullptr when the user cancels.
    virtual std::shared_ptr<data::Connection> OpenDatabaseConnection(bool* skipLoginDialog = nullptr) = 0;
};

}  // namespace calvane
