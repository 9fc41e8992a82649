#pragma once
// Paths and file-system look-ups.
//
// The system's files were named for a file system that ignores letter case and
// separates folders with "\": readers take either separator, drop a drive
// prefix, and find an existing file or folder whatever the case of its name.
// New paths are written with "/".
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// "\" and "/" both separate; a drive prefix ("C:") is dropped; runs of
// separators become one "/". "C:\DATA\\RUN" gives "/DATA/RUN".
std::string NormalizePath(std::string_view path);

// The existing path that matches path component by component without regard
// to letter case (an exact match is preferred). Relative paths are resolved
// from the current folder and stay relative. nullopt when a component is missing.
std::optional<std::string> FindCaseInsensitive(std::string_view path);

// True when text may become part of a file name: it holds no "/", no "\",
// no ".." and no NUL.
bool IsSafeNameComponent(std::string_view text);

// An existing file that is not a folder (symbolic links followed), found
// without regard to case.
bool FileExists(std::string_view path);
// An existing folder, found without regard to case.
bool FolderExists(std::string_view path);

// The classic first-match directory search. pattern is a folder followed by a
// name that may hold "*" and "?" ("*.*" matches every name, with or without a
// dot); an empty name (pattern ends with a separator) searches "*". Names are
// matched without regard to case. Normal files only, unless foldersToo, when
// folders match too, "." and ".." included. Names beginning with a dot count
// as hidden and never match. The result is the entry's name (no folder), the
// first in name order ("." and ".." first); nullopt when nothing matches or
// the folder does not exist.
std::optional<std::string> DirFirstMatch(const std::string& pattern, bool foldersToo);

// True when name matches the wildcard pattern as the classic search does
// (case-insensitive; "*.*" and "*" match everything).
bool WildcardMatch(std::string_view pattern, std::string_view name);

// a and b joined by exactly one "/" (either may be empty); normalized.
std::string PathJoin(std::string_view a, std::string_view b);

// The folder for temporary files ($TMPDIR, else /tmp), without a final "/".
std::string TempFolder();
// A fresh file name (no folder) for a temporary file: "rad" + 5 hex digits + ".tmp".
std::string TempName();

// The part of a normalized path after its last "/", and the part before it.
std::string FileNamePart(std::string_view path);
std::string FolderPart(std::string_view path);

// ASCII and Latin-1 letter folding used by every case-insensitive comparison.
unsigned char FoldCase(unsigned char c);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace sys
