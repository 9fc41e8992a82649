#include "calvane/database/ConnectionStringBuilder.h"

#include <cctype>
#include <vector>

#include "platform/data/data.h"
#include "platform/runtime/strings.h"

namespace calvane {

namespace {

// The items at every ";" outside double or single quotes.
std::vector<std::string> ConnectionItems(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::string cur;
    char quote = 0;
    bool inValue = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            cur += c;
            if (c == quote) {
                if (i + 1 < text.size() && text[i + 1] == quote) {
                    cur += text[++i];
                } else {
                    quote = 0;
                }
            }
            continue;
        }
        if (c == ';') {
            items.push_back(cur);
            cur.clear();
            inValue = false;
            continue;
        }
        if (c == '=') inValue = true;
        // a quote opens a quoted value only where the value starts
        if (inValue && (c == '"' || c == '\'') && rt::Trim(cur.substr(cur.find('=') + 1)).empty()) quote = c;
        cur += c;
    }
    items.push_back(cur);
    return items;
}

std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        const char q = v.front();
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            out += v[i];
            if (v[i] == q && i + 2 < v.size() && v[i + 1] == q) ++i;
        }
        return out;
    }
    return v;
}

// The SQL Server providers, whose strings carry the catalog and the security
// items; the name is compared without regard to case.
bool IsServerProvider(const std::string& provider) {
    const std::string p = rt::AsciiUpper(rt::Trim(provider));
    return p.rfind("SQL", 0) == 0 || p.rfind("MSOLEDBSQL", 0) == 0;
}

}  // namespace

// A string read here describes the whole connection: what it does not say is
// not kept from an earlier one, the two flags included.
void ConnectionStringBuilder::SetConnectionString(const std::string& text) {
    Provider.clear();
    DataSource.clear();
    Catalog.clear();
    UserID.clear();
    Password.clear();
    UseIntegratedSecurity = false;
    SavePassword = false;
    for (const std::string& item : ConnectionItems(text)) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            // A bare item only ever means the flag; an empty one (";;" or a
            // trailing ";") says nothing and changes nothing.
            if (rt::AsciiUpper(rt::Trim(item)) == "PERSIST SECURITY INFO") SavePassword = true;
            continue;
        }
        const std::string key = rt::AsciiUpper(rt::Trim(item.substr(0, eq)));
        const std::string value = Unquote(rt::Trim(item.substr(eq + 1)));
        if (key == "PROVIDER") Provider = value;
        else if (key == "DATA SOURCE" || key == "SERVER") DataSource = value;
        else if (key == "INITIAL CATALOG" || key == "DATABASE") Catalog = value;
        else if (key == "USER ID" || key == "UID") UserID = value;
        else if (key == "PASSWORD" || key == "PWD") Password = value;
        else if (key == "INTEGRATED SECURITY") UseIntegratedSecurity = rt::AsciiUpper(value) == "TRUE" || rt::AsciiUpper(value) == "SSPI";
        else if (key == "PERSIST SECURITY INFO") SavePassword = rt::AsciiUpper(value) == "TRUE";
    }
}

std::string ConnectionStringBuilder::Build(bool maskPassword) const {
    auto v = [](const std::string& s) { return data::QuoteConnectionValue(s); };
    std::string out;
    if (!Provider.empty()) out = "Provider=" + v(Provider);
    if (!DataSource.empty()) out += ";Data Source=" + v(DataSource);
    if (!UserID.empty()) out += ";User ID=" + v(UserID);
    if (!Password.empty()) out += ";Password=" + (maskPassword ? std::string(Password.size(), '*') : v(Password));
    if (IsServerProvider(Provider)) {
        if (!Catalog.empty()) out += ";Initial Catalog=" + v(Catalog);
        out += std::string(";Persist Security Info=") + (SavePassword ? "True" : "False");
        if (UseIntegratedSecurity) out += ";Integrated Security=SSPI";
    }
    return out;
}

std::string ConnectionStringBuilder::ConnectionString() const { return Build(false); }
std::string ConnectionStringBuilder::FormattedConnectionString() const { return Build(true); }

}  // namespace calvane
