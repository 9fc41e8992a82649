#pragma once
// The database layer: connections opened from connection strings, commands
// with typed "?" parameters, and recordsets that read rows into memory, are
// moved through, searched and edited there, and write their changes back with
// bound values. Two back-ends stand behind one interface:
//
//   - a file database (providers "Microsoft.Jet.OLEDB.*", "Microsoft.ACE.OLEDB.*",
//     Data Source = the file path) is a SQLite file;
//   - a server database (providers "SQLOLEDB", "SQLNCLI*": Data Source =
//     host[,port], Initial Catalog = database, User ID / Password or
//     Integrated Security) is a PostgreSQL database.
//
//   auto cn = std::make_shared<data::Connection>();
//   cn->Open("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/var/lib/station.db");
//   cn->Execute("UPDATE [Equipment] SET Device = ? WHERE EquipmentID = ?", {device, id});
//   auto rs = std::make_shared<data::Recordset>();
//   rs->Open("SELECT * FROM [Equipment]", cn, data::CursorType::Static, data::LockType::Optimistic);
//   rs->Find("EquipmentID = 'DMM-7'");
//   if (!rs->EOF_()) { rs->SetValue("SerialNumber", "123"); rs->Update(); }
//
// SQL texts are written in one dialect (bracketed names, @@IDENTITY, #dates#,
// BIT/COUNTER/DATETIME column types) and translated for the back-end
// (TranslateSql). Every outside value goes in as a bound parameter; Find
// criteria are evaluated on the rows in memory, never pasted into SQL.
//
// The server folds names to lower case: bracketed names are folded too, so a
// statement names a column the same way on both back-ends, and the fields of a
// server recordset carry lower-case names (Fields are found by name without
// regard to case).
//
// Errors are automation::AutomationError with source "Data.<Class>". A
// password never appears in an error text: connection strings are shown
// masked (MaskConnectionString).
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/error.h"
#include "platform/automation/object.h"
#include "platform/automation/variant.h"

class QSqlQuery;
class QThread;
class QVariant;

