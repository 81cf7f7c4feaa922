/*
 * Makes a folder whose name mkdtemp completes in place of the X's, and removes it in a destructor
 * that drops errors instead of throwing.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace wistrel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wistrel-test.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace wistrel::test
