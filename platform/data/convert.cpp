/*
 * Carries values between the layer's Variant and Qt SQL's QVariant in both directions, picks the
 * DataType a column is read as, and runs statements with their values bound. On the way out, ToQt
 * turns a Variant into what is bound, and Run or RunPrepared binds the results by position. On the
 * way back, TypeOf chooses a column's type and FromQt uses such a type to build the Variant. Dates
 * pass through DateTimeOf and DateOf, which work in whole seconds and clock fields. The functions
 * keep no state of their own; failed statements are raised through the Connection.
 */
#include <QDate>
#include <QSqlError>
#include <QTime>
#include <QTimeZone>

#include <cmath>

#include "platform/data/convert.h"

namespace data::detail {

namespace {
// Day 0 of the serial count, so serial 2.5 is 1900-01-01 12:00.
const QDate kEpoch(1899, 12, 30);
}

// The whole part of the serial counts days and the fraction, taken without its sign, is the time
// of day: -1.25 is day -1 at 06:00, that is 1899-12-29 06:00.
QDateTime DateTimeOf(const automation::Date& d) {
    double whole = std::trunc(d.serial);
    double frac = std::fabs(d.serial - whole);
    int64_t secs = std::llround(frac * 86400.0);
    // Rounding can reach a full day: 1.999999 gives 86400 seconds, which becomes day 2 at 00:00.
    // QTime::addSecs wraps at midnight, so without the carry the day would be lost.
    if (secs >= 86400) {
        secs -= 86400;
        whole += d.serial < 0 ? -1 : 1;
    }
    QDate day = kEpoch.addDays(static_cast<qint64>(whole));
    // UTC has no daylight-saving gaps, so each clock time exists and formats back unchanged.
    return QDateTime(day, QTime(0, 0).addSecs(static_cast<int>(secs)), QTimeZone::utc());
}

// Takes the clock fields as t shows them, with no zone conversion; milliseconds are dropped.
automation::Date DateOf(const QDateTime& t) {
    QDate day = t.date();
    QTime tm = t.time();
    return automation::Date::FromParts(day.year(), day.month(), day.day(), tm.hour(), tm.minute(), tm.second());
}

// Fixed width with the year first, so for four-digit years comparing the texts also compares the
// dates.
QString SqliteDateText(const automation::Date& d) {
    QDateTime t = DateTimeOf(d);
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A form must match the whole text, so the forms are tried in turn until one fits. On failure out
// is left untouched.
bool ParseDateText(const QString& text, automation::Date& out) {
    static const char* forms[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz",
                                  "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"};
    for (const char* f : forms) {
        QDateTime t = QDateTime::fromString(text, QString::fromLatin1(f));
        if (t.isValid()) {
            out = DateOf(t);
            return true;
        }
    }
    return false;
}

QVariant ToQt(const Variant& v, Backend backend, DataType type) {
    using automation::VarType;
    // A null still carries a type, chosen from the column because the value has none. Booleans
    // share int with the integers since they are bound as 1/0.
    if (v.IsEmpty() || v.IsNull()) {
        switch (type) {
            case DataType::SmallInt:
            case DataType::Integer:
            case DataType::Boolean: return QVariant(QMetaType::fromType<int>());
            case DataType::BigInt: return QVariant(QMetaType::fromType<qlonglong>());
            case DataType::Single:
            case DataType::Double:
            case DataType::Currency:
            case DataType::Numeric: return QVariant(QMetaType::fromType<double>());
            case DataType::Date:
                return backend == Backend::Postgres ? QVariant(QMetaType::fromType<QDateTime>())
                                                    : QVariant(QMetaType::fromType<QString>());
            case DataType::VarBinary:
            case DataType::LongVarBinary: return QVariant(QMetaType::fromType<QByteArray>());
            default: return QVariant(QMetaType::fromType<QString>());
        }
    }
    if (IsBinaryType(type)) {
        std::string s = v.ToString();
        // The explicit size keeps zero bytes inside the data.
        return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
    }
    // An untyped parameter (DataType::Variant) is treated as a date or Boolean by what the value
    // itself holds; this has to come before the general switches below, which have no case for
    // either.
    if (type == DataType::Date || (type == DataType::Variant && v.Type() == VarType::Date)) {
        automation::Date d = v.ToDate();
        if (backend == Backend::Postgres) return DateTimeOf(d).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return SqliteDateText(d);
    }
    if (type == DataType::Boolean || (type == DataType::Variant && v.Type() == VarType::Boolean)) {
        // Booleans are kept as 1/0 (a BIT column is SMALLINT on the server), so
        // "[Flag] = 1" finds the true rows on both back-ends
        return QVariant(v.ToBoolean() ? 1 : 0);
    }
    if (IsTextType(type)) return Q(v.ToString());
    switch (type) {
        case DataType::SmallInt: return QVariant(static_cast<int>(v.ToInteger()));
        case DataType::Integer: return QVariant(static_cast<int>(v.ToLong()));
        // Halves round away from zero: 2.5 binds 3.
        case DataType::BigInt: return QVariant(static_cast<qlonglong>(std::llround(v.ToDouble())));
        case DataType::Single:
        case DataType::Double:
        case DataType::Numeric: return QVariant(v.ToDouble());
        case DataType::Currency: return QVariant(v.ToCurrency().ToDouble());
        default: break;
    }
    // Column types not settled above end here, and the value's own type decides; what is not a
    // number is bound as text.
    switch (v.Type()) {
        case VarType::Integer:
        case VarType::Long: return QVariant(static_cast<int>(v.ToLong()));
        case VarType::Single:
        case VarType::Double: return QVariant(v.ToDouble());
        case VarType::Currency: return QVariant(v.ToCurrency().ToDouble());
        default: return Q(v.ToString());
    }
}

Variant FromQt(const QVariant& v, DataType type) {
    if (!v.isValid() || v.isNull()) return Variant::Null();
    switch (type) {
        case DataType::Boolean: {
            if (v.typeId() == QMetaType::Bool) return Variant(v.toBool());
            // A Boolean may arrive as text: words are matched without regard to case, and a number
            // counts as true unless zero, so "-1" is true and "no" is false.
            if (v.typeId() == QMetaType::QString) {
                QString s = v.toString().trimmed().toLower();
                return Variant(s == "true" || s == "t" || s == "yes" || (s.toLongLong() != 0));
            }
            return Variant(v.toLongLong() != 0);
        }
        case DataType::SmallInt:
        case DataType::Integer:
        case DataType::BigInt: {
            bool ok = false;
            qlonglong n = v.toLongLong(&ok);
            // Text that is not a whole number, such as "2.5", is left to NumberFromText.
            if (!ok) return Variant(automation::NumberFromText(S(v.toString())));
            // The value is widened rather than cut when it does not fit: 40000 in a SmallInt
            // column comes back as 32-bit, 3000000000 as a double.
            if (type == DataType::SmallInt && n >= -32768 && n <= 32767) return Variant(static_cast<int16_t>(n));
            if (n >= INT32_MIN && n <= INT32_MAX) return Variant(static_cast<int32_t>(n));
            return Variant(static_cast<double>(n));
        }
        case DataType::Single: return Variant(static_cast<float>(v.toDouble()));
        case DataType::Double:
        case DataType::Numeric: return Variant(v.toDouble());
        case DataType::Currency: return Variant(automation::Currency::FromDouble(v.toDouble()));
        case DataType::Date: {
            if (v.typeId() == QMetaType::QDateTime) return Variant(DateOf(v.toDateTime()));
            if (v.typeId() == QMetaType::QDate) return Variant(DateOf(v.toDate().startOfDay(QTimeZone::utc())));
            automation::Date d;
            if (ParseDateText(v.toString(), d)) return Variant(d);
            // Text in none of the known forms is handed on as it is, so a Date column can yield a
            // text Variant. "12:30:00" is one case, having no date part.
            return Variant(S(v.toString()));
        }
        case DataType::VarBinary:
        case DataType::LongVarBinary: {
            QByteArray b = v.toByteArray();
            return Variant(std::string(b.constData(), static_cast<size_t>(b.size())));
        }
        default: break;
    }
    if (IsTextType(type)) return Variant(S(v.toString()));
    // With no usable column type, the type Qt delivered decides.
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong: {
            qlonglong n = v.toLongLong();
            if (n >= INT32_MIN && n <= INT32_MAX) return Variant(static_cast<int32_t>(n));
            return Variant(static_cast<double>(n));
        }
        case QMetaType::Double: return Variant(v.toDouble());
        case QMetaType::Bool: return Variant(v.toBool());
        case QMetaType::QDateTime: return Variant(DateOf(v.toDateTime()));
        case QMetaType::QByteArray: {
            QByteArray b = v.toByteArray();
            return Variant(std::string(b.constData(), static_cast<size_t>(b.size())));
        }
        default: return Variant(S(v.toString()));
    }
}

// The declared type wins when it is recognised; otherwise the field's Qt type is used. The
// comparisons are case-sensitive and expect upper case, as Connection::DeclaredTypes describes its
// result.
DataType TypeOf(const QSqlField& f, const std::string& declared) {
    if (!declared.empty()) {
        const std::string& d = declared;
        // Matches anywhere in the text, so a length does not matter: "VARCHAR(50)" is found by
        // "CHAR".
        auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
        if (has("BOOL") || d == "BIT" || d == "YESNO") return DataType::Boolean;
        // SMALLINT and BIGINT both contain "INT", so they must be tested before it.
        if (has("SMALLINT")) return DataType::SmallInt;
        if (has("BIGINT")) return DataType::BigInt;
        if (has("INT") || d == "COUNTER" || d == "SERIAL") return DataType::Integer;
        if (has("DATE") || has("TIME")) return DataType::Date;
        if (has("CURRENCY") || has("MONEY")) return DataType::Currency;
        if (has("NUMERIC") || has("DECIMAL")) return DataType::Numeric;
        if (has("REAL") && !has("DOUBLE")) return DataType::Single;
        if (has("FLOA") || has("DOUB")) return DataType::Double;
        if (has("BLOB") || has("BINARY") || has("IMAGE") || has("BYTEA")) return DataType::LongVarBinary;
        if (has("MEMO") || has("TEXT") || has("CLOB")) return DataType::LongVarWChar;
        if (has("CHAR")) return DataType::VarWChar;
    }
    switch (f.metaType().id()) {
        case QMetaType::Bool: return DataType::Boolean;
        case QMetaType::Short: return DataType::SmallInt;
        case QMetaType::Int: return DataType::Integer;
        case QMetaType::LongLong: return DataType::BigInt;
        case QMetaType::Float: return DataType::Single;
        case QMetaType::Double: return DataType::Double;
        case QMetaType::QDateTime:
        case QMetaType::QDate:
        case QMetaType::QTime: return DataType::Date;
        case QMetaType::QByteArray: return DataType::LongVarBinary;
        // A text field without a positive length counts as long text.
        case QMetaType::QString: return f.length() > 0 ? DataType::VarWChar : DataType::LongVarWChar;
        default: return DataType::Variant;
    }
}

void Run(Connection& cn, QSqlQuery& q, const std::string& sql, const std::vector<QVariant>& values) {
    // Has to be set before the query runs; the rows can then be walked forwards only, which spares
    // Qt from caching them.
    q.setForwardOnly(true);
    if (values.empty()) {
        // nothing to bind: run it as it stands (the server cannot prepare DDL)
        if (!q.exec(Q(sql))) cn.RaiseBackendError("The statement failed", S(q.lastError().text()));
        return;
    }
    // RaiseBackendError does not return, so a failed prepare never reaches the binding.
    if (!q.prepare(Q(sql))) cn.RaiseBackendError("Cannot prepare the statement", S(q.lastError().text()));
    for (size_t i = 0; i < values.size(); ++i) q.bindValue(static_cast<int>(i), values[i]);
    if (!q.exec()) cn.RaiseBackendError("The statement failed", S(q.lastError().text()));
}

// The QSqlQuery belongs to the connection and is shared by callers using the same sql, so read the
// rows before running that text again.
QSqlQuery& RunPrepared(Connection& cn, const std::string& sql, const std::vector<QVariant>& values) {
    QSqlQuery& q = cn.Prepared(sql);
    // Releases the result set of the previous run but keeps the statement prepared, ready for new
    // values.
    q.finish();
    // Positions count from 0, so values must be in the order of the placeholders in sql.
    for (size_t i = 0; i < values.size(); ++i) q.bindValue(static_cast<int>(i), values[i]);
    if (!q.exec()) cn.RaiseBackendError("The statement failed", S(q.lastError().text()));
    return q;
}

}  // namespace data::detail
