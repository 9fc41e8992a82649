/*
 * Finds a command's route by searching for its first three letters in the joined mnemonics and
 * turning the match position into an index of the route array.
 */
#include "trelwin/link/routing_table.h"

#include "platform/runtime/strings.h"

#include <cmath>

namespace trelwin {

RoutingTables Routing;

bool ContinuesCommand(const std::string& text) {
    const std::string u = rt::UCase(text);
    return u.find('+') != std::string::npos || u.find('\\') != std::string::npos || u.find("MORE") != std::string::npos;
}

int16_t LookUpRoute(const std::string& text) {
    const std::string m = rt::UCase(text.substr(0, 3));
    const std::size_t at = m.empty() ? std::string::npos : Routing.CmdDestList.find(m);
    if (at == std::string::npos) {
        const char first = text.empty() ? '\0' : text[0];
        return first == 'q' || first == 'w' ? kRouteTcp : kRouteNone;
    }
    // Each entry takes three characters: matches at 0, 3 and 6 give 3 / 3, 6 / 3 and 9 / 3, so
    // entries 1, 2 and 3.
    const auto entry = static_cast<std::size_t>(std::nearbyint((static_cast<double>(at) + 1 + 2) / 3));
    return entry < Routing.CmdDestRoute.size() ? Routing.CmdDestRoute[entry] : int16_t{kRouteNone};
}

}  // namespace trelwin
