#pragma once
// The C library's number conversions, always in the "C" locale.
//
// A Qt program takes its C locale from the desktop when it starts, and the
// libraries run inside their clients' processes, so a plain %f of snprintf,
// strtod or std::to_string(double) writes and reads a decimal comma on a
// German or French desktop. Everything the system writes to or reads from a
// file, a record, a setting, a unit, an instrument, a database or a sheet
// goes through these (or through NumText/Val/Format, or std::to_chars and
// std::from_chars), so that the bytes and the values are the same under every
// locale. The C locale is set for the calling thread only, for the length of
// one conversion; the process locale is never touched.
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace rt {

namespace detail {
inline locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}
}  // namespace detail

// The C locale on this thread for a scope: for the conversions below, and
// around a library of others that formats numbers with the C library (the
// .xlsx writer).
class CLocaleScope {
public:
    CLocaleScope() : old_(uselocale(detail::CLocale())) {}
    ~CLocaleScope() { uselocale(old_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t old_;
};

// snprintf in the C locale.
[[gnu::format(printf, 3, 4)]] inline int CFormat(char* buf, std::size_t size, const char* format, ...) {
    CLocaleScope c;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, size, format, args);
    va_end(args);
    return n;
}

// strtod, strtof and atof in the C locale: the same skipping of blanks, signs,
// exponents, "inf" and "nan" and the same end pointer as the C library's.
inline double CStrtod(const char* text, char** end = nullptr) { return strtod_l(text, end, detail::CLocale()); }
inline float CStrtof(const char* text, char** end = nullptr) { return strtof_l(text, end, detail::CLocale()); }
inline double CAtof(const char* text) { return strtod_l(text, nullptr, detail::CLocale()); }

// std::to_string of a floating-point value ("%f") in the C locale.
inline std::string CToString(double v) {
    char buf[512];  // the widest "%f" of a double has 317 characters
    CFormat(buf, sizeof buf, "%f", v);
    return buf;
}

}  // namespace rt
