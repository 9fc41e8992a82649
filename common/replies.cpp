/*
 * Makes a peer's reply readable inside an error message, and raises the not-a-number error with
 * that text quoted.
 */
#include "common/replies.h"

#include "platform/automation/error.h"

namespace common {

std::string Printable(const std::string& reply) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so a byte from 128 up cannot give a negative index into hex.
    for (unsigned char c : reply.substr(0, 40)) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            out += '[';
            // High half first: a carriage return, 13, becomes [0D].
            out += hex[c >> 4];
            out += hex[c & 15];
            out += ']';
        }
    }
    return reply.size() > 40 ? out + "..." : out;
}

void RaiseNotANumber(const std::string& source, const std::string& reply) {
    automation::RaiseFail(source, "The reply \"" + Printable(reply) + "\" is not a number.");
}

}  // namespace common
