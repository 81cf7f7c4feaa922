#pragma once

#include <filesystem>
#include <utility>

#include "Platform/AppPaths.h"

namespace wistrel::test {

// AppPaths with the application data folder of the test's choosing.
class FakeAppPaths : public AppPaths {
public:
    explicit FakeAppPaths(std::filesystem::path supportDir) : supportDir_(std::move(supportDir)) {}
    std::filesystem::path applicationSupportDir() const override { return supportDir_; }

private:
    std::filesystem::path supportDir_;
};

}  // namespace wistrel::test
