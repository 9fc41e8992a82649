/*
 * Supplies the deployment settings, the default connection strings built from them and one routine
 * that opens a catalog connection. The settings are read from the environment on first use and
 * stay in one process-wide object, from which DefaultConnectionString chooses between the file and
 * the server form. A caller keeps its string, hands it to OpenDatabaseConnection together with a
 * second, remembered string, and passes it through StringToPersist before storing it.
 */
#include "calvane/database/DatabaseSettings.h"

#include <cstdlib>

#include "calvane/database/ConnectionStringBuilder.h"
#include "calvane/database/frmDatabaseLogin.h"
#include "instrumentation/ComErrors.h"
#include "platform/system/files.h"
#include "platform/system/host.h"

namespace calvane {

namespace {
// A variable set to empty text counts as unset, so the fallback applies to it too.
std::string Env(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}
}  // namespace

DatabaseSettings& Settings() {
    static DatabaseSettings s = [] {
        DatabaseSettings d;
        // The folder must be set first, since both GagePack paths below fall back to files inside
        // it.
        d.folder = Env("TRELWIN_CALVANE_DATABASE_FOLDER", sys::ProgramFolder());
        d.server = Env("TRELWIN_CALVANE_DATABASE_SERVER", "");
        d.user = Env("TRELWIN_CALVANE_DATABASE_USER", "CalvaneUser");
        d.password = Env("TRELWIN_CALVANE_DATABASE_PASSWORD", "");
        d.gagePackSource = Env("TRELWIN_CALVANE_GAGEPACK_SOURCE", sys::PathJoin(d.folder, "CurrentDatabase.gpg"));
        d.gagePackBackup = Env("TRELWIN_CALVANE_GAGEPACK_BACKUP", sys::PathJoin(d.folder, "Copy_of_GagePack_data.accdb"));
        return d;
    }();
    return s;
}

std::string DefaultConnectionString(const std::string& catalog) {
    const DatabaseSettings& s = Settings();
    ConnectionStringBuilder b;
    if (s.server.empty()) {
        b.Provider = "Microsoft.ACE.OLEDB.12.0";
        b.DataSource = sys::PathJoin(s.folder, catalog + ".db");
        return b.ConnectionString();
    }
    // the server form, items in the order the catalogs' strings have always had
    std::string out = "Provider=SQLNCLI.1;Persist Security Info=False;User ID=" + data::QuoteConnectionValue(s.user);
    if (!s.password.empty()) out += ";Password=" + data::QuoteConnectionValue(s.password);
    out += ";Initial Catalog=" + data::QuoteConnectionValue(catalog) + ";Data Source=" + data::QuoteConnectionValue(s.server);
    return out;
}

std::string StringToPersist(const std::string& connectionString) {
    ConnectionStringBuilder b;
    b.SetConnectionString(connectionString);
    // A string that needs no change goes back exactly as given; only one that loses its password
    // is rebuilt by the builder.
    if (b.Password.empty() || b.SavePassword || data::BackendOfProvider(b.Provider) == data::Backend::Sqlite)
        return connectionString;
    b.Password.clear();
    return b.ConnectionString();
}

std::shared_ptr<data::Connection> OpenDatabaseConnection(const std::string& className, const std::string& caption,
                                                         const std::string& ownerConnectionString,
                                                         std::string& remembered, bool* skipLoginDialog) {
    try {
        // The owner's string is taken only while remembered is empty, so later calls reopen what
        // was used before or what the dialog last returned.
        if (remembered.empty()) remembered = ownerConnectionString;
        // A null pointer means no dialog, which also keeps the write to *skipLoginDialog below
        // from running on null.
        const bool skip = skipLoginDialog ? *skipLoginDialog : true;
        if (!skip) {
            frmDatabaseLogin dlg;
            dlg.SetConnectionString(remembered);
            dlg.Load();
            dlg.SetCaption(caption);
            dlg.ShowModal();
            // Cancelling is not an error: the caller gets null, and the edits made in the dialog
            // are dropped.
            if (dlg.Cancel()) return nullptr;
            remembered = dlg.ConnectionString();
            *skipLoginDialog = dlg.SkipDialog();
        }
        auto cn = std::make_shared<data::Connection>();
        cn->Open(remembered, "", "");
        return cn;
    } catch (...) {
        instrumentation::ComErrors::RaiseError(className, "OpenDatabaseConnection");
    }
}

}  // namespace calvane