namespace data {

using automation::Variant;

// ---- Error numbers the layer raises (besides 0x80004005 for back-end failures)
inline constexpr uint32_t E_BOF_EOF = 0x800A0BCDu;           // no current record
inline constexpr uint32_t E_ITEM_NOT_FOUND = 0x800A0CC1u;     // no field of that name or position
inline constexpr uint32_t E_NOT_SUPPORTED = 0x800A0CB3u;      // cursor or lock type does not allow it
inline constexpr uint32_t E_OBJECT_CLOSED = 0x800A0E78u;      // connection or recordset is closed
inline constexpr uint32_t E_OBJECT_OPEN = 0x800A0E79u;        // already open
inline constexpr uint32_t E_NO_CONNECTION = 0x800A0E7Du;      // needs an open connection
inline constexpr uint32_t E_ARGUMENT = 0x800A0BB9u;           // wrong argument (type, range, conflict)
inline constexpr uint32_t E_ROW_CHANGED = 0x80040E38u;        // the row changed since it was read
inline constexpr uint32_t E_BAD_CRITERIA = 0x800A0BB9u;       // a Find criterion that does not parse
inline constexpr uint32_t E_CANNOT_OPEN = 0x80004005u;        // the database cannot be opened
inline constexpr uint32_t E_UNKNOWN_PROVIDER = 0x800A0E7Au;   // provider not known
inline constexpr uint32_t E_WRONG_THREAD = 0x8001010Eu;       // a connection used off the thread that opened it

enum class Backend { None, Sqlite, Postgres };

enum class CursorType : int32_t { Unspecified = -1, ForwardOnly = 0, Keyset = 1, Dynamic = 2, Static = 3 };
enum class LockType : int32_t { Unspecified = -1, ReadOnly = 1, Pessimistic = 2, Optimistic = 3, BatchOptimistic = 4 };
enum class CommandType : int32_t { Unknown = 8, Text = 1, Table = 2, StoredProc = 4, TableDirect = 512 };
enum class CursorLocation : int32_t { Server = 2, Client = 3 };
enum class EditMode : int32_t { None = 0, InProgress = 1, Add = 2, Delete = 4 };
enum class SearchDirection : int32_t { Forward = 1, Backward = -1 };
enum class ObjectState : int32_t { Closed = 0, Open = 1 };
enum class Bookmark : int32_t { Current = 0, First = 1, Last = 2 };

// Field and parameter types.
enum class DataType : int32_t {
    Empty = 0,
    SmallInt = 2,
    Integer = 3,
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,
    Boolean = 11,
    Variant = 12,
    BigInt = 20,
    Numeric = 131,
    Char = 129,
    WChar = 130,
    VarChar = 200,
    LongVarChar = 201,
    VarWChar = 202,
    LongVarWChar = 203,
    VarBinary = 204,
    LongVarBinary = 205,
};
bool IsTextType(DataType t);
bool IsBinaryType(DataType t);

// Field attributes (bits).
enum FieldAttribute : int32_t {
    FieldMayDefer = 0x2,
    FieldUpdatable = 0x4,
    FieldUnknownUpdatable = 0x8,
    FieldFixed = 0x10,
    FieldIsNullable = 0x20,
    FieldMayBeNull = 0x40,
    FieldLong = 0x80,
    FieldRowID = 0x100,
    FieldKeyColumn = 0x8000,
};

enum class ParameterDirection : int32_t { Input = 1 };

// ---- Connection strings

// The items of a connection string, keys upper-cased and trimmed, values
// trimmed; a value in double or single quotes may hold ";" (the quote doubled
// inside). Later items override earlier ones.
std::map<std::string, std::string> ParseConnectionString(const std::string& text);
// The string with every password item's value replaced by "****", for error
// texts, logs and traces.
std::string MaskConnectionString(const std::string& text);
// A value as one item value: unchanged when plain, otherwise quoted.
std::string QuoteConnectionValue(const std::string& value);
// The back-end that a provider name selects; None for an unknown provider.
Backend BackendOfProvider(const std::string& provider);

// The literal of a Find criterion for v: a text quoted with its quotes
// doubled ("'O''Brien'"; a text that reads as a number, "012", is quoted
// too), a number as written, NULL for Null or Empty, so that "Label=" +
// CriterionLiteral(name) compares with the whole name.
std::string CriterionLiteral(const Variant& v);

// ---- SQL translation

// The statement for the back-end: [names] become quoted identifiers, @@IDENTITY
// the given identity (NULL when none), #m/d/yyyy# date literals the back-end's
// date literal, TRUE/FALSE 1/0 (Booleans are kept as 1/0 on both back-ends), the column types BIT,
// COUNTER, DATETIME, DOUBLE, CURRENCY, MEMO, LONGBINARY the back-end's types, and
// a trailing ";" is dropped. Text inside quotes is left alone.
std::string TranslateSql(const std::string& sql, Backend backend, const Variant& identity = Variant::Null());

class Recordset;

// ---- Connection

// A client that has no QCoreApplication of its own gets one from its first
// connection, but only on the process's main thread: a client that opens its
// first connection on another thread, or wants its own application object,
// creates a QCoreApplication in main() before the first connection (one
// created after it is warned about, and the connections close when it goes).
// A connection is used only on the thread that opened it: anywhere else its
// every use raises E_WRONG_THREAD (closed, it may be opened on any thread).
class Connection : public automation::Object {
public:
    Connection();
    ~Connection() override;
    std::string ClassName() const override { return "Data.Connection"; }

    // Opens the database the string names. userId and password, when given,
    // take the place of the string's own. A file database must exist unless
    // createFile is true.
    void Open(const std::string& connectionString, const std::string& userId = "",
              const std::string& password = "", bool createFile = false);
    void Close();
    ObjectState State() const;
    bool IsOpen() const { return State() == ObjectState::Open; }
    Backend BackendKind() const { return backend_; }
    // The string as opened, its password masked.
    std::string ConnectionString() const { return MaskConnectionString(connectionString_); }

    // Runs a statement with its "?" parameters bound in order; returns the
    // number of rows it changed (-1 for statements that change none).
    int64_t Execute(const std::string& sql, const std::vector<Variant>& parameters = {});
    // Runs a query; the rows come back as a forward-only, read-only recordset.
    std::shared_ptr<Recordset> Query(const std::string& sql, const std::vector<Variant>& parameters = {});

    // Nesting level after the call. Commit/Rollback without a transaction raise.
    int32_t BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    int32_t TransactionLevel() const { return transactionLevel_; }

    // The identity of the row this connection inserted last (Null when none).
    Variant LastIdentity() const { return lastIdentity_; }

    // Table metadata, cached per connection.
    std::vector<std::string> PrimaryKey(const std::string& table);
    std::vector<std::string> Tables();

