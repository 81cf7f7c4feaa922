/*
 * Picks the data folder once, at construction, without creating it: an absolute XDG_DATA_HOME,
 * else a non-empty HOME, else the temporary directory.
 */
#include "Platform/Linux/XdgAppPaths.h"

#include <cstdlib>

namespace wistrel {

namespace {
std::filesystem::path dataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local/share";
    return std::filesystem::temp_directory_path();
}
}  // namespace

XdgAppPaths::XdgAppPaths() : dir_(dataHome() / "Wistrel") {}

}  // namespace wistrel
