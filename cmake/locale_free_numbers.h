// Forced into every translation unit of a GCC build. The libraries run in
// their clients' processes, and a Qt client takes its C locale from the
// desktop, so every conversion below writes or reads a decimal comma on a
// German or French desktop. Numbers in files, records, settings and on the
// wire go through platform/runtime (NumText, Val, Format, and CFormat and
// CStrtod of cnumbers.h) or std::to_chars/from_chars instead, which never follow the
// process locale. A use of these declarations warns, and fails the tests' build.
#pragma once
#ifdef __cplusplus
#include <cstdlib>
#include <string>

#define TRELWIN_LOCALE_FOLLOWING [[deprecated("follows the process locale; use rt::CFormat/rt::CStrtod of platform/runtime/cnumbers.h or std::to_chars/from_chars")]]

extern "C" {
TRELWIN_LOCALE_FOLLOWING double strtod(const char*, char**) noexcept;
TRELWIN_LOCALE_FOLLOWING float strtof(const char*, char**) noexcept;
TRELWIN_LOCALE_FOLLOWING long double strtold(const char*, char**) noexcept;
TRELWIN_LOCALE_FOLLOWING double atof(const char*) noexcept;
}

namespace std {
inline namespace __cxx11 {
TRELWIN_LOCALE_FOLLOWING string to_string(float);
TRELWIN_LOCALE_FOLLOWING string to_string(double);
TRELWIN_LOCALE_FOLLOWING string to_string(long double);
TRELWIN_LOCALE_FOLLOWING float stof(const string&, size_t*);
TRELWIN_LOCALE_FOLLOWING double stod(const string&, size_t*);
TRELWIN_LOCALE_FOLLOWING long double stold(const string&, size_t*);
}  // namespace __cxx11
}  // namespace std

#undef TRELWIN_LOCALE_FOLLOWING
#endif