    // ---- for the layer's own classes
    const std::string& QtName() const { return qtName_; }
    void SetLastIdentity(const Variant& v) { lastIdentity_ = v; }
    void RequireOpen(const char* who) const;
    [[noreturn]] void RaiseBackendError(const std::string& what, const std::string& driverText) const;
    // A prepared statement kept for reuse (statements the layer writes itself).
    QSqlQuery& Prepared(const std::string& sql);
    // Declared column types of a SQLite table (upper-cased), by lower-cased column name.
    const std::map<std::string, std::string>& DeclaredTypes(const std::string& table);

private:
    void RequireOpener(const char* who) const;
    void RequireUsable(const char* who) const;
    void Release();

    std::string qtName_;
    std::string connectionString_;
    Backend backend_ = Backend::None;
    // The thread that opened it, as Qt knows it: Qt keeps it while the
    // connection is open, so no thread that comes later can share it.
    QThread* opener_ = nullptr;
    int32_t transactionLevel_ = 0;
    Variant lastIdentity_ = Variant::Null();
    std::map<std::string, std::vector<std::string>> keys_;
    std::map<std::string, std::map<std::string, std::string>> declared_;
    std::map<std::string, std::shared_ptr<QSqlQuery>> statements_;
};

// ---- Parameters and commands

struct Parameter {
    std::string Name;
    DataType Type = DataType::Variant;
    ParameterDirection Direction = ParameterDirection::Input;
    int32_t Size = 0;  // for texts and binaries: the longest value allowed (0: no limit)
    Variant Value;
};

class Command : public automation::Object {
public:
    std::string ClassName() const override { return "Data.Command"; }

    std::shared_ptr<Connection> ActiveConnection;
    std::string CommandText;
    CommandType Type = CommandType::Text;
    std::vector<Parameter> Parameters;

    static Parameter CreateParameter(const std::string& name, DataType type,
                                     ParameterDirection direction = ParameterDirection::Input,
                                     int32_t size = 0, const Variant& value = {});
    void Append(Parameter p) { Parameters.push_back(std::move(p)); }
    Parameter& Param(size_t index);
    Parameter& Param(const std::string& name);

    // Runs the command: a statement returns nullptr and sets recordsAffected;
    // a query returns its rows (forward-only, read-only).
    std::shared_ptr<Recordset> Execute(int64_t* recordsAffected = nullptr);

    // The bound values after the type and size checks (raises on a text longer
    // than its parameter's size or a value the type cannot take).
    std::vector<Variant> CheckedValues() const;
};

// ---- Fields

struct Field {
    std::string Name;
    DataType Type = DataType::VarWChar;
    int32_t DefinedSize = 0;
    int32_t Attributes = FieldIsNullable | FieldMayBeNull | FieldUpdatable;
    bool autoValue = false;  // filled by the back-end (identity column)
};

// ---- Recordset

class Recordset : public automation::Object {
public:
    Recordset();
    ~Recordset() override;
    std::string ClassName() const override { return "Data.Recordset"; }

    // Settings taken by Open (also settable before it).
    CursorType Cursor = CursorType::ForwardOnly;
    LockType Lock = LockType::ReadOnly;
    CursorLocation Location = CursorLocation::Server;

    // Opens on a table name, a SELECT or a stored query (a view). Unspecified
    // arguments keep the settings above.
    void Open(const std::string& source, std::shared_ptr<Connection> connection,
              CursorType cursor = CursorType::Unspecified, LockType lock = LockType::Unspecified,
              CommandType type = CommandType::Unknown, const std::vector<Variant>& parameters = {});
    // Opens on a command's text and parameters.
    void Open(Command& command, CursorType cursor = CursorType::Unspecified,
              LockType lock = LockType::Unspecified);
    // Opens a fabricated recordset on the fields appended with AppendField.
    void Open();
    void Close();
    ObjectState State() const { return open_ ? ObjectState::Open : ObjectState::Closed; }

    // Fabrication: fields are appended while the recordset is closed.
    void AppendField(const std::string& name, DataType type, int32_t definedSize = 0,
                     int32_t attributes = FieldIsNullable | FieldMayBeNull | FieldUpdatable);

    std::shared_ptr<Connection> ActiveConnection() const { return connection_; }
    // Disconnects (nullptr) or reconnects a client-cursor recordset.
    void SetActiveConnection(std::shared_ptr<Connection> connection);

