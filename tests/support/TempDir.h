#pragma once

#include <filesystem>

#include <gtest/gtest.h>

namespace wistrel::test {

// A fresh empty folder under the system temp folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A test whose cases each get their own TempDir.
class TempDirFixture : public ::testing::Test {
protected:
    const std::filesystem::path& tempDir() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace wistrel::test
