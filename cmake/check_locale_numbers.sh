#!/usr/bin/env bash
# Fails when product, library or simulator code formats or scans a floating-
# point number with the C library's locale-following printf/scanf family.
# (The forced header locale_free_numbers.h stops strtod, atof, std::stod and
# std::to_string of a double at compile time; a format string it cannot see.)
# Those go through rt::CFormat (and rt::CStrtod to read) instead.
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"
found=$(grep -rnE --include='*.cpp' --include='*.h' \
  '(^|[^A-Za-z_:])(std::)?(s|sn|vs|vsn|f|vf)?(printf|scanf)\s*\(.*"[^"]*%[-+ #0-9.*]*[lL]?[fFgGeEaA]' \
  platform common communications instrumentation netrova devices calvane trelwin sim || true)
if [[ -n "$found" ]]; then
  echo "A floating-point conversion that follows the process locale:"
  echo "$found"
  echo "Use rt::CFormat to write and rt::CStrtod to read (platform/runtime/cnumbers.h)."
  exit 1
fi
echo "no locale-following floating-point format in the sources"
