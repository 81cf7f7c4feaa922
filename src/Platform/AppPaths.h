#pragma once

#include <filesystem>

namespace wistrel {

// Where the program keeps its files.
class AppPaths {
public:
    virtual ~AppPaths() = default;

    // The per-user application data folder, e.g. ~/.local/share/Wistrel.
    virtual std::filesystem::path applicationSupportDir() const = 0;
};

}  // namespace wistrel
