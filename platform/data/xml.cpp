// A recordset as XML: its fields (name, type, size, attributes), the table and
// key it updates, and its rows with their pending state and original values,
// so a disconnected recordset can be saved, read back and still update later.
#include <QByteArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <charconv>
#include <cstdio>
#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>

#include "platform/data/convert.h"
#include "platform/data/data.h"
#include "platform/runtime/cnumbers.h"

namespace data {

using detail::Q;
using detail::S;

namespace {

// XML 1.0 has no way to hold control characters below 0x20 other than tab, line feed and carriage
// return, so text with one of them must be stored in coded form. "a\tb" gives false, "a\x01b"
// gives true.
bool NeedsBase64(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
}

// Seventeen significant digits are enough to bring a double back bit for bit; 0.1 is written as
// 0.10000000000000001. Fewer digits would let dates and doubles drift with each save.
std::string Number(double d) {
    char buf[40];
    rt::CFormat(buf, sizeof buf, "%.17g", d);
    return buf;
}

// Writes one element in one of three forms: empty="1", null="1", or the variant's own type number
// in "t" with its text. ReadValue depends on "t" to rebuild the value, since a variant need not
// have the type of its field; the field type only decides about base64.
void WriteValue(QXmlStreamWriter& w, const char* tag, const Variant& v, DataType type) {
    using automation::VarType;
    w.writeStartElement(tag);
    if (v.IsEmpty()) {
        w.writeAttribute("empty", "1");
    } else if (v.IsNull()) {
        w.writeAttribute("null", "1");
    } else {
        w.writeAttribute("t", QString::number(static_cast<int>(v.Type())));
        std::string text;
        switch (v.Type()) {
            case VarType::Boolean: text = v.ToBoolean() ? "1" : "0"; break;
            case VarType::Integer:
            case VarType::Long: text = std::to_string(v.ToLong()); break;
            // The scaled integer is written, not a decimal amount, so nothing is rounded;
            // ReadValue gives it back through FromScaled.
            case VarType::Currency: text = std::to_string(v.ToCurrency().scaled); break;
            case VarType::Date: text = Number(v.ToDate().serial); break;
            case VarType::Single:
            case VarType::Double: text = Number(v.ToDouble()); break;
            default: text = v.ToString(); break;
        }
        // Binary fields are coded whatever bytes they hold, other text only when it must be. The
        // "enc" attribute is the only sign the reader gets. The bytes 01 02 are written as AQI=.
        if (IsBinaryType(type) || NeedsBase64(text)) {
            w.writeAttribute("enc", "base64");
            w.writeCharacters(QString::fromLatin1(QByteArray(text.data(), static_cast<qsizetype>(text.size())).toBase64()));
        } else {
            w.writeCharacters(Q(text));
        }
    }
    w.writeEndElement();
}

// The whole text as a number of type T, or nothing when it is not one or does
// not fit T: a stored value is never cut down to fit.
template <class T>
std::optional<T> Parse(const std::string& text) {
    T v{};
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars ignores the locale and takes neither leading blanks nor a plus sign, which suits
    // the plain numbers WriteValue produces.
    const auto [end, ec] = std::from_chars(first, last, v);
    // For int16_t, "40000" sets an error because it is out of range, and "12x" stops before last;
    // both give nothing instead of a partial number.
    if (ec != std::errc() || end != last || text.empty()) return std::nullopt;
    return v;
}

// One stored value; bad(why) raises the layer's error for a value that does
// not read as its type.
template <class Bad>
Variant ReadValue(QXmlStreamReader& r, const Bad& bad) {
    using automation::VarType;
    // The attributes are copied first because reading the text moves the reader on. Each way
    // through this function that returns a value leaves the reader at the element's end, where the
    // caller's readNextStartElement can go on to the next one.
    auto a = r.attributes();
    if (a.value("empty") == QLatin1String("1")) {
        r.skipCurrentElement();
        return Variant();
    }
    if (a.value("null") == QLatin1String("1")) {
        r.skipCurrentElement();
        return Variant::Null();
    }
    const auto t = static_cast<VarType>(a.value("t").toInt());
    const bool b64 = a.value("enc") == QLatin1String("base64");
    QString body = r.readElementText();
    // The decoded bytes are copied with their length, so zero bytes inside a binary value survive.
    std::string text = b64 ? [&] {
        QByteArray raw = QByteArray::fromBase64(body.toLatin1());
        return std::string(raw.constData(), static_cast<size_t>(raw.size()));
    }() : S(body);
    // Reports through bad; the empty Variant behind it only gives the lambda something to return.
    auto wrong = [&](const char* type) -> Variant {
        bad("the value \"" + text + "\" is not " + type);
        return Variant();
    };
    // The parsed value as a Variant, or the error naming the type.
    auto as = [&](const auto& parsed, const char* type) -> Variant {
        return parsed ? Variant(*parsed) : wrong(type);
    };
    switch (t) {
        case VarType::Boolean:
            if (text == "1" || text == "0") return Variant(text == "1");
            return wrong("a Boolean");
        case VarType::Integer: return as(Parse<int16_t>(text), "an Integer");
        case VarType::Long: return as(Parse<int32_t>(text), "a Long");
        case VarType::Single: return as(Parse<float>(text), "a Single");
        case VarType::Double: return as(Parse<double>(text), "a Double");
        case VarType::Currency:
            // Read as the scaled integer that WriteValue stored, so a decimal point in the text is
            // an error.
            if (auto v = Parse<int64_t>(text)) return Variant(automation::Currency::FromScaled(*v));
            return wrong("a Currency");
        case VarType::Date:
            if (auto v = Parse<double>(text)) {
                // Only the making of the Date is inside the try. The error is raised after it, so
                // the catch-all cannot swallow what bad raises.
                try {
                    return Variant(automation::Date{*v});
                } catch (...) {  // outside the dates a Date holds
                }
            }
            return wrong("a Date");
        // Type numbers not listed above come back as strings, the counterpart of the ToString
        // branch in WriteValue.
        default: return Variant(text);
    }
}

const char* StateName(int s) {
    // The order must match the numeric values of RowState, because Save casts the state to an
    // index; it must lie in 0 to 3. OpenFromText compares against the same words, so a changed
    // word must change there too.
    static const char* names[] = {"unchanged", "modified", "new", "deleted"};
    return names[s];
}

}  // namespace

void Recordset::Save(std::ostream& out) const {
    RequireOpen("Save");
    QString xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement("recordset");
    // A missing table attribute reads back as an empty name, and OpenFromText then marks the
    // recordset as fabricated.
    if (!table_.empty()) w.writeAttribute("table", Q(table_));
    w.writeStartElement("fields");
    for (const auto& f : fields_) {
        w.writeStartElement("field");
        w.writeAttribute("name", Q(f.Name));
        w.writeAttribute("type", QString::number(static_cast<int>(f.Type)));
        w.writeAttribute("size", QString::number(f.DefinedSize));
        w.writeAttribute("attributes", QString::number(f.Attributes));
        if (f.autoValue) w.writeAttribute("auto", "1");
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeStartElement("rows");
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        // an edit in progress is saved as the row was before it
        const Row& r = (mode_ != EditMode::None && static_cast<int64_t>(i) == pos_ && editSaved_ &&
                        mode_ == EditMode::InProgress)
                           ? *editSaved_
                           : row;
        // A row still being added has no earlier version to fall back on, so it is left out
        // altogether.
        if (mode_ == EditMode::Add && static_cast<int64_t>(i) == pos_) continue;
        // A deleted row is kept only when its written flag is set.
        if (r.state == RowState::Deleted && !r.written) continue;
        w.writeStartElement("row");
        w.writeAttribute("state", StateName(static_cast<int>(r.state)));
        if (r.written) w.writeAttribute("written", "1");
        // Values carry no field name: they are matched to the fields by position, so they must
        // follow the order of the field elements.
        for (size_t k = 0; k < fields_.size(); ++k) WriteValue(w, "v", r.values[k], fields_[k].Type);
        // Only modified and deleted rows store their originals. For the other states the reader
        // copies the current values instead.
        if (r.state == RowState::Modified || r.state == RowState::Deleted)
            for (size_t k = 0; k < fields_.size(); ++k) WriteValue(w, "o", r.original[k], fields_[k].Type);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    QByteArray bytes = xml.toUtf8();
    out.write(bytes.constData(), bytes.size());
}

std::string Recordset::SaveToText() const {
    std::ostringstream s;
    Save(s);
    return s.str();
}

// Takes the stream from its current position to its end, so nothing else may follow the recordset
// in it.
void Recordset::OpenFrom(std::istream& in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    OpenFromText(text);
}

// Everything is parsed into local variables and checked before the first member is changed, so
// text that is refused does not leave a half-loaded recordset.
void Recordset::OpenFromText(const std::string& text) {
    if (open_) Fail(E_OBJECT_OPEN, "Operation is not allowed when the recordset is open.");
    QXmlStreamReader r(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    std::vector<Field> fields;
    std::vector<Row> rows;
    std::string table;
    auto bad = [&](const std::string& why) { Fail(E_ARGUMENT, "The saved recordset cannot be read: " + why + "."); };
    if (!r.readNextStartElement() || r.name() != QLatin1String("recordset")) bad("it is not a saved recordset");
    table = S(r.attributes().value("table").toString());
    while (r.readNextStartElement()) {
        // The fields must come before the rows, because each row is checked against the fields
        // read so far. Elements with other names at this level are skipped.
        if (r.name() == QLatin1String("fields")) {
            while (r.readNextStartElement()) {
                if (r.name() != QLatin1String("field")) bad("unexpected element in the fields");
                auto a = r.attributes();
                Field f;
                f.Name = S(a.value("name").toString());
                f.Type = static_cast<DataType>(a.value("type").toInt());
                f.DefinedSize = a.value("size").toInt();
                f.Attributes = a.value("attributes").toInt();
                f.autoValue = a.value("auto") == QLatin1String("1");
                fields.push_back(f);
                r.skipCurrentElement();
            }
        } else if (r.name() == QLatin1String("rows")) {
            while (r.readNextStartElement()) {
                if (r.name() != QLatin1String("row")) bad("unexpected element in the rows");
                Row row;
                QString st = r.attributes().value("state").toString();
                // A missing or unknown state counts as unchanged.
                row.state = st == "modified" ? RowState::Modified
                            : st == "new"    ? RowState::New
                            : st == "deleted" ? RowState::Deleted
                                              : RowState::Unchanged;
                row.written = r.attributes().value("written") == QLatin1String("1");
                while (r.readNextStartElement()) {
                    if (r.name() == QLatin1String("v"))
                        row.values.push_back(ReadValue(r, bad));
                    else if (r.name() == QLatin1String("o"))
                        row.original.push_back(ReadValue(r, bad));
                    else
                        r.skipCurrentElement();
                }
                if (row.values.size() != fields.size()) bad("a row does not have one value per field");
                // With two fields, a row of two "v" and no "o" elements gets its two values as
                // originals too; one "o" alone fails the next check.
                if (row.original.empty()) row.original = row.values;
                if (row.original.size() != fields.size()) bad("a row does not have one original value per field");
                rows.push_back(std::move(row));
            }
        } else {
            r.skipCurrentElement();
        }
    }
    // Malformed or cut-off XML just makes readNextStartElement return false and ends the loops, so
    // the parser's error has to be asked for here.
    if (r.hasError()) bad(S(r.errorString()));
    if (fields.empty()) bad("it has no fields");
    fields_ = std::move(fields);
    insertSql_.clear();
    rows_ = std::move(rows);
    table_ = table;
    // The keys are not stored separately; they are rebuilt from the key bit in each field's
    // attributes.
    keys_.clear();
    for (const auto& f : fields_)
        if (f.Attributes & FieldKeyColumn) keys_.push_back(f.Name);
    fabricated_ = table_.empty();
    // The loaded recordset stands alone: no connection, no source, and a client-side static cursor
    // whose changes wait for a batch update.
    connection_.reset();
    source_.clear();
    Location = CursorLocation::Client;
    Cursor = CursorType::Static;
    Lock = LockType::BatchOptimistic;
    open_ = true;
    mode_ = EditMode::None;
    editSaved_.reset();
    pos_ = 0;
    // These two come last because the rows, the edit mode and the position are now in place.
    Recount();
    SkipForward();
}

}  // namespace data
