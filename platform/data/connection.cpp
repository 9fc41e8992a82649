/*
 * Opens SQLite and PostgreSQL databases through Qt SQL for callers that use OLE DB style
 * connection strings and Access or SQL Server style SQL. Open splits the string, picks the backend
 * from the provider name and registers a Qt connection under the object's own name; the other
 * methods fetch their handle again by that name. Execute passes its SQL through TranslateSql, and
 * the identity it records after an INSERT replaces @@IDENTITY in later statements. Transaction
 * depth, prepared statements and key and type lookups are kept per connection and start afresh at
 * each successful Open. Work on an open connection must stay on the thread that opened it. Command
 * checks its parameter values, then runs through its connection or opens a Recordset.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <mutex>

#include <unistd.h>

#include "platform/data/convert.h"
#include "platform/data/data.h"
#include "platform/system/files.h"
#include "platform/runtime/strings.h"

namespace data {

namespace {

// Text made only of blanks returns early, so the second search is sure to find a character and the
// length cannot underflow.
std::string TrimBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Expects a key that is already upper-cased; a key passed as written would slip past the masking.
bool IsPasswordKey(const std::string& upperKey) { return upperKey == "PASSWORD" || upperKey == "PWD"; }

// Splits a connection string into its items (key, raw value text, quoted?).
struct Item {
    std::string key;   // as written, trimmed
    std::string value; // unquoted value
    // Stays false for a piece of text without '='; ParseConnectionString drops such an item,
    // MaskConnectionString repeats it.
    bool hasEquals = false;
};
// Walks the text once, with i at the start of the next item. For example, Server=db1;Pwd="a;b""c"
// gives Server with db1 and Pwd with a;b"c, because a quoted value may hold semicolons and doubled
// quotes. Order and duplicates are kept for the callers to deal with.
std::vector<Item> SplitItems(const std::string& text) {
    std::vector<Item> items;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        Item it;
        size_t eq = i;
        while (eq < n && text[eq] != '=' && text[eq] != ';') ++eq;
        // No '=' before the next semicolon or the end. Two semicolons in a row give an item with
        // an empty key here.
        if (eq >= n || text[eq] == ';') {
            it.key = TrimBlanks(text.substr(i, eq - i));
            items.push_back(it);
            i = eq + 1;
            continue;
        }
        it.hasEquals = true;
        it.key = TrimBlanks(text.substr(i, eq - i));
        // Blanks after '=' are passed over first, so a quote that follows them still opens a
        // quoted value.
        size_t v = eq + 1;
        while (v < n && (text[v] == ' ' || text[v] == '\t')) ++v;
        if (v < n && (text[v] == '"' || text[v] == '\'')) {
            const char q = text[v];
            std::string value;
            size_t k = v + 1;
            for (; k < n; ++k) {
                if (text[k] == q) {
                    // A doubled quote stands for one quote character and does not end the value;
                    // the extra step jumps over its second half.
                    if (k + 1 < n && text[k + 1] == q) {
                        value += q;
                        ++k;
                        continue;
                    }
                    break;
                }
                value += text[k];
            }
            // Whatever stands between the closing quote and the next semicolon is dropped. With no
            // closing quote k equals n, the search finds nothing and the item ends the text.
            size_t end = text.find(';', k < n ? k + 1 : n);
            it.value = value;
            items.push_back(it);
            i = end == std::string::npos ? n : end + 1;
        } else {
            // In an unquoted value a quote further in is an ordinary character, and the first
            // semicolon ends it.
            size_t end = text.find(';', v);
            if (end == std::string::npos) end = n;
            it.value = TrimBlanks(text.substr(v, end - v));
            items.push_back(it);
            i = end + 1;
        }
    }
    return items;
}

// Gives each Connection a Qt connection name of its own; atomic because connections can be
// constructed on several threads at once.
std::atomic<int> connectionCounter{0};

// The rules a client of the layer keeps, as its errors name them.
constexpr const char* kApplicationRule = "create a QCoreApplication in main() before the first connection";
constexpr const char* kThreadRule = "a connection is used only on the thread that opened it";

// The application object the layer made itself (null when the client made its own).
std::atomic<QCoreApplication*> madeHere{nullptr};

// Qt runs this whenever an application object is constructed, ours included.
// One constructed after ours takes its place, and when it goes the open
// connections go with it: the client hears of it now, not at a later use.
void NoticeLaterApplication() {
    // The pointer is only compared, not followed, so the check holds even when the object it names
    // has gone.
    const QCoreApplication* ours = madeHere.load();
    if (ours && QCoreApplication::instance() != ours)
        qWarning("Data: a QCoreApplication was created after the first database connection, which made one of "
                 "its own; the open connections close when it is destroyed: %s.",
                 kApplicationRule);
}

// Qt SQL keeps its connections and loads its drivers only inside a
// QCoreApplication (Qt 6.8 refuses outright without one, and says the drivers
// are not installed). A client of the libraries need not have one: the first
// connection of such a process creates it and keeps it for the process's life,
// under the client's own program name. Its constructor takes the locale from
// the environment; the client's locale is put back, as the client set it.
//
// Qt makes the thread that creates the application object its main thread for
// good, so the layer creates one only on the process's main thread (the one
// whose id is the process id: before any application object Qt's own idea of
// it is merely the first thread that touched Qt). On another thread it
// refuses, and touches nothing of Qt's, so the client's own application object
// still works from main(). Once the one it made has been replaced and is gone,
// it refuses too rather than make another behind the client's back.
void EnsureApplication(const char* who) {
    // Two threads opening their first connections together would otherwise both see no instance
    // and go on to create one.
    static std::mutex creating;
    std::lock_guard lock(creating);
    // Any live application object will do, the client's or the one made here.
    if (QCoreApplication::instance()) return;
    // No instance now, though one was made here earlier, means a later object took its place and
    // was destroyed.
    if (madeHere.load())
        automation::Raise(E_CANNOT_OPEN, "Data.Connection",
                          std::string(who) + ": the application object made for the first connection was replaced by "
                                             "one created later, which has gone: " + kApplicationRule + ".");
    // On Linux the thread id equals the process id only on the main thread.
    if (::gettid() != ::getpid())
        automation::Raise(E_CANNOT_OPEN, "Data.Connection",
                          std::string(who) + ": there is no application object and the data layer makes one only on "
                                             "the process's main thread: " + kApplicationRule + ".");
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char* argv[] = {program_invocation_name, nullptr};
    const char* current = std::setlocale(LC_ALL, nullptr);
    // Copied to a string because a later setlocale call, such as the one in the constructor below,
    // may overwrite the buffer behind the pointer.
    const std::string locale = current ? current : "C";
    madeHere = new QCoreApplication(argc, argv);  // QCoreApplication::instance() holds it from here on
    std::setlocale(LC_ALL, locale.c_str());
    // Registered after madeHere is set, since the routine measures the current instance against
    // it.
    qAddPreRoutine(NoticeLaterApplication);
}

}  // namespace

// ---- Connection strings

std::map<std::string, std::string> ParseConnectionString(const std::string& text) {
    // Keys are upper-cased, so lookups must use upper case. When a key is repeated the last one
    // wins: "Data Source=a;data source=b" leaves DATA SOURCE as b.
    std::map<std::string, std::string> out;
    for (const auto& it : SplitItems(text))
        if (it.hasEquals && !it.key.empty()) out[rt::AsciiUpper(it.key)] = it.value;
    return out;
}

// Rebuilds the string for error texts from its split items, with the value of PASSWORD and PWD
// replaced. Other values are quoted again where they need it, so a semicolon inside one does not
// look like the start of a new item.
std::string MaskConnectionString(const std::string& text) {
    std::string out;
    for (const auto& it : SplitItems(text)) {
        if (!out.empty()) out += ";";
        if (!it.hasEquals) {
            out += it.key;
            continue;
        }
        out += it.key + "=" + (IsPasswordKey(rt::AsciiUpper(it.key)) ? std::string("****") : QuoteConnectionValue(it.value));
    }
    return out;
}

// The reverse of the unquoting in SplitItems: a;b"c becomes "a;b""c". Outer blanks also call for
// quotes, because the splitter trims unquoted values; an empty value stays bare.
std::string QuoteConnectionValue(const std::string& value) {
    bool plain = value.find_first_of(";\"'") == std::string::npos && TrimBlanks(value) == value;
    if (plain) return value;
    std::string q = "\"";
    for (char c : value) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

// Chooses the engine that stands in for the named provider. The rfind(..., 0) == 0 tests are
// prefix matches, so Microsoft.ACE.OLEDB.12.0 gives SQLite whatever its version. None means
// unknown, which Open turns into an error.
Backend BackendOfProvider(const std::string& provider) {
    const std::string p = rt::AsciiUpper(TrimBlanks(provider));
    if (p.rfind("MICROSOFT.JET.OLEDB.", 0) == 0 || p.rfind("MICROSOFT.ACE.OLEDB.", 0) == 0) return Backend::Sqlite;
    // SQLOLEDB must stand alone or be followed by a dot, while the other two prefixes accept any
    // suffix, as in SQLNCLI11.
    if (p == "SQLOLEDB" || p.rfind("SQLOLEDB.", 0) == 0 || p.rfind("SQLNCLI", 0) == 0 ||
        p.rfind("MSOLEDBSQL", 0) == 0)
        return Backend::Postgres;
    return Backend::None;
}

// ---- SQL translation

namespace {

// '@' counts as a word character so that @@IDENTITY is read as one word. The cast matters because
// isalnum is undefined for negative char values.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@'; }

// Returns the backend's spelling of a type or truth word, or an empty string when the word is to
// be left alone. TranslateSql asks this for every unquoted word wherever it stands, so a column
// with such a name keeps it only when bracketed or quoted.
std::string TypeWord(const std::string& upperWord, Backend b) {
    if (b == Backend::Postgres) {
        // Goes together with TRUE and FALSE becoming 1 and 0 below: PostgreSQL does not accept an
        // integer for a BOOLEAN column without a cast.
        if (upperWord == "BIT" || upperWord == "YESNO") return "SMALLINT";
        if (upperWord == "COUNTER" || upperWord == "AUTOINCREMENT") return "SERIAL";
        if (upperWord == "DATETIME") return "TIMESTAMP";
        if (upperWord == "DOUBLE") return "DOUBLE PRECISION";
        if (upperWord == "CURRENCY" || upperWord == "MONEY") return "NUMERIC(19,4)";
        if (upperWord == "MEMO" || upperWord == "LONGTEXT" || upperWord == "NTEXT") return "TEXT";
        if (upperWord == "LONGBINARY" || upperWord == "IMAGE" || upperWord == "BLOB") return "BYTEA";
        if (upperWord == "NVARCHAR") return "VARCHAR";
        if (upperWord == "TRUE") return "1";
        if (upperWord == "FALSE") return "0";
    } else {
        if (upperWord == "BIT" || upperWord == "YESNO") return "BOOLEAN";
        // SQLite numbers rows by itself only in a key column declared exactly INTEGER PRIMARY KEY.
        if (upperWord == "COUNTER" || upperWord == "AUTOINCREMENT" || upperWord == "SERIAL") return "INTEGER";
        if (upperWord == "LONGBINARY" || upperWord == "IMAGE") return "BLOB";
        if (upperWord == "TRUE") return "1";
        if (upperWord == "FALSE") return "0";
    }
    return {};
}

// "#m/d/yyyy[ h:mm[:ss]]#" to its parts; false when it is not such a literal.
bool ParseHashDate(const std::string& body, automation::Date& d) {
    int mo = 0, dd = 0, yy = 0, hh = 0, mi = 0, ss = 0;
    char sep1 = 0, sep2 = 0;
    // The time parts stay 0 where the text stops early: "3/14/2024 9:30" fills seven fields and
    // leaves the seconds at 0. Five fields, the date with its two separators, are the least
    // accepted.
    int n = std::sscanf(body.c_str(), "%d%c%d%c%d %d:%d:%d", &mo, &sep1, &dd, &sep2, &yy, &hh, &mi, &ss);
    if (n < 5 || (sep1 != '/' && sep1 != '-') || sep1 != sep2) return false;
    // For 2024-03-14 the scan gives mo=2024, dd=3, yy=14. The first swap makes mo=14 and yy=2024,
    // the second dd=14 and mo=3.
    if (mo > 12 && yy <= 31) std::swap(mo, yy), std::swap(dd, mo);  // yyyy-mm-dd
    try {
        // Parts that FromParts refuses with an exception make the text no date at all, and the
        // caller then leaves it as written.
        d = automation::Date::FromParts(yy, mo, dd, hh, mi, ss);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

// Copies the statement in one pass from left to right, rewriting bracketed names, # dates, type
// words and @@IDENTITY. Each branch consumes its whole token and moves i past it, so quoted text
// is not searched for words. For PostgreSQL, SELECT [Label] FROM T becomes SELECT "label" FROM T.
// The identity argument is the value written in place of @@IDENTITY.
std::string TranslateSql(const std::string& sql, Backend backend, const Variant& identity) {
    std::string out;
    out.reserve(sql.size() + 16);
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            // a quoted literal or identifier goes through untouched
            size_t k = i + 1;
            while (k < n) {
                // A doubled quote belongs to the literal, so both characters are passed over and
                // the search goes on.
                if (sql[k] == c) {
                    if (k + 1 < n && sql[k + 1] == c) {
                        k += 2;
                        continue;
                    }
                    break;
                }
                ++k;
            }
            // The min covers a literal that is not closed: k is then n, and the copy stops at the
            // end of the text.
            out.append(sql, i, std::min(k + 1, n) - i);
            i = k + 1;
            continue;
        }
        if (c == '[') {
            size_t k = sql.find(']', i + 1);
            // Without a closing bracket the rest of the statement is taken as the name.
            if (k == std::string::npos) k = n;
            std::string name = sql.substr(i + 1, k - i - 1);
            // the server folds unquoted names to lower case; a bracketed name
            // is folded too, so [Label], Label and LABEL name one column
            if (backend == Backend::Postgres) name = rt::AsciiLower(name);
            out += '"';
            // A double quote inside the name is doubled, or it would end the quoted identifier
            // early.
            for (char ch : name) {
                out += ch;
                if (ch == '"') out += '"';
            }
            out += '"';
            i = k + 1;
            continue;
        }
        // When no second '#' follows or the text between is not a date, nothing is consumed here
        // and the '#' is copied below like any other character.
        if (c == '#') {
            size_t k = sql.find('#', i + 1);
            automation::Date d;
            if (k != std::string::npos && ParseHashDate(sql.substr(i + 1, k - i - 1), d)) {
                QString text = detail::SqliteDateText(d);
                out += backend == Backend::Postgres ? "TIMESTAMP '" : "'";
                out += detail::S(text) + "'";
                i = k + 1;
                continue;
            }
        }
        if (IsWordChar(c) && (i == 0 || !IsWordChar(sql[i - 1]))) {
            size_t k = i;
            while (k < n && IsWordChar(sql[k])) ++k;
            std::string word = sql.substr(i, k - i);
            std::string up = rt::AsciiUpper(word);
            if (up == "@@IDENTITY") {
                // Before any identity is recorded the answer is null. The cast gives PostgreSQL an
                // integer column rather than an untyped one.
                if (identity.IsNull() || identity.IsEmpty())
                    out += backend == Backend::Postgres ? "CAST(NULL AS INTEGER)" : "NULL";
                else
                    out += identity.ToString();
            } else if (std::string t = TypeWord(up, backend); !t.empty()) {
                out += t;
            } else {
                out += word;
            }
            i = k;
            continue;
        }
        out += c;
        ++i;
    }
    // a trailing ";" (and blanks) closes the one statement
    size_t e = out.find_last_not_of(" \t\r\n");
    // Cuts from the semicolon to the end, so "SELECT 1 ; " becomes "SELECT 1 ". Execute relies on
    // this when it appends a RETURNING clause.
    if (e != std::string::npos && out[e] == ';') out.erase(e);
    return out;
}

// ---- Connection

Connection::Connection() : qtName_("trelwin-data-" + std::to_string(++connectionCounter)) {}

// Goes to Release rather than Close, whose thread check would raise when the last owner lets go on
// another thread. An exception leaving a destructor would end the process, so it is swallowed.
Connection::~Connection() {
    try {
        Release();
    } catch (...) {
    }
}

// A connection that is not open answers Closed before opener_ or Qt is touched, so it can be asked
// on any thread and without an application object. Once opened, asking on another thread raises
// instead of answering.
ObjectState Connection::State() const {
    if (backend_ == Backend::None) return ObjectState::Closed;
    RequireUsable("State");
    if (!QSqlDatabase::contains(detail::Q(qtName_))) return ObjectState::Closed;
    // The false argument stops Qt from reopening a closed connection merely because its handle was
    // fetched.
    return QSqlDatabase::database(detail::Q(qtName_), false).isOpen() ? ObjectState::Open : ObjectState::Closed;
}

// Qt SQL hands a connection only to the thread that opened it (elsewhere it
// reads as closed), and an application object the layer made, once replaced
// and gone, has taken the connections with it: either is said as what it is.
void Connection::RequireUsable(const char* who) const {
    // The thread is checked first, so on a foreign thread the error names that cause and the
    // application object is not looked at.
    RequireOpener(who);
    if (madeHere.load() && !QCoreApplication::instance())
        automation::Raise(E_OBJECT_CLOSED, "Data.Connection",
                          std::string(who) + ": the connection closed with the QCoreApplication created after the "
                                             "first connection: " + kApplicationRule + ".");
}

void Connection::RequireOpener(const char* who) const {
    // opener_ has a meaning only after a successful Open, so callers test backend_ before they
    // come here.
    if (QThread::currentThread() != opener_)
        automation::Raise(E_WRONG_THREAD, "Data.Connection",
                          std::string(who) + ": the connection was opened on another thread: " + kThreadRule + ".");
}

void Connection::RequireOpen(const char* who) const {
    // Checked here before State does the same, so that the error carries the caller's name and not
    // "State".
    if (backend_ != Backend::None) RequireUsable(who);
    if (State() != ObjectState::Open)
        automation::Raise(E_OBJECT_CLOSED, "Data.Connection",
                          std::string(who) + ": operation is not allowed when the connection is closed.");
}

void Connection::RaiseBackendError(const std::string& what, const std::string& driverText) const {
    std::string text = what;
    if (!driverText.empty()) text += ": " + driverText;
    automation::Raise(0x80004005u, "Data.Connection", text);
}

// The provider is checked before an application object is made or Qt is touched. The userId and
// password arguments win over the string's own entries when they are not empty; createFile matters
// only for SQLite. The members are set at the end, so an Open that raises leaves the connection
// closed.
void Connection::Open(const std::string& connectionString, const std::string& userId, const std::string& password,
                      bool createFile) {
    if (State() == ObjectState::Open)
        automation::Raise(E_OBJECT_OPEN, "Data.Connection", "Operation is not allowed when the connection is open.");
    auto items = ParseConnectionString(connectionString);
    const std::string provider = items.count("PROVIDER") ? items["PROVIDER"] : std::string();
    const Backend b = BackendOfProvider(provider);
    if (b == Backend::None)
        automation::Raise(E_UNKNOWN_PROVIDER, "Data.Connection",
                          "Provider cannot be found. It may not be properly installed. (" +
                              (provider.empty() ? std::string("no provider given") : "\"" + provider + "\"") + ")");
    // Returns the value of the first key that is present, even if that value is empty; later
    // synonyms are then not consulted.
    auto get = [&](std::initializer_list<const char*> keys) {
        for (auto k : keys)
            if (auto it = items.find(k); it != items.end()) return it->second;
        return std::string();
    };
    std::string source = get({"DATA SOURCE", "SERVER", "ADDRESS", "ADDR"});
    std::string user = userId.empty() ? get({"USER ID", "UID"}) : userId;
    std::string pass = password.empty() ? get({"PASSWORD", "PWD"}) : password;
    const std::string integrated = rt::AsciiUpper(get({"INTEGRATED SECURITY", "TRUSTED_CONNECTION"}));

    EnsureApplication("Open");
    Release();  // what a connection that closed by itself left behind
    const QString name = detail::Q(qtName_);
    {
        QSqlDatabase db;
        if (b == Backend::Sqlite) {
            if (source.empty())
                automation::Raise(E_CANNOT_OPEN, "Data.Connection", "No database file given (Data Source is empty).");
            std::string path = sys::NormalizePath(source);  // "\\" and a drive prefix as the system writes them
            // A file whose name differs only in case is opened under its real spelling. If none is
            // found and createFile is set, the path stays as given and SQLite creates the file on
            // opening.
            auto found = sys::FindCaseInsensitive(path);
            if (found) {
                path = *found;
            } else if (!createFile) {
                automation::Raise(E_CANNOT_OPEN, "Data.Connection", "Could not find file '" + source + "'.");
            }
            if (!QSqlDatabase::isDriverAvailable("QSQLITE"))
                automation::Raise(E_UNKNOWN_PROVIDER, "Data.Connection", "The SQLite driver is not installed.");
            db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(detail::Q(path));
            // Makes SQLite wait up to five seconds for a lock held by another connection before it
            // reports the database busy.
            db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
        } else {
            if (!QSqlDatabase::isDriverAvailable("QPSQL"))
                automation::Raise(E_UNKNOWN_PROVIDER, "Data.Connection", "The PostgreSQL driver is not installed.");
            db = QSqlDatabase::addDatabase("QPSQL", name);
            std::string host = source;
            int port = 5432;
            // SQL Server style "host,port". For db1\INST,5433 the port becomes 5433 and the host
            // db1\INST, which the next step cuts to db1.
            if (auto comma = host.find(','); comma != std::string::npos) {
                std::string p = TrimBlanks(host.substr(comma + 1));
                host = TrimBlanks(host.substr(0, comma));
                char* end = nullptr;
                long v = std::strtol(p.c_str(), &end, 10);
                // *end is non-zero when text follows the digits, so 5433x is refused along with 0,
                // negative numbers and anything above 65535.
                if (p.empty() || *end || v <= 0 || v > 65535)
                    automation::Raise(E_CANNOT_OPEN, "Data.Connection", "Invalid port in Data Source '" + source + "'.");
                port = static_cast<int>(v);
            }
            if (auto slash = host.find('\\'); slash != std::string::npos) host.erase(slash);  // instance name
            if (host.empty() || host == "." || rt::AsciiUpper(host) == "(LOCAL)") host = "localhost";
            db.setHostName(detail::Q(host));
            db.setPort(port);
            db.setDatabaseName(detail::Q(get({"INITIAL CATALOG", "DATABASE"})));
            // With integrated security no password is handed over, and a user name only if one was
            // given.
            const bool useIntegrated = integrated == "SSPI" || integrated == "TRUE" || integrated == "YES";
            if (!useIntegrated || !user.empty()) db.setUserName(detail::Q(user));
            if (!useIntegrated) db.setPassword(detail::Q(pass));
            db.setConnectOptions("connect_timeout=10");
        }
        if (!db.open()) {
            std::string err = detail::S(db.lastError().text());
            if (!pass.empty())  // a driver never should, but a password must not reach an error text
                for (size_t p; (p = err.find(pass)) != std::string::npos;) err.replace(p, pass.size(), "****");
            // The handle must be let go before removeDatabase, since Qt counts a connection with
            // live handles as still in use.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            automation::Raise(E_CANNOT_OPEN, "Data.Connection",
                              "Cannot open the database (" + MaskConnectionString(connectionString) + "): " + err);
        }
        if (b == Backend::Sqlite) {
            // SQLite by default does not enforce foreign keys, and the setting belongs to the
            // connection, so it is made at each Open.
            QSqlQuery q(db);
            q.exec("PRAGMA foreign_keys = ON");
        } else {
            QSqlQuery q(db);
            // Keeps notices below warning level from being sent to the client.
            q.exec("SET client_min_messages = warning");
        }
    }
    // Reached only after the database has opened; from here on State asks Qt, and Release has
    // something to clean up.
    backend_ = b;
    opener_ = QThread::currentThread();
    connectionString_ = connectionString;
    transactionLevel_ = 0;
    lastIdentity_ = Variant::Null();
    // These caches are keyed by table name or SQL text alone, so entries from a previously opened
    // database would be taken for this one's.
    keys_.clear();
    declared_.clear();
    statements_.clear();
}

// Hands out one prepared query per exact SQL text. The text goes to the driver without
// TranslateSql, so it must already be in the backend's dialect. The reference lasts only until
// statements_ is cleared: by Release, by Open, or by a later call that finds the cache full.
QSqlQuery& Connection::Prepared(const std::string& sql) {
    RequireOpen("Prepared");
    if (auto it = statements_.find(sql); it != statements_.end()) return *it->second;
    // The whole cache is dropped at 64 entries, which also ends the references handed out earlier.
    if (statements_.size() >= 64) statements_.clear();
    auto q = std::make_shared<QSqlQuery>(QSqlDatabase::database(detail::Q(qtName_), false));
    // Set before prepare, so the driver can skip buffering the rows; the result can then only be
    // read forwards.
    q->setForwardOnly(true);
    // Raises before the query is stored, so a failed statement is prepared anew next time.
    if (!q->prepare(detail::Q(sql))) RaiseBackendError("Cannot prepare the statement", detail::S(q->lastError().text()));
    statements_[sql] = q;
    return *q;
}

void Connection::Close() {
    // A connection that is already closed passes from any thread, and closing it again does
    // nothing.
    if (backend_ != Backend::None) RequireOpener("Close");
    Release();
}

// A connection released on another thread (its last owner let go there) is
// closed as its Qt connection is destroyed, which rolls an open transaction
// back; Qt hands that thread no handle to close it by.
void Connection::Release() {
    if (backend_ == Backend::None) return;  // nothing of Qt's was kept
    // The cached queries hold on to the Qt connection, so they go before removeDatabase below.
    statements_.clear();
    const QString name = detail::Q(qtName_);
    if (QSqlDatabase::contains(name)) {
        if (QThread::currentThread() == opener_) {
            // Declared in this inner block so that the handle is gone by the time removeDatabase
            // runs.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isOpen()) {
                // One rollback ends the whole transaction, nested savepoints included, whatever
                // the depth.
                if (transactionLevel_ > 0) db.rollback();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
    backend_ = Backend::None;
    transactionLevel_ = 0;
}

// Returns the number of rows affected, or -1 for a statement that yields rows and is not an
// INSERT. For an INSERT it finds the target table and its key first, because PostgreSQL reports
// the new key only if the statement itself asks for it.
int64_t Connection::Execute(const std::string& sql, const std::vector<Variant>& parameters) {
    RequireOpen("Execute");
    QSqlDatabase db = QSqlDatabase::database(detail::Q(qtName_), false);
    std::string text = TranslateSql(sql, backend_, lastIdentity_);
    // An INSERT records the identity of its row, as a recordset's AddNew does.
    std::string head = text.substr(0, text.find_first_of(" \t\r\n"));
    const bool isInsert = rt::AsciiUpper(head) == "INSERT";
    // The identity is the value of the table's one integer key column.
    std::string table;
    bool keyed = false;
    if (isInsert) {
        // The offset found in the upper-cased copy is used in the original text, which relies on
        // both having the same length.
        size_t into = rt::AsciiUpper(text).find("INTO");
        if (into != std::string::npos) {
            size_t s = text.find_first_not_of(" \t\r\n", into + 4);
            size_t e = s;
            // Bracketed names have become quoted ones in the translation, so for SQLite [Order
            // Items] arrives here as "Order Items" and gives the table name with its blank.
            if (s != std::string::npos && text[s] == '"') {
                e = text.find('"', s + 1);
                if (e != std::string::npos) table = text.substr(s + 1, e - s - 1);
            } else if (s != std::string::npos) {
                while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
                table = text.substr(s, e - s);
            }
        }
        auto key = table.empty() ? std::vector<std::string>{} : PrimaryKey(table);
        // With no key, or one of several columns, there is no single value to record, and
        // lastIdentity_ keeps what it had.
        if (key.size() == 1) {
            if (backend_ == Backend::Postgres) {
                // INSERT INTO t (a) VALUES (1) gains RETURNING "id" when id is the key. A
                // statement with its own RETURNING is left alone, and its row does not change
                // lastIdentity_.
                if (text.find("RETURNING") == std::string::npos) {
                    text += " RETURNING \"" + key[0] + "\"";
                    keyed = true;
                }
            } else {
                // SQLite's last insert id is the row id, which says nothing about a key of another
                // type, hence the test for INT. Both DeclaredTypes calls return the same cached
                // map, so the iterator may be compared with end().
                auto d = DeclaredTypes(table).find(rt::AsciiLower(key[0]));
                keyed = d != DeclaredTypes(table).end() && d->second.find("INT") != std::string::npos;
            }
        }
    }
    QSqlQuery q(db);
    std::vector<QVariant> values;
    for (const auto& v : parameters) values.push_back(detail::ToQt(v, backend_));
    detail::Run(*this, q, text, values);
    // PostgreSQL reports an INSERT with RETURNING as a select, so isInsert keeps it from being
    // answered with -1.
    int64_t affected = q.isSelect() && !isInsert ? -1 : q.numRowsAffected();
    if (isInsert && keyed) {
        if (backend_ == Backend::Postgres && q.isSelect()) {
            // Only the first returned row is read, so an INSERT of several rows records the key of
            // the first one returned. A key that does not convert to a whole number leaves the old
            // identity in place.
            if (q.next()) {
                bool whole = false;
                q.value(0).toLongLong(&whole);
                if (whole) lastIdentity_ = detail::FromQt(q.value(0), DataType::Integer);
            }
            // Falls back to 1 when the driver gives no positive count for a statement that returns
            // rows.
            affected = q.numRowsAffected() > 0 ? q.numRowsAffected() : 1;
        } else if (backend_ == Backend::Sqlite) {
            QVariant id = q.lastInsertId();
            if (id.isValid()) lastIdentity_ = detail::FromQt(id, DataType::Integer);
        }
    }
    return affected;
}

std::shared_ptr<Recordset> Connection::Query(const std::string& sql, const std::vector<Variant>& parameters) {
    RequireOpen("Query");
    // The recordset is given shared ownership of the connection, which exists only if the object
    // was made as a shared_ptr; on a plain stack object lock() yields null.
    auto self = std::static_pointer_cast<Connection>(weak_from_this().lock());
    if (!self)
        automation::Raise(E_ARGUMENT, "Data.Connection", "Query: the connection must be a shared object (make_shared).");
    auto rs = std::make_shared<Recordset>();
    rs->Open(sql, self, CursorType::ForwardOnly,
             LockType::ReadOnly, CommandType::Text, parameters);
    return rs;
}

// Returns the new depth. The first call starts a real transaction, deeper ones set savepoints
// named after the depth before the call: the second call sets trelwin_1 and returns 2.
int32_t Connection::BeginTrans() {
    RequireOpen("BeginTrans");
    QSqlDatabase db = QSqlDatabase::database(detail::Q(qtName_), false);
    if (transactionLevel_ == 0) {
        if (!db.transaction()) RaiseBackendError("Cannot start a transaction", detail::S(db.lastError().text()));
    } else {
        QSqlQuery q(db);
        detail::Run(*this, q, "SAVEPOINT trelwin_" + std::to_string(transactionLevel_), {});
    }
    // Counted only after the database has agreed, so a failure leaves the depth as it was.
    return ++transactionLevel_;
}

void Connection::CommitTrans() {
    RequireOpen("CommitTrans");
    if (transactionLevel_ == 0)
        automation::Raise(E_NOT_SUPPORTED, "Data.Connection", "No transaction is active.");
    QSqlDatabase db = QSqlDatabase::database(detail::Q(qtName_), false);
    // Only the outermost commit makes the work permanent. At depth 2 this releases trelwin_1, the
    // savepoint set on the way from 1 to 2, and an outer rollback still undoes that work.
    if (transactionLevel_ == 1) {
        if (!db.commit()) RaiseBackendError("Cannot commit the transaction", detail::S(db.lastError().text()));
    } else {
        QSqlQuery q(db);
        detail::Run(*this, q, "RELEASE SAVEPOINT trelwin_" + std::to_string(transactionLevel_ - 1), {});
    }
    --transactionLevel_;
}

void Connection::RollbackTrans() {
    RequireOpen("RollbackTrans");
    if (transactionLevel_ == 0)
        automation::Raise(E_NOT_SUPPORTED, "Data.Connection", "No transaction is active.");
    QSqlDatabase db = QSqlDatabase::database(detail::Q(qtName_), false);
    if (transactionLevel_ == 1) {
        if (!db.rollback()) RaiseBackendError("Cannot roll the transaction back", detail::S(db.lastError().text()));
    } else {
        QSqlQuery q(db);
        // Undoes the work since the savepoint but leaves the savepoint itself in place. A
        // BeginTrans at the same depth sets the same name again, and the newer one then takes
        // precedence.
        detail::Run(*this, q, "ROLLBACK TO SAVEPOINT trelwin_" + std::to_string(transactionLevel_ - 1), {});
    }
    --transactionLevel_;
}

// Returns the key columns in key order. The list is empty for a table without a key, an unknown
// table or a failed lookup, and each answer, an empty one too, is cached until Open clears it.
std::vector<std::string> Connection::PrimaryKey(const std::string& table) {
    RequireOpen("PrimaryKey");
    const std::string k = rt::AsciiLower(table);
    if (auto it = keys_.find(k); it != keys_.end()) return it->second;
    std::vector<std::string> names;
    // PostgreSQL compares quoted names exactly, so the lookup uses the lower-case form that
    // TranslateSql gives to names.
    const std::string name = backend_ == Backend::Postgres ? k : table;
    QSqlDatabase db = QSqlDatabase::database(detail::Q(qtName_), false);
    QSqlQuery q(db);
    if (backend_ == Backend::Sqlite) {
        // pk is 0 for columns outside the key and otherwise the column's position within it,
        // counted from 1.
        q.prepare("SELECT name, pk FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk");
        q.addBindValue(detail::Q(table));
        if (q.exec())
            while (q.next()) names.push_back(detail::S(q.value(0).toString()));
    } else {
        // to_regclass gives NULL for an unknown table instead of an error, which would abort an
        // open transaction. quote_ident lets names with blanks through, and array_position sorts
        // by place in the key, not in the table.
        q.prepare(
            "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
            "WHERE i.indrelid = to_regclass(quote_ident(?)) AND i.indisprimary ORDER BY array_position(i.indkey, a.attnum)");
        q.addBindValue(detail::Q(name));
        if (q.exec())
            while (q.next()) names.push_back(detail::S(q.value(0).toString()));
    }
    keys_[k] = names;
    return names;
}

std::vector<std::string> Connection::Tables() {
    RequireOpen("Tables");
    std::vector<std::string> out;
    for (const auto& t : QSqlDatabase::database(detail::Q(qtName_), false).tables()) out.push_back(detail::S(t));
    return out;
}

// Maps lower-case column names to upper-case declared types, so lookups must use lower case. It is
// filled for SQLite only; PostgreSQL gets an empty map. The reference points into declared_ and is
// valid until Open clears it.
const std::map<std::string, std::string>& Connection::DeclaredTypes(const std::string& table) {
    const std::string k = rt::AsciiLower(table);
    if (auto it = declared_.find(k); it != declared_.end()) return it->second;
    std::map<std::string, std::string> types;
    if (backend_ == Backend::Sqlite && !table.empty()) {
        QSqlQuery q(QSqlDatabase::database(detail::Q(qtName_), false));
        q.prepare("SELECT name, type FROM pragma_table_info(?)");
        q.addBindValue(detail::Q(table));
        if (q.exec())
            while (q.next()) types[rt::AsciiLower(detail::S(q.value(0).toString()))] = rt::AsciiUpper(detail::S(q.value(1).toString()));
    }
    return declared_[k] = std::move(types);
}

// ---- Command

Parameter Command::CreateParameter(const std::string& name, DataType type, ParameterDirection direction, int32_t size,
                                   const Variant& value) {
    // Zero is allowed and means no limit when CheckedValues compares lengths. The parameter is
    // only returned, so the caller has to add it to Parameters.
    if (size < 0) automation::Raise(E_ARGUMENT, "Data.Command", "A parameter's size cannot be negative.");
    return Parameter{name, type, direction, size, value};
}

// Positions count from 0 here, while the labels in the errors of CheckedValues count from 1.
Parameter& Command::Param(size_t index) {
    if (index >= Parameters.size())
        automation::Raise(E_ITEM_NOT_FOUND, "Data.Command", "No parameter at position " + std::to_string(index) + ".");
    return Parameters[index];
}

Parameter& Command::Param(const std::string& name) {
    // Names are compared without regard to ASCII case, and the first match wins when two
    // parameters share a name.
    for (auto& p : Parameters)
        if (rt::AsciiLower(p.Name) == rt::AsciiLower(name)) return p;
    automation::Raise(E_ITEM_NOT_FOUND, "Data.Command", "No parameter named '" + name + "'.");
}

// Converts each value to its parameter's declared type, in the order of Parameters, so that a
// misfit is reported by name before the statement runs.
std::vector<Variant> Command::CheckedValues() const {
    std::vector<Variant> out;
    for (size_t i = 0; i < Parameters.size(); ++i) {
        const auto& p = Parameters[i];
        const std::string label = p.Name.empty() ? "parameter " + std::to_string(i + 1) : "parameter '" + p.Name + "'";
        const Variant& v = p.Value;
        // Empty and null both become null and skip the type and size checks.
        if (v.IsEmpty() || v.IsNull()) {
            out.push_back(Variant::Null());
            continue;
        }
        try {
            switch (p.Type) {
                case DataType::SmallInt: out.emplace_back(v.ToInteger()); break;
                case DataType::Integer: out.emplace_back(v.ToLong()); break;
                case DataType::BigInt:
                case DataType::Double:
                case DataType::Numeric: out.emplace_back(v.ToDouble()); break;
                case DataType::Single: out.emplace_back(v.ToSingle()); break;
                case DataType::Currency: out.emplace_back(v.ToCurrency()); break;
                case DataType::Boolean: out.emplace_back(v.ToBoolean()); break;
                case DataType::Date: out.emplace_back(v.ToDate()); break;
                default:
                    if (IsTextType(p.Type) || IsBinaryType(p.Type)) {
                        std::string s = v.ToString();
                        // The length is counted in bytes, for text and binary values alike; a size
                        // of 0 sets no limit.
                        if (p.Size > 0 && s.size() > static_cast<size_t>(p.Size))
                            automation::Raise(E_ARGUMENT, "Data.Command",
                                              "The value of " + label + " is longer than its size (" +
                                                  std::to_string(s.size()) + " > " + std::to_string(p.Size) + ").");
                        out.emplace_back(std::move(s));
                    } else {
                        // A type not listed here passes its value on unconverted.
                        out.push_back(v);
                    }
            }
        } catch (const automation::AutomationError&) {
            // An AutomationError passes unchanged with its own text; other exceptions are reworded
            // below to name the parameter.
            throw;
        } catch (...) {
            automation::Raise(E_ARGUMENT, "Data.Command",
                              "The value of " + label + " does not fit its type (" +
                                  automation::CurrentError().description + ").");
        }
    }
    return out;
}

// Text that does not begin with SELECT runs at once and returns null, so callers must be ready for
// no recordset. A SELECT, or a command type other than Text, opens a forward-only, read-only
// recordset instead.
std::shared_ptr<Recordset> Command::Execute(int64_t* recordsAffected) {
    if (!ActiveConnection || !ActiveConnection->IsOpen())
        automation::Raise(E_NO_CONNECTION, "Data.Command", "The command has no open connection.");
    // For blank or empty text the search gives npos, and substr would throw on that, so 0 is used.
    std::string head = CommandText.substr(CommandText.find_first_not_of(" \t\r\n") == std::string::npos
                                              ? 0
                                              : CommandText.find_first_not_of(" \t\r\n"));
    head = rt::AsciiUpper(head.substr(0, 6));
    if (Type == CommandType::Text && head != "SELECT") {
        int64_t n = ActiveConnection->Execute(CommandText, CheckedValues());
        if (recordsAffected) *recordsAffected = n;
        return nullptr;
    }
    auto rs = std::make_shared<Recordset>();
    rs->Open(*this, CursorType::ForwardOnly, LockType::ReadOnly);
    // The number of rows is not known while a forward-only result is still unread, so -1 is
    // reported.
    if (recordsAffected) *recordsAffected = -1;
    return rs;
}

// CheckedValues uses this to decide which values get the length check; a text type left out here
// would pass through it unchecked.
bool IsTextType(DataType t) {
    switch (t) {
        case DataType::Char:
        case DataType::WChar:
        case DataType::VarChar:
        case DataType::LongVarChar:
        case DataType::VarWChar:
        case DataType::LongVarWChar: return true;
        default: return false;
    }
}

bool IsBinaryType(DataType t) { return t == DataType::VarBinary || t == DataType::LongVarBinary; }

}  // namespace data
