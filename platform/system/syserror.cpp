#include "platform/system/syserror.h"

#include <string.h>

namespace sys {

namespace {
// strerror_r comes in two shapes; take whichever the C library offers.
[[maybe_unused]] std::string fromStrerror(int rc, const char* buf, int errnum) {
    if (rc != 0) return "Unknown error " + std::to_string(errnum);
    return buf;
}
[[maybe_unused]] std::string fromStrerror(const char* text, const char*, int) { return text; }
}  // namespace

std::string SystemErrorText(int errnum) {
    char buf[256] = {};
    return fromStrerror(::strerror_r(errnum, buf, sizeof buf), buf, errnum);
}

}  // namespace sys
