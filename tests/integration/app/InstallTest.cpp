/*
 * Runs a real cmake install of the build tree holding the running test binary into a temporary
 * prefix, then reads the executable, desktop entry and icon back from disk. The later checks look
 * at what the command left there, so a failed install stops the test at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/TempDir.h"

namespace wistrel {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

class InstallTest : public test::TempDirFixture {};

TEST_F(InstallTest, InstallsTheExecutableItsDesktopEntryAndTheIconInTheirXdgPlaces) {
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
    // The space puts the quoting to the test: the shell sees both paths in single quotes, while
    // the Exec line has to carry double ones.
    const fs::path prefix = tempDir() / "prefix with space";
    const std::string command =
        "cmake --install '" + build.string() + "' --prefix '" + prefix.string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const fs::path executable = prefix / "bin" / "wistrel";
    ASSERT_TRUE(fs::exists(executable));
    EXPECT_NE(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::none);

    const std::string entry = readFile(prefix / "share" / "applications" / "wistrel.desktop");
    // Searching backwards from position 0 can match only at the very start, so a single byte
    // before the header gives npos.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=wistrel\n"), std::string::npos) << entry;
    // The entry names the installed executable, quoted for the space in it.
    EXPECT_NE(entry.find("\nExec=\"" + executable.string() + "\"\n"), std::string::npos) << entry;

    const std::string icon = readFile(prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "wistrel.svg");
    EXPECT_EQ(icon.rfind("<svg ", 0), 0u) << icon;
    EXPECT_NE(icon.find("<rect "), std::string::npos);
}

}  // namespace
}  // namespace wistrel
