#pragma once

#include <string>

namespace wistrel {

// Facts about the system the program runs on.
class AppInfo {
public:
    virtual ~AppInfo() = default;

    // The operating system's name and release, e.g. "Linux 6.1.0-18-amd64".
    virtual std::string osVersion() const = 0;
};

}  // namespace wistrel
