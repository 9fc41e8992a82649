#pragma once
// Where Calvane's catalogs are by default, and the connection-opening routine
// that TestData, Specifications and Calibrations share.
#include <memory>
#include <string>

#include "platform/data/data.h"

namespace calvane {

// Process-wide deployment settings, read once from the environment:
//   TRELWIN_CALVANE_DATABASE_FOLDER    folder of the default catalog files (the program folder)
//   TRELWIN_CALVANE_DATABASE_SERVER    host[,port] of a catalog server; when set, the default
//                                      strings name that server instead of the files
//   TRELWIN_CALVANE_DATABASE_USER      login of the server strings ("CalvaneUser")
//   TRELWIN_CALVANE_DATABASE_PASSWORD  its password (none); never logged or shown
//   TRELWIN_CALVANE_GAGEPACK_SOURCE, TRELWIN_CALVANE_GAGEPACK_BACKUP  GagePack file paths
struct DatabaseSettings {
    std::string folder;
    std::string server;
    std::string user = "CalvaneUser";
    std::string password;
    std::string gagePackSource;
    std::string gagePackBackup;
};
DatabaseSettings& Settings();

// The default connection string of a catalog ("Test Station", "Test
// Specifications", "Equipment Calibrations"): a SQLite file "<catalog>.db" in
// the settings' folder, or the settings' server when one is set.
std::string DefaultConnectionString(const std::string& catalog);

// The string as a property bag may keep it: without its password unless the
// string asks for it to be kept (Persist Security Info=True, or a file database).
std::string StringToPersist(const std::string& connectionString);

// The shared connection opening (remembered string, login dialog, errors
// re-raised with className as source and "OpenDatabaseConnection" as member).
std::shared_ptr<data::Connection> OpenDatabaseConnection(const std::string& className, const std::string& caption,
                                                         const std::string& ownerConnectionString,
                                                         std::string& remembered, bool* skipLoginDialog);

}  // namespace calvane
