#pragma once
// Private-profile (INI) files: "[Section]" lines and "key=value" lines.
//
// Section and key names match without regard to case; names and values are
// trimmed of surrounding blanks and tabs; one pair of matching quotes ('' or
// "") around a value is dropped when it is read. Lines starting with ";" are
// comments. Reading accepts LF or CR LF; writing writes CR LF and keeps every
// other line of the file as it was. The file name is found without regard to
// case, like every other existing file.
#include <cstddef>
#include <string>

namespace sys {

// The classic call. Returns exactly the characters the caller's buffer of
// bufferSize bytes would report through the call's count:
//  - section null: every section name followed by a NUL ("A\0B\0"); the final
//    extra NUL of the buffer is not part of the result;
//  - key null: the section's key names, likewise (the default when the section
//    is missing or has no keys);
//  - otherwise the value, or def (trailing blanks removed) when the file,
//    section or key is missing.
// Clipping: a value longer than bufferSize - 1 is cut to bufferSize - 1
// characters; a name list longer than bufferSize - 2 is cut to bufferSize - 2
// (its last name cut short). A bufferSize of 0 gives "".
std::string GetPrivateProfileString(const std::string* section, const std::string* key,
                                    const std::string& def, const std::string& file,
                                    size_t bufferSize = 8192);

// The value read as a whole number: its leading optional sign and decimal
// digits (0 when none); def when the key is missing.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int def,
                         const std::string& file);

// section null: nothing to write, true. key null: removes the section (every
// section of that name). value null: removes the key. Otherwise sets the key,
// adding the section and the key as needed; the file is created when missing.
// The new file is written beside the old one and renamed over it. False when
// the file cannot be read or written.
bool WritePrivateProfileString(const std::string* section, const std::string* key,
                               const std::string* value, const std::string& file);

}  // namespace sys
