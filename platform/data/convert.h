#pragma once
// Conversions between the layer's values and Qt SQL's, inside the layer only.
#include <QDateTime>
#include <QSqlField>
#include <QSqlQuery>
#include <QVariant>

#include <string>
#include <vector>

#include "platform/data/data.h"
#include "platform/ui/latin1.h"

namespace data::detail {

using ui::Q;
using ui::S;

QDateTime DateTimeOf(const automation::Date& d);
automation::Date DateOf(const QDateTime& t);
// A date text as SQLite keeps it ("yyyy-MM-dd hh:mm:ss"); parses the forms it may hold.
QString SqliteDateText(const automation::Date& d);
bool ParseDateText(const QString& text, automation::Date& out);

// The value bound for v; type is the column's or parameter's (Variant: from v).
QVariant ToQt(const Variant& v, Backend backend, DataType type = DataType::Variant);
// The value read from a column of the given type (Null stays Null).
Variant FromQt(const QVariant& v, DataType type);

// The type of a column from Qt's field and (SQLite) its declared type.
DataType TypeOf(const QSqlField& f, const std::string& declared);

// Prepares sql, binds values in order and runs it; raises through the connection on failure.
void Run(Connection& cn, QSqlQuery& q, const std::string& sql, const std::vector<QVariant>& values);

// Runs a statement the layer keeps prepared on the connection; the query
// stays valid until the next use of the same text.
QSqlQuery& RunPrepared(Connection& cn, const std::string& sql, const std::vector<QVariant>& values);

}  // namespace data::detail
