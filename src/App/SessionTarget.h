#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wistrel {

// The insertion target captured at key-down, as the session sees it: the
// application that had the focus and, with accessibility trust, its focused
// element (opaque here; only the text inserter and the correction detector
// look into it) and the end of that element's text.
struct SessionTarget {
    std::int32_t pid = -1;
    std::optional<std::string> bundleIdentifier;
    std::shared_ptr<void> focusedElement;
    std::optional<std::string> context;
    // The active window, so that activation returns to that window.
    std::uint64_t windowId = 0;
};

}  // namespace wistrel
