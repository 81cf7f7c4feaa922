/*
 * Adds the port up digit by digit, refusing signs, spaces and other characters.
 */
#include "Utils/PortNumber.h"

namespace wistrel {

std::optional<int> parsePortNumber(std::string_view text) {
    // The length limit keeps the sum within 99999; "00080" gives 80, "000080" fails.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace wistrel
