#pragma once
// Splits a connection string into provider, data source, catalog, login and
// flags, and builds one from them, for the login dialogs. A value holding ";"
// or a quote, or blanks at either end, is written in double quotes (the quote
// doubled inside) and read back whole, so no field can add items of its own.
#include <string>

namespace calvane {

class ConnectionStringBuilder {
public:
    std::string Provider;
    std::string DataSource;
    std::string Catalog;
    std::string UserID;
    std::string Password;
    bool UseIntegratedSecurity = false;
    bool SavePassword = false;

    void SetConnectionString(const std::string& text);
    std::string ConnectionString() const;
    // For display: the password as one "*" per character.
    std::string FormattedConnectionString() const;

private:
    std::string Build(bool maskPassword) const;
};

}  // namespace calvane