    // Position.
    bool BOF() const;
    bool EOF_() const;
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    void Move(int32_t count);
    int64_t RecordCount() const;  // -1 for forward-only cursors
    int64_t AbsolutePosition() const;  // 1-based; -1 at BOF/EOF

    // Searches from the current row (or start) for the first row that meets
    // "Field op value" (op one of = <> < > <= >= LIKE; value a number, a quoted
    // text with the quote doubled, #date# or NULL); skip rows skipped first.
    // Not found: EOF forwards, BOF backwards.
    void Find(const std::string& criteria, int32_t skipRecords = 0,
              SearchDirection direction = SearchDirection::Forward,
              Bookmark start = Bookmark::Current);
    void Requery();

    // Fields.
    size_t FieldCount() const { return fields_.size(); }
    const Field& FieldAt(size_t index) const;
    const Field& FieldNamed(const std::string& name) const;
    int FieldIndex(const std::string& name) const;  // -1 when none
    const std::vector<Field>& Fields() const { return fields_; }
    Variant Value(const std::string& name) const;
    Variant Value(size_t index) const;
    Variant OriginalValue(const std::string& name) const;
    void SetValue(const std::string& name, const Variant& value);
    void SetValue(size_t index, const Variant& value);

    // Editing.
    EditMode Mode() const;
    void AddNew();
    void AddNew(const std::vector<std::string>& fields, const std::vector<Variant>& values);
    void Update();
    void Update(const std::vector<std::string>& fields, const std::vector<Variant>& values);
    void CancelUpdate();
    void Delete();
    void UpdateBatch();
    void CancelBatch();
    bool Supports(const char* what) const;  // "AddNew", "Update", "Delete", "MovePrevious", "Find"

    // XML persistence of the fields and rows (pending changes included).
    void Save(std::ostream& out) const;
    std::string SaveToText() const;
    // Opens from a saved text: a client-cursor, batch-optimistic, disconnected recordset.
    void OpenFrom(std::istream& in);
    void OpenFromText(const std::string& text);

    // Base table that updates go to (empty for a fabricated one).
    const std::string& BaseTable() const { return table_; }

private:
    enum class RowState { Unchanged, Modified, New, Deleted };
    struct Row {
        std::vector<Variant> values;
        std::vector<Variant> original;
        RowState state = RowState::Unchanged;
        bool written = false;  // exists in the database
    };

    void Load();
    void RequireOpen(const char* who) const;
    void RequireCurrent(const char* who) const;
    void RequireUpdatable(const char* who) const;
    [[noreturn]] void Fail(uint32_t hr, const std::string& text) const;
    void StartEdit();
    void Write(Row& row);  // writes one pending row to the database
    // Write's steps: the WHERE clause that finds the row as it was read (its
    // values appended to binds), a statement that must touch exactly one row,
    // the insert of a new row and the update of a changed one.
    std::string WhereOf(const Row& row, std::vector<QVariant>& binds, bool allOriginal) const;
    std::string QuotedTable() const;
    void RunOnOneRow(const std::string& sql, std::vector<QVariant>& binds, const char* what);
    const std::string& InsertSql(const std::vector<bool>& given);
    void TakeInsertedValues(Row& row, QSqlQuery& q);
    void WriteNew(Row& row);
    void WriteChanges(Row& row);
    void CheckConnected(const char* who) const;
    void Recount();
    bool Live(size_t i) const;
    void SkipForward();
    void SkipBackward();
    std::vector<Variant> KeyOf(const Row& row, std::vector<std::string>& keyNames, bool allOriginal) const;

    std::shared_ptr<Connection> connection_;
    std::string source_;
    std::vector<Variant> sourceParameters_;
    CommandType sourceType_ = CommandType::Unknown;
    std::string table_;
    std::vector<std::string> keys_;
    std::vector<Field> fields_;
    std::vector<Row> rows_;
    bool open_ = false;
    bool fabricated_ = false;
    int64_t pos_ = -1;  // -1: BOF; rows_.size(): EOF
    size_t live_ = 0;   // rows not deleted
    EditMode mode_ = EditMode::None;
    std::optional<Row> editSaved_;  // the row as it was before the edit began
    int64_t addedFrom_ = -1;        // where a cancelled AddNew goes back to
    std::map<std::vector<bool>, std::string> insertSql_;  // by the fields an insert gives
};

}  // namespace data
