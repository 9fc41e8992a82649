#pragma once
// What the instrument libraries say about a peer's reply: the reply as a
// message may show it, and the error of a reply that holds no number where
// a number was asked for.
#include <string>

namespace common {

// A reply as a message may show it: control characters as [hh], at most 40
// characters.
std::string Printable(const std::string& reply);

// 0x80004005 with source: "The reply "<reply>" is not a number.". A value
// the instrument did not give must never read as 0.
[[noreturn]] void RaiseNotANumber(const std::string& source, const std::string& reply);

}  // namespace common
