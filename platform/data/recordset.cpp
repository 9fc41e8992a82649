/*
 * Holds the rows of a table or query in memory, moves a cursor over them and writes edits back as
 * generated SQL. Open sets the source and Load fills fields_, keys_ and rows_; each row carries
 * its current values, the originals last known to the database, and a state. SetValue and AddNew
 * start an edit on the row at pos_, and Update ends it, either writing at once through Write or,
 * under batch locking, leaving the row for UpdateBatch. Deleted rows stay in rows_ as marked
 * entries, so moving and counting pass over them. A fabricated recordset works the same way
 * without a connection.
 */
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/data/convert.h"
#include "platform/data/data.h"
#include "platform/data/find.h"
#include "platform/runtime/strings.h"

namespace data {

using detail::Q;
using detail::S;

namespace {

// Makes an SQL identifier: an embedded quote is doubled, so a"b becomes "a""b" and cannot end the
// name early.
std::string Quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

// The one table a "SELECT ... FROM <table> [WHERE|ORDER|GROUP ...]" reads, or
// "" when it reads several (a join or a list) or cannot be told.
std::string SingleTableOf(const std::string& sql) {
    // The upper-case copy has the same length as sql, so a position found in one is valid in the
    // other. Keywords are searched in the copy, and the name is cut from sql with its case kept.
    std::string up;
    up.reserve(sql.size());
    for (char c : sql) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t from = std::string::npos;
    for (size_t p = up.find("FROM"); p != std::string::npos; p = up.find("FROM", p + 4)) {
        // FROM counts as a word of its own only between white space, so a column named VALID_FROM
        // or FROMAGE is passed over.
        bool before = p == 0 || std::isspace(static_cast<unsigned char>(up[p - 1]));
        bool after = p + 4 < up.size() && std::isspace(static_cast<unsigned char>(up[p + 4]));
        if (before && after) {
            from = p;
            break;
        }
    }
    if (from == std::string::npos) return {};
    size_t s = sql.find_first_not_of(" \t\r\n", from + 4);
    if (s == std::string::npos) return {};
    std::string name;
    size_t e;
    if (sql[s] == '[' || sql[s] == '"') {
        char close = sql[s] == '[' ? ']' : '"';
        e = sql.find(close, s + 1);
        if (e == std::string::npos) return {};
        name = sql.substr(s + 1, e - s - 1);
        ++e;
    } else {
        e = s;
        while (e < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_')) ++e;
        name = sql.substr(s, e - s);
    }
    std::string rest = up.substr(e);
    size_t r = rest.find_first_not_of(" \t\r\n;");
    if (r == std::string::npos) return name;
    rest = rest.substr(r);
    // Whatever follows the name must be one of these clauses. "FROM a, b" leaves ", B" and "FROM
    // Orders o" leaves "O", so both give "", and the recordset then has no base table to write to.
    for (const char* ok : {"WHERE", "ORDER", "GROUP"})
        if (rest.rfind(ok, 0) == 0) return up.find(" JOIN ") == std::string::npos ? name : std::string();
    return {};
}

// Decides for Open when the caller names no command type: "Orders" and "[Order Details]" are
// tables, while an unbracketed source with white space in it is taken as SQL.
bool LooksLikeTableName(const std::string& source) {
    if (source.empty()) return false;
    if (source.front() == '[' && source.back() == ']') return true;
    return source.find_first_of(" \t\r\n") == std::string::npos;
}

// Load and Quoted add their own delimiters, so the stored name has to be bare.
std::string StripBrackets(const std::string& s) {
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') return s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

void Recordset::Fail(uint32_t hr, const std::string& text) const { automation::Raise(hr, "Data.Recordset", text); }

void Recordset::RequireOpen(const char* who) const {
    if (!open_) Fail(E_OBJECT_CLOSED, std::string(who) + ": operation is not allowed when the recordset is closed.");
}

// Needed wherever rows_ is replaced as a whole. AddNew, Delete and CancelUpdate change one row and
// adjust live_ themselves; BOF, EOF_ and RecordCount rely on it being right.
void Recordset::Recount() {
    live_ = 0;
    for (const auto& r : rows_) live_ += r.state != RowState::Deleted ? 1 : 0;
}

bool Recordset::Live(size_t i) const { return i < rows_.size() && rows_[i].state != RowState::Deleted; }

// pos_ runs from -1 (before the first row) to rows_.size() (after the last). A position in range
// can still be on a deleted row, because Delete leaves the cursor where it was.
void Recordset::RequireCurrent(const char* who) const {
    RequireOpen(who);
    if (pos_ < 0 || pos_ >= static_cast<int64_t>(rows_.size()))
        Fail(E_BOF_EOF, "Either BOF or EOF is True, or the current record has been deleted. "
                        "Requested operation requires a current record.");
    if (!Live(static_cast<size_t>(pos_)))
        Fail(E_BOF_EOF, "The current record has been deleted.");
}

void Recordset::RequireUpdatable(const char* who) const {
    RequireOpen(who);
    if (Lock == LockType::ReadOnly)
        Fail(E_NOT_SUPPORTED, std::string(who) +
                                  ": the recordset does not support updating; it was opened read-only.");
}

void Recordset::CheckConnected(const char* who) const {
    // The connection may have been taken away through SetActiveConnection while the rows stayed
    // open, so each write asks again.
    if (!connection_ || !connection_->IsOpen())
        Fail(E_NO_CONNECTION, std::string(who) + ": the recordset has no open connection.");
    if (table_.empty()) Fail(E_NOT_SUPPORTED, std::string(who) + ": the recordset has no single base table to update.");
}

// ---- Opening

void Recordset::Open(const std::string& source, std::shared_ptr<Connection> connection, CursorType cursor,
                     LockType lock, CommandType type, const std::vector<Variant>& parameters) {
    if (open_) Fail(E_OBJECT_OPEN, "Operation is not allowed when the recordset is open.");
    if (!connection || !connection->IsOpen()) Fail(E_NO_CONNECTION, "Open: the recordset needs an open connection.");
    // An argument left unspecified keeps what the property already holds. Close does not reset
    // Cursor or Lock, so reopening without them uses the earlier settings; the defaults apply only
    // when neither gives a value.
    if (cursor != CursorType::Unspecified) Cursor = cursor;
    if (lock != LockType::Unspecified) Lock = lock;
    if (Cursor == CursorType::Unspecified) Cursor = CursorType::ForwardOnly;
    if (Lock == LockType::Unspecified) Lock = LockType::ReadOnly;
    if (type == CommandType::Unknown) type = LooksLikeTableName(source) ? CommandType::Table : CommandType::Text;
    connection_ = std::move(connection);
    source_ = source;
    sourceType_ = type;
    sourceParameters_ = parameters;
    if (type == CommandType::Text)
        table_ = SingleTableOf(source);
    else
        table_ = StripBrackets(source);
    fabricated_ = false;
    Load();
}

void Recordset::Open(Command& command, CursorType cursor, LockType lock) {
    if (!command.ActiveConnection) Fail(E_NO_CONNECTION, "Open: the command has no connection.");
    // Any command type other than Text is opened as a table name.
    Open(command.CommandText, command.ActiveConnection, cursor, lock,
         command.Type == CommandType::Text ? CommandType::Text : CommandType::Table, command.CheckedValues());
}

void Recordset::Load() {
    Connection& cn = *connection_;
    std::string sql = sourceType_ == CommandType::Text ? source_ : "SELECT * FROM [" + table_ + "]";
    sql = TranslateSql(sql, cn.BackendKind(), cn.LastIdentity());
    // The table's metadata is looked up before the rows are fetched: a
    // look-up on the same connection while the rows are still streaming
    // would discard them on PostgreSQL.
    const auto& declared = cn.BackendKind() == Backend::Sqlite ? cn.DeclaredTypes(table_)
                                                              : cn.DeclaredTypes(std::string());
    // Without a base table there is no key, and KeyOf then identifies a row by its values.
    keys_ = table_.empty() ? std::vector<std::string>{} : cn.PrimaryKey(table_);
    // The false tells Qt to return the connection as it is and not to open it.
    QSqlQuery q(QSqlDatabase::database(Q(cn.QtName()), false));
    std::vector<QVariant> values;
    for (const auto& v : sourceParameters_) values.push_back(detail::ToQt(v, cn.BackendKind()));
    detail::Run(cn, q, sql, values);

    QSqlRecord rec = q.record();
    fields_.clear();
    // The cached INSERT statements are looked up by which field positions were given, so they hold
    // for one field list only and must go when it is rebuilt.
    insertSql_.clear();
    for (int i = 0; i < rec.count(); ++i) {
        QSqlField f = rec.field(i);
        Field fd;
        fd.Name = S(f.name());
        auto d = declared.find(rt::AsciiLower(fd.Name));
        std::string decl = d == declared.end() ? std::string() : d->second;
        fd.Type = detail::TypeOf(f, decl);
        fd.DefinedSize = f.length() > 0 && IsTextType(fd.Type) ? static_cast<int32_t>(f.length()) : 0;
        // When the driver reports no length, it is read from the declared type: for "varchar(40)"
        // atoi starts after the parenthesis and stops at the closing one, giving 40. Zero means no
        // limit to Coerce.
        if (IsTextType(fd.Type) && fd.DefinedSize == 0 && !decl.empty()) {
            auto open = decl.find('(');
            if (open != std::string::npos) fd.DefinedSize = std::atoi(decl.c_str() + open + 1);
        }
        if (fd.Type == DataType::LongVarWChar || fd.Type == DataType::LongVarBinary) fd.Attributes |= FieldLong;
        for (const auto& k : keys_)
            if (rt::AsciiLower(k) == rt::AsciiLower(fd.Name)) fd.Attributes |= FieldKeyColumn;
        // A single integer key counts as filled in by the database even when the driver does not
        // say so. TakeInsertedValues relies on this to find the field that receives the new id.
        fd.autoValue = f.isAutoValue() ||
                       (keys_.size() == 1 && rt::AsciiLower(keys_[0]) == rt::AsciiLower(fd.Name) &&
                        (fd.Type == DataType::Integer || fd.Type == DataType::BigInt));
        if (Lock == LockType::ReadOnly) fd.Attributes &= ~FieldUpdatable;
        fields_.push_back(fd);
    }
    rows_.clear();
    while (q.next()) {
        Row r;
        r.values.reserve(fields_.size());
        for (size_t i = 0; i < fields_.size(); ++i)
            r.values.push_back(detail::FromQt(q.value(static_cast<int>(i)), fields_[i].Type));
        // Marks a row that exists in the database. Deleting a row without this mark needs no
        // DELETE statement.
        r.written = true;
        rows_.push_back(std::move(r));
    }
    // The originals are copied once every row is read, so the rows' values lie
    // close together in memory for the scans of Find.
    for (Row& r : rows_) r.original = r.values;
    // Set after everything that can fail, so a first opening that raises leaves the recordset
    // closed.
    open_ = true;
    mode_ = EditMode::None;
    editSaved_.reset();
    // No deleted rows exist yet, so the first row is at 0. With no rows at all live_ is 0, and BOF
    // and EOF_ are both true.
    pos_ = 0;
    Recount();
}

void Recordset::AppendField(const std::string& name, DataType type, int32_t definedSize, int32_t attributes) {
    if (open_) Fail(E_OBJECT_OPEN, "Fields can be appended only while the recordset is closed.");
    if (name.empty()) Fail(E_ARGUMENT, "A field needs a name.");
    // The look-up ignores case, so "Name" is refused when "name" exists.
    if (FieldIndex(name) >= 0) Fail(E_ARGUMENT, "A field named '" + name + "' exists already.");
    Field f;
    f.Name = name;
    f.Type = type;
    f.DefinedSize = definedSize;
    f.Attributes = attributes | FieldUpdatable;
    fields_.push_back(f);
}

void Recordset::Open() {
    if (open_) Fail(E_OBJECT_OPEN, "Operation is not allowed when the recordset is open.");
    if (fields_.empty()) Fail(E_ARGUMENT, "A fabricated recordset needs at least one field.");
    fabricated_ = true;
    connection_.reset();
    table_.clear();
    keys_.clear();
    for (const auto& f : fields_)
        if (f.Attributes & FieldKeyColumn) keys_.push_back(f.Name);
    rows_.clear();
    live_ = 0;
    Location = CursorLocation::Client;
    // A fabricated set is there to be filled and walked both ways. Forward-only would make
    // MoveLast and MovePrevious raise, and read-only would make AddNew raise, so both settings are
    // replaced.
    if (Cursor == CursorType::Unspecified || Cursor == CursorType::ForwardOnly) Cursor = CursorType::Static;
    if (Lock == LockType::Unspecified || Lock == LockType::ReadOnly) Lock = LockType::BatchOptimistic;
    open_ = true;
    pos_ = 0;
    mode_ = EditMode::None;
}

void Recordset::Close() {
    if (!open_) Fail(E_OBJECT_CLOSED, "Close: the recordset is not open.");
    open_ = false;
    rows_.clear();
    live_ = 0;
    // The fields of a fabricated recordset were defined by the caller and cannot be loaded again,
    // so they stay for the next Open. A pending edit is dropped without being written.
    if (!fabricated_) fields_.clear();
    insertSql_.clear();
    connection_.reset();
    mode_ = EditMode::None;
    editSaved_.reset();
    pos_ = -1;
}

void Recordset::SetActiveConnection(std::shared_ptr<Connection> connection) {
    // Just the removal of the connection is limited. A client-cursor set under batch locking can
    // go on being edited without one, since Update then writes nothing; UpdateBatch needs a
    // connection again.
    if (open_ && Location != CursorLocation::Client && !connection)
        Fail(E_NOT_SUPPORTED, "Only a client-cursor recordset can be disconnected.");
    connection_ = std::move(connection);
}

void Recordset::Requery() {
    RequireOpen("Requery");
    if (mode_ != EditMode::None) Fail(E_NOT_SUPPORTED, "Requery: an edit is in progress.");
    // There is no source to read again, so the rows stay and the cursor returns to the first live
    // one. Otherwise Load replaces the rows, and changes still waiting for UpdateBatch go with
    // them.
    if (fabricated_) {
        pos_ = 0;
        SkipForward();
        return;
    }
    if (!connection_ || !connection_->IsOpen()) Fail(E_NO_CONNECTION, "Requery: the recordset has no open connection.");
    Load();
}

// ---- Position

void Recordset::SkipForward() {
    while (pos_ < static_cast<int64_t>(rows_.size()) && !Live(static_cast<size_t>(pos_))) ++pos_;
}
// Stops on a live row or at -1, which is BOF, as SkipForward stops on a live row or at
// rows_.size(), which is EOF.
void Recordset::SkipBackward() {
    while (pos_ >= 0 && !Live(static_cast<size_t>(pos_))) --pos_;
}

bool Recordset::BOF() const {
    RequireOpen("BOF");
    return pos_ < 0 || live_ == 0;
}

// EOF is a macro in the C library, so the plain name cannot be used for a method.
bool Recordset::EOF_() const {
    RequireOpen("EOF");
    return pos_ >= static_cast<int64_t>(rows_.size()) || live_ == 0;
}

void Recordset::MoveFirst() {
    RequireOpen("MoveFirst");
    // Moving away saves the pending edit. If Update raises, pos_ has not changed yet and the
    // cursor is still on the edited row; the other moves keep the same order.
    if (mode_ != EditMode::None) Update();
    pos_ = 0;
    SkipForward();
}

void Recordset::MoveLast() {
    RequireOpen("MoveLast");
    if (Cursor == CursorType::ForwardOnly) Fail(E_NOT_SUPPORTED, "MoveLast: the recordset is forward-only.");
    if (mode_ != EditMode::None) Update();
    pos_ = static_cast<int64_t>(rows_.size()) - 1;
    SkipBackward();
    // With no live row the backward skip ends at -1; the cursor is put after the last row instead.
    if (pos_ < 0) pos_ = static_cast<int64_t>(rows_.size());
}

void Recordset::MoveNext() {
    RequireOpen("MoveNext");
    if (EOF_()) Fail(E_BOF_EOF, "MoveNext: the recordset is at EOF.");
    if (mode_ != EditMode::None) Update();
    // With rows live, deleted, live and the cursor at 0, this gives 1 and the skip goes on to 2.
    // From the last live row it ends at rows_.size().
    ++pos_;
    SkipForward();
}

void Recordset::MovePrevious() {
    RequireOpen("MovePrevious");
    if (Cursor == CursorType::ForwardOnly) Fail(E_NOT_SUPPORTED, "MovePrevious: the recordset is forward-only.");
    if (BOF()) Fail(E_BOF_EOF, "MovePrevious: the recordset is at BOF.");
    if (mode_ != EditMode::None) Update();
    --pos_;
    SkipBackward();
}

// Goes one live row at a time, so deleted rows do not count as steps. Reaching either end stops
// the loop quietly, where a single MoveNext or MovePrevious from there would raise.
void Recordset::Move(int32_t count) {
    if (count > 0)
        for (int32_t i = 0; i < count && !EOF_(); ++i) MoveNext();
    else
        for (int32_t i = 0; i < -count && !BOF(); ++i) MovePrevious();
}

int64_t Recordset::RecordCount() const {
    RequireOpen("RecordCount");
    // A forward-only recordset reports its count as unknown, although its rows are in memory.
    if (Cursor == CursorType::ForwardOnly && !fabricated_) return -1;
    return static_cast<int64_t>(live_);
}

int64_t Recordset::AbsolutePosition() const {
    RequireOpen("AbsolutePosition");
    if (pos_ < 0 || pos_ >= static_cast<int64_t>(rows_.size()) || !Live(static_cast<size_t>(pos_))) return -1;
    // The position is counted from 1 over live rows: with rows live, deleted, live and pos_ at 2
    // the sum is 1 + 0 + 1 = 2. It is counted anew on every call, in time that grows with pos_.
    int64_t n = 0;
    for (int64_t i = 0; i <= pos_; ++i) n += Live(static_cast<size_t>(i)) ? 1 : 0;
    return n;
}

void Recordset::Find(const std::string& criteria, int32_t skipRecords, SearchDirection direction, Bookmark start) {
    RequireOpen("Find");
    if (direction == SearchDirection::Backward && Cursor == CursorType::ForwardOnly)
        Fail(E_NOT_SUPPORTED, "Find: a forward-only recordset cannot search backwards.");
    if (skipRecords < 0) Fail(E_ARGUMENT, "Find: the rows to skip cannot be negative.");
    // The criterion and its field are checked before the pending edit is saved, so a mistake in
    // the search leaves both the edit and the cursor as they were.
    Criterion c = ParseCriterion(criteria);  // raises on a criterion that does not parse
    int idx = FieldIndex(c.field);
    if (idx < 0) Fail(E_ITEM_NOT_FOUND, "Find: no field named '" + c.field + "'.");
    if (mode_ != EditMode::None) Update();
    const int64_t n = static_cast<int64_t>(rows_.size());
    int64_t i;
    if (start == Bookmark::First) {
        i = 0;
        while (i < n && !Live(static_cast<size_t>(i))) ++i;
    } else if (start == Bookmark::Last) {
        i = n - 1;
        while (i >= 0 && !Live(static_cast<size_t>(i))) --i;
    } else {
        // The search begins with the current row itself. To find the next match after a hit, the
        // caller passes 1 in skipRecords; otherwise the same row is found again.
        RequireCurrent("Find");
        i = pos_;
    }
    const int64_t step = direction == SearchDirection::Forward ? 1 : -1;
    // Rows to skip are counted over live rows, in the direction of the search.
    for (int32_t s = 0; s < skipRecords && i >= 0 && i < n; ++s) {
        i += step;
        while (i >= 0 && i < n && !Live(static_cast<size_t>(i))) i += step;
    }
    const Matcher matches(c, fields_[static_cast<size_t>(idx)].Type);
    // Each row's values are a block of their own on the heap: ask for the
    // value a few rows ahead while this one is compared.
    constexpr int64_t ahead = 8;
    for (; i >= 0 && i < n; i += step) {
        // The range test keeps the look-ahead inside rows_ at both ends. The prefetch is a hint to
        // the processor and does not affect the result.
        if (const int64_t next = i + ahead * step; next >= 0 && next < n) {
            const char* v = reinterpret_cast<const char*>(rows_[static_cast<size_t>(next)].values.data() + idx);
            __builtin_prefetch(v);
            // A value may lie across two cache lines, so its last byte is asked for as well.
            __builtin_prefetch(v + sizeof(Variant) - 1);
        }
        const Row& row = rows_[static_cast<size_t>(i)];
        if (row.state != RowState::Deleted && matches(row.values[static_cast<size_t>(idx)])) {
            pos_ = i;
            return;
        }
    }
    // Finding nothing is no error: the cursor goes to EOF after a forward search and to BOF after
    // a backward one, and the caller tests for that.
    pos_ = direction == SearchDirection::Forward ? n : -1;
}

// ---- Fields

const Field& Recordset::FieldAt(size_t index) const {
    if (index >= fields_.size())
        Fail(E_ITEM_NOT_FOUND, "Item cannot be found in the collection (field " + std::to_string(index) + ").");
    return fields_[index];
}

// Accepts the name with or without brackets and ignores case. Where a query returns two fields of
// the same name, the first one is found; -1 means none.
int Recordset::FieldIndex(const std::string& name) const {
    std::string_view n(name);
    if (n.size() >= 2 && n.front() == '[' && n.back() == ']') n = n.substr(1, n.size() - 2);
    for (size_t i = 0; i < fields_.size(); ++i) {
        const std::string& f = fields_[i].Name;
        if (f.size() != n.size()) continue;
        bool same = true;
        for (size_t k = 0; k < n.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(f[k])) == std::tolower(static_cast<unsigned char>(n[k]));
        if (same) return static_cast<int>(i);
    }
    return -1;
}

const Field& Recordset::FieldNamed(const std::string& name) const {
    int i = FieldIndex(name);
    if (i < 0) Fail(E_ITEM_NOT_FOUND, "Item cannot be found in the collection (field '" + name + "').");
    return fields_[static_cast<size_t>(i)];
}

Variant Recordset::Value(size_t index) const {
    // Called for its range check alone; the values are indexed without one below.
    FieldAt(index);
    RequireCurrent("Value");
    return rows_[static_cast<size_t>(pos_)].values[index];
}

Variant Recordset::Value(const std::string& name) const {
    int i = FieldIndex(name);
    // FieldNamed raises here, because it looks the name up in the same way, so the cast below gets
    // no negative index.
    if (i < 0) FieldNamed(name);
    return Value(static_cast<size_t>(i));
}

Variant Recordset::OriginalValue(const std::string& name) const {
    int i = FieldIndex(name);
    if (i < 0) FieldNamed(name);
    RequireCurrent("OriginalValue");
    const Row& r = rows_[static_cast<size_t>(pos_)];
    // SetValue changes only the values of a row, so the saved copy still carries the originals
    // from before the edit. In a row being added they are Empty.
    if (mode_ == EditMode::InProgress && editSaved_) return editSaved_->original[static_cast<size_t>(i)];
    return r.original[static_cast<size_t>(i)];
}

namespace {

Variant Coerce(const Field& f, const Variant& v) {
    // Empty has to pass unchanged: WriteNew and WriteChanges read it as a field that was not set.
    // Null passes as a value of its own.
    if (v.IsEmpty() || v.IsNull() || f.Type == DataType::Variant) return v;
    try {
        switch (f.Type) {
            case DataType::Boolean: return Variant(v.ToBoolean());
            case DataType::SmallInt: return Variant(v.ToInteger());
            case DataType::Integer: return Variant(v.ToLong());
            case DataType::BigInt:
            case DataType::Double:
            case DataType::Numeric: return Variant(v.ToDouble());
            case DataType::Single: return Variant(v.ToSingle());
            case DataType::Currency: return Variant(v.ToCurrency());
            case DataType::Date: return Variant(v.ToDate());
            default: break;
        }
        if (IsTextType(f.Type) || IsBinaryType(f.Type)) {
            std::string s = v.ToString();
            // A size of 0 means no limit, and long fields are not checked. With a size of 3,
            // "abcd" raises, as 4 > 3; nothing is cut off.
            if (f.DefinedSize > 0 && !(f.Attributes & FieldLong) && s.size() > static_cast<size_t>(f.DefinedSize))
                automation::Raise(E_ARGUMENT, "Data.Recordset",
                                  "The value for field '" + f.Name + "' is longer than its size (" +
                                      std::to_string(s.size()) + " > " + std::to_string(f.DefinedSize) + ").");
            return Variant(std::move(s));
        }
    } catch (const automation::AutomationError& e) {
        // The length error above already names the field and passes as it is. Other failures
        // become E_ARGUMENT with the field's name added.
        if (e.HResult() == E_ARGUMENT) throw;
        automation::Raise(E_ARGUMENT, "Data.Recordset",
                          "The value does not fit field '" + f.Name + "': " + e.Description());
    } catch (...) {
        automation::Raise(E_ARGUMENT, "Data.Recordset",
                          "The value does not fit field '" + f.Name + "': " + automation::CurrentError().description);
    }
    return v;
}

}  // namespace

// The first change of an edit saves the whole row, later ones find the mode already set. In Add
// mode nothing is saved, since CancelUpdate removes the new row altogether. The caller must have
// checked that there is a current row.
void Recordset::StartEdit() {
    if (mode_ == EditMode::None) {
        editSaved_ = rows_[static_cast<size_t>(pos_)];
        mode_ = EditMode::InProgress;
    }
}

void Recordset::SetValue(size_t index, const Variant& value) {
    const Field& f = FieldAt(index);
    RequireUpdatable("Value");
    RequireCurrent("Value");
    // Converted before the edit starts, so a value that does not fit leaves the row and the edit
    // mode untouched.
    Variant v = Coerce(f, value);
    StartEdit();
    rows_[static_cast<size_t>(pos_)].values[index] = std::move(v);
}

void Recordset::SetValue(const std::string& name, const Variant& value) {
    int i = FieldIndex(name);
    if (i < 0) FieldNamed(name);
    SetValue(static_cast<size_t>(i), value);
}

// ---- Editing

EditMode Recordset::Mode() const {
    RequireOpen("EditMode");
    // After Delete the cursor still stands on the marked row; this is how a caller sees that until
    // it moves.
    if (pos_ >= 0 && pos_ < static_cast<int64_t>(rows_.size()) && !Live(static_cast<size_t>(pos_)))
        return EditMode::Delete;
    return mode_;
}

bool Recordset::Supports(const char* what) const {
    const std::string w = rt::AsciiLower(what);
    // The same conditions that the writing methods raise on, asked here without raising, even when
    // the recordset is closed. An unknown name gives false.
    const bool updatable = open_ && Lock != LockType::ReadOnly && (fabricated_ || !table_.empty());
    if (w == "addnew" || w == "update" || w == "delete") return updatable;
    if (w == "updatebatch") return updatable && Lock == LockType::BatchOptimistic;
    if (w == "moveprevious" || w == "movelast" || w == "bookmark") return Cursor != CursorType::ForwardOnly || fabricated_;
    if (w == "find") return true;
    return false;
}

void Recordset::AddNew() {
    RequireUpdatable("AddNew");
    if (!fabricated_ && table_.empty())
        Fail(E_NOT_SUPPORTED, "AddNew: the recordset has no single base table to add to.");
    if (mode_ != EditMode::None) Update();
    Row r;
    // Empty marks each field as not set yet, and fields still Empty when the row is written are
    // left out of the INSERT.
    r.values.assign(fields_.size(), Variant());
    r.original.assign(fields_.size(), Variant());
    r.state = RowState::New;
    editSaved_.reset();
    // Remembered before pos_ moves to the new row at the end, so that CancelUpdate can go back.
    addedFrom_ = pos_;
    rows_.push_back(std::move(r));
    ++live_;
    pos_ = static_cast<int64_t>(rows_.size()) - 1;
    mode_ = EditMode::Add;
}

void Recordset::AddNew(const std::vector<std::string>& fields, const std::vector<Variant>& values) {
    if (fields.size() != values.size()) Fail(E_ARGUMENT, "AddNew: the field and value lists differ in length.");
    // All names are checked before a row is added, so an unknown one changes nothing.
    for (const auto& f : fields) FieldNamed(f);
    AddNew();
    try {
        for (size_t i = 0; i < fields.size(); ++i) SetValue(fields[i], values[i]);
        Update();
    } catch (...) {
        // When a value or the write fails, the edit is still in Add mode and this removes the
        // half-filled row; the caller then gets the original error.
        CancelUpdate();
        throw;
    }
}

void Recordset::Update(const std::vector<std::string>& fields, const std::vector<Variant>& values) {
    if (fields.size() != values.size()) Fail(E_ARGUMENT, "Update: the field and value lists differ in length.");
    // If a value is refused, those set before it stay in the pending edit, for the caller to
    // correct or cancel.
    for (size_t i = 0; i < fields.size(); ++i) SetValue(fields[i], values[i]);
    Update();
}

void Recordset::Update() {
    RequireOpen("Update");
    if (mode_ == EditMode::None) return;
    RequireUpdatable("Update");
    Row& r = rows_[static_cast<size_t>(pos_)];
    // A new row keeps its state New, which is what makes Write insert it instead of updating it.
    if (r.state == RowState::Unchanged) r.state = RowState::Modified;
    if (Lock != LockType::BatchOptimistic && !fabricated_) {
        // When this raises, the two resets below are not reached, so the caller can correct the
        // values and try again, or call CancelUpdate, which also brings back the row's earlier
        // state.
        Write(r);  // raises with the edit still pending
    } else if (fabricated_ && Lock != LockType::BatchOptimistic) {
        // With no database behind the set, accepting the values is all there is to saving them.
        r.original = r.values;
        r.state = RowState::Unchanged;
    }
    mode_ = EditMode::None;
    editSaved_.reset();
}

void Recordset::CancelUpdate() {
    RequireOpen("CancelUpdate");
    if (mode_ == EditMode::Add) {
        rows_.erase(rows_.begin() + pos_);
        --live_;
        // Back to where AddNew was called: from row 1 of 3 the new row was at 3, and the cursor
        // returns to 1. From EOF it was 3 and remains 3, which is EOF again once the row is
        // erased.
        pos_ = std::min<int64_t>(addedFrom_, static_cast<int64_t>(rows_.size()));
    } else if (mode_ == EditMode::InProgress && editSaved_) {
        // The saved copy includes the state, so a row already changed earlier in the batch goes
        // back to Modified and not to Unchanged.
        rows_[static_cast<size_t>(pos_)] = *editSaved_;
    }
    mode_ = EditMode::None;
    editSaved_.reset();
}

void Recordset::Delete() {
    RequireUpdatable("Delete");
    RequireCurrent("Delete");
    // A row still being added is not in the database, so taking it out of rows_ is enough.
    if (mode_ == EditMode::Add) {
        CancelUpdate();
        return;
    }
    // Unsaved changes are dropped first, so the row's earlier values and state are back before it
    // is deleted.
    if (mode_ == EditMode::InProgress) CancelUpdate();
    Row& r = rows_[static_cast<size_t>(pos_)];
    if (Lock != LockType::BatchOptimistic && !fabricated_ && r.written) {
        // Write chooses its statement from the state, so the mark must come first; it is taken
        // back if the DELETE fails.
        r.state = RowState::Deleted;
        try {
            Write(r);
        } catch (...) {
            r.state = RowState::Unchanged;
            throw;
        }
        r.written = false;
    }
    // The row keeps its place in rows_, so the positions of the others do not shift. Under batch
    // locking this mark is all that happens until UpdateBatch.
    r.state = RowState::Deleted;
    --live_;
}

// Chooses the columns that find a row in the database and returns their original values, with the
// names in keyNames at the same positions.
std::vector<Variant> Recordset::KeyOf(const Row& row, std::vector<std::string>& keyNames, bool allOriginal) const {
    std::vector<Variant> values;
    keyNames.clear();
    // the table's key identifies the row only when every key column is a field here
    bool haveKeys = !keys_.empty();
    for (const auto& k : keys_) haveKeys = haveKeys && FieldIndex(k) >= 0;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        bool isKey = f.Attributes & FieldKeyColumn;
        bool changed = !row.values[i].SameValue(row.original[i]) && !row.values[i].IsEmpty();
        // A changed column is compared as well as the key, so a change made to it by someone else
        // since it was read is noticed. For key 7 with a name changed from Ann to Bea, the row
        // must still have key 7 and the name Ann. Changes to other columns go unnoticed unless
        // allOriginal is set or the key is not available.
        bool compare = isKey || !haveKeys || allOriginal || changed;
        if (!compare) continue;
        // Long texts and binaries are left out of the comparison unless they belong to the key.
        if ((f.Attributes & FieldLong) && !isKey) continue;
        keyNames.push_back(f.Name);
        // The original and not the current value, because the database still holds the former,
        // even for a key column being changed.
        values.push_back(row.original[i]);
    }
    return values;
}

std::string Recordset::WhereOf(const Row& row, std::vector<QVariant>& binds, bool allOriginal) const {
    const Backend b = connection_->BackendKind();
    std::vector<std::string> names;
    std::vector<Variant> originals = KeyOf(row, names, allOriginal);
    std::string where;
    for (size_t k = 0; k < names.size(); ++k) {
        const Field& f = fields_[static_cast<size_t>(FieldIndex(names[k]))];
        if (!where.empty()) where += " AND ";
        std::string col = Quoted(names[k]);
        // Both sides go through datetime(), so that two spellings of the same moment compare as
        // equal; the stored text may be written differently from the bound one.
        if (b == Backend::Sqlite && f.Type == DataType::Date) {
            where += "datetime(" + col + ") IS datetime(?)";
        } else if (b == Backend::Sqlite) {
            where += col + " IS ?";
        } else {
            where += col + " IS NOT DISTINCT FROM ?";
        }
        // Added behind whatever is in binds already. For an UPDATE those are the SET values, so
        // the order agrees with the question marks in the finished statement.
        binds.push_back(detail::ToQt(originals[k], b, f.Type));
    }
    // With no column to compare, the condition holds for every row of the table. No key is
    // available in that case, so RunOnOneRow undoes the statement unless exactly one row was
    // affected.
    return where.empty() ? std::string("1=1") : where;
}

std::string Recordset::QuotedTable() const {
    // PostgreSQL folds unquoted names to lower case but takes quoted ones exactly, so a table
    // created as Orders has to be quoted as "orders".
    return Quoted(connection_->BackendKind() == Backend::Postgres ? rt::AsciiLower(table_) : table_);
}

void Recordset::RunOnOneRow(const std::string& sql, std::vector<QVariant>& binds, const char* what) {
    Connection& cn = *connection_;
    // Without the key the row is found by its values, which other rows may
    // share: such a write runs in a transaction of its own and is undone when
    // it would touch more than one row.
    bool keyed = !keys_.empty();
    for (const auto& k : keys_) keyed = keyed && FieldIndex(k) >= 0;
    const bool guard = !keyed;
    if (guard) cn.BeginTrans();
    try {
        QSqlQuery& q = detail::RunPrepared(cn, sql, binds);
        const int n = q.numRowsAffected();
        // No match means that the row is gone or that a compared column no longer holds its
        // original value.
        if (n == 0)
            Fail(E_ROW_CHANGED, std::string("Row cannot be located for ") + what +
                                    ". Some values may have been changed since it was last read.");
        if (n > 1)
            Fail(E_ROW_CHANGED, std::string("The row cannot be told apart from others for ") + what +
                                    ": the recordset does not hold the table's key.");
        if (guard) cn.CommitTrans();
    } catch (...) {
        if (guard) {
            // A failing rollback is swallowed so that the caller sees the error that caused it.
            try {
                cn.RollbackTrans();
            } catch (...) {
            }
        }
        throw;
    }
}

const std::string& Recordset::InsertSql(const std::vector<bool>& given) {
    const Backend b = connection_->BackendKind();
    // Looks the statement up by the pattern of given fields, and adds an empty entry the first
    // time. It is filled through the reference, so later rows with the same fields set reuse the
    // text.
    std::string& sql = insertSql_[given];
    if (!sql.empty()) return sql;
    // on the server RETURNING gives back what the database filled in
    // (identity, defaults), one column per field in field order
    std::string cols, marks, back;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const std::string q = Quoted(b == Backend::Postgres ? rt::AsciiLower(fields_[i].Name) : fields_[i].Name);
        // Collected before the test below, so RETURNING lists every field. With fields id, name
        // and age and only the last two given, the columns are "name", "age" and the returned ones
        // "id", "name", "age".
        back += (i ? ", " : "") + q;
        if (!given[i]) continue;
        if (!cols.empty()) cols += ", ", marks += ", ";
        cols += q;
        marks += "?";
    }
    const std::string table = QuotedTable();
    // An empty column list is not valid SQL in these databases, so a row with nothing set takes
    // this form.
    sql = cols.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                       : "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
    if (b == Backend::Postgres) sql += " RETURNING " + back;
    return sql;
}

void Recordset::TakeInsertedValues(Row& row, QSqlQuery& q) {
    Connection& cn = *connection_;
    if (cn.BackendKind() == Backend::Sqlite) {
        // the file database gives the new row's id (the integer key); the
        // fields left unset are Null until the recordset is read again
        QVariant id = q.lastInsertId();
        for (size_t i = 0; i < fields_.size(); ++i) {
            if ((fields_[i].Attributes & FieldKeyColumn) && fields_[i].autoValue && keys_.size() == 1 && id.isValid()) {
                row.values[i] = detail::FromQt(id, fields_[i].Type);
                // Kept on the connection, where Load passes it to TranslateSql for later
                // statements.
                cn.SetLastIdentity(row.values[i]);
            } else if (row.values[i].IsEmpty()) {
                row.values[i] = Variant::Null();
            }
        }
    } else if (q.next()) {
        // The columns come in field order, as InsertSql wrote them, so the position is enough to
        // assign each value.
        for (size_t i = 0; i < fields_.size(); ++i)
            row.values[i] = detail::FromQt(q.value(static_cast<int>(i)), fields_[i].Type);
        for (size_t i = 0; i < fields_.size(); ++i)
            if ((fields_[i].Attributes & FieldKeyColumn) && fields_[i].autoValue && keys_.size() == 1 &&
                row.values[i].IsNumeric())
                cn.SetLastIdentity(row.values[i]);
    }
}

void Recordset::WriteNew(Row& row) {
    const Backend b = connection_->BackendKind();
    std::vector<bool> given(fields_.size());
    std::vector<QVariant> binds;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (row.values[i].IsEmpty()) continue;  // left to the column's default
        given[i] = true;
        // The values are added in field order, the same order in which InsertSql places its
        // question marks.
        binds.push_back(detail::ToQt(row.values[i], b, fields_[i].Type));
    }
    QSqlQuery& q = detail::RunPrepared(*connection_, InsertSql(given), binds);
    TakeInsertedValues(row, q);
    // Releases the result of the prepared statement, so it has to come after the returned values
    // have been read.
    q.finish();
    // Copied after the database's own values were taken over: a later update or delete finds the
    // row by these originals, the new id among them.
    row.original = row.values;
    row.state = RowState::Unchanged;
    row.written = true;
}

void Recordset::WriteChanges(Row& row) {
    const Backend b = connection_->BackendKind();
    std::string set;
    std::vector<QVariant> binds;
    for (size_t i = 0; i < fields_.size(); ++i) {
        // The type is compared too, so a value that is equal but held as another type is still
        // written.
        if (row.values[i].SameValue(row.original[i]) && row.values[i].Type() == row.original[i].Type()) continue;
        // Empty means not set, and there is nothing to send for it.
        if (row.values[i].IsEmpty()) continue;
        if (!set.empty()) set += ", ";
        set += Quoted(fields_[i].Name) + " = ?";
        binds.push_back(detail::ToQt(row.values[i], b, fields_[i].Type));
    }
    // An edit that left every value as it was needs no statement and ends as unchanged.
    if (!set.empty()) {
        // Pessimistic locking compares all columns except long ones outside the key, so a change
        // to any of them by someone else makes the update fail.
        std::string where = WhereOf(row, binds, Lock == LockType::Pessimistic);
        RunOnOneRow("UPDATE " + QuotedTable() + " SET " + set + " WHERE " + where, binds, "updating");
    }
    row.original = row.values;
    row.state = RowState::Unchanged;
}

// Sends one row according to its state. An unchanged row, or one deleted before it was ever
// written, causes no statement.
void Recordset::Write(Row& row) {
    CheckConnected("Update");
    if (row.state == RowState::New) {
        WriteNew(row);
    } else if (row.state == RowState::Modified) {
        WriteChanges(row);
    } else if (row.state == RowState::Deleted && row.written) {
        std::vector<QVariant> binds;
        std::string where = WhereOf(row, binds, Lock == LockType::Pessimistic);
        RunOnOneRow("DELETE FROM " + QuotedTable() + " WHERE " + where, binds, "deleting");
        // The row no longer exists in the database, and UpdateBatch passes over deleted rows
        // without this mark.
        row.written = false;
    }
}

void Recordset::UpdateBatch() {
    RequireUpdatable("UpdateBatch");
    if (mode_ != EditMode::None) Update();
    if (!fabricated_) {
        CheckConnected("UpdateBatch");
        Connection& cn = *connection_;
        // A transaction that the caller has already begun is used as it is, and its commit or
        // rollback is left to the caller.
        const bool own = cn.TransactionLevel() == 0;
        if (own) cn.BeginTrans();
        // Each successful Write resets the state and originals of its row. If a later row fails,
        // the earlier ones must become pending again, which this copy makes possible.
        std::vector<Row> saved = rows_;
        try {
            for (auto& r : rows_)
                if (r.state != RowState::Unchanged && !(r.state == RowState::Deleted && !r.written)) Write(r);
            if (own) cn.CommitTrans();
        } catch (...) {
            rows_ = std::move(saved);  // everything stays pending, as before the call
            Recount();
            if (own) {
                try {
                    cn.RollbackTrans();
                } catch (...) {
                }
            }
            throw;
        }
    }
    // deleted rows leave the set; the others are now unchanged
    int64_t newPos = pos_;
    std::vector<Row> kept;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].state == RowState::Deleted) {
            // Each removed row before the cursor moves it down by one. With A, deleted B and C and
            // the cursor on C at 2, it becomes 1, still C. On a deleted row it ends up on the next
            // kept row, or at EOF.
            if (static_cast<int64_t>(i) < pos_) --newPos;
            continue;
        }
        // Rows sent by Write are in this condition already; for a fabricated set this is the step
        // that accepts the changes.
        rows_[i].original = rows_[i].values;
        rows_[i].state = RowState::Unchanged;
        kept.push_back(std::move(rows_[i]));
    }
    rows_ = std::move(kept);
    Recount();
    // A cursor at BOF (-1) comes out at 0, the first kept row.
    pos_ = std::clamp<int64_t>(newPos, 0, static_cast<int64_t>(rows_.size()));
}

void Recordset::CancelBatch() {
    RequireOpen("CancelBatch");
    // An open edit is cancelled first, so that an unfinished new row is gone and the mode is back
    // to None before the rows are rebuilt.
    if (mode_ != EditMode::None) CancelUpdate();
    std::vector<Row> kept;
    for (auto& r : rows_) {
        // New rows have no earlier values to return to and leave the set. The others get their
        // originals back, and a row marked as deleted is live again.
        if (r.state == RowState::New) continue;
        r.values = r.original;
        r.state = RowState::Unchanged;
        kept.push_back(std::move(r));
    }
    rows_ = std::move(kept);
    Recount();
    pos_ = 0;
    SkipForward();
}

}  // namespace data
