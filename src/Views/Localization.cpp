/*
 * Texts go through one process-wide lookup function, and the key itself is the result while none
 * is installed.
 */
#include "Views/Localization.h"

#include <utility>

namespace wistrel::Localization {

namespace {

Lookup& installed() {
    static Lookup lookup;
    return lookup;
}

}  // namespace

void install(Lookup lookup) { installed() = std::move(lookup); }

std::string text(std::string_view key) {
    const auto& lookup = installed();
    return lookup ? lookup(key) : std::string(key);
}

std::string format(std::string_view key, std::string_view value) {
    std::string result = text(key);
    // Only the first "%1" is replaced; a translated text without one comes back unchanged, so the
    // value does not appear.
    if (auto at = result.find("%1"); at != std::string::npos) result.replace(at, 2, value);
    return result;
}

}  // namespace wistrel::Localization
