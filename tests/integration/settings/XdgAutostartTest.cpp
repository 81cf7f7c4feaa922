/*
 * Tests launch at login as kept in a desktop entry in the autostart folder. The tests register and
 * unregister through the class or write the entry by hand, then compare the status, the file and
 * its folder. The status is worked out from the file each time it is asked, so an entry changed
 * from outside counts at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Platform/Linux/XdgAutostartLoginItems.h"
#include "support/TempDir.h"

namespace wistrel {
namespace {

namespace fs = std::filesystem;
using Status = LoginItems::Status;

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

class XdgAutostartTest : public test::TempDirFixture {
protected:
    // Neither "config" nor "autostart" exists at first, so registering has to create both levels.
    fs::path autostart() const { return tempDir() / "config" / "autostart"; }
};

TEST_F(XdgAutostartTest, RegisterWritesAnEntryNamingTheExecutableAndUnregisterRemovesIt) {
    XdgAutostartLoginItems items(autostart(), "/opt/wistrel/bin/wistrel");
    EXPECT_EQ(items.status(), Status::notRegistered);
    ASSERT_TRUE(items.registerApp().ok());
    EXPECT_EQ(items.status(), Status::enabled);
    const std::string text = readFile(autostart() / "wistrel.desktop");
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Wistrel\n"), std::string::npos) << text;
    // The line breaks on both sides make this match a whole line, so no quotes or arguments were
    // added to a plain path.
    EXPECT_NE(text.find("\nExec=/opt/wistrel/bin/wistrel\n"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat((autostart() / "wistrel.desktop").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: writable by the owner,
    // readable by all.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Written through a temporary file renamed into place: nothing else is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);

    ASSERT_TRUE(items.unregisterApp().ok());
    EXPECT_FALSE(fs::exists(autostart() / "wistrel.desktop"));
    EXPECT_EQ(items.status(), Status::notRegistered);
    EXPECT_TRUE(items.unregisterApp().ok()) << "nothing to remove is no failure";
}

TEST_F(XdgAutostartTest, EnabledOnlyWhenTheEntryNamesThisExecutableAndIsNotHidden) {
    fs::create_directories(autostart());
    const fs::path file = autostart() / "wistrel.desktop";
    // Arguments after the path and quotes around it still name this executable. Hidden=true
    // switches the entry off, and an Exec line counts only inside the [Desktop Entry] group.
    const std::pair<std::string, Status> cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/wistrel\n", Status::enabled},
        {"[Desktop Entry]\nExec=/usr/bin/wistrel --flag\n", Status::enabled},
        {"[Desktop Entry]\nExec=\"/usr/bin/wistrel\"\n", Status::enabled},
        {"[Desktop Entry]\nExec=/usr/bin/wistrel\nHidden=true\n", Status::notRegistered},
        {"[Desktop Entry]\nExec=/usr/local/bin/wistrel\n", Status::notRegistered},
        {"[Desktop Entry]\nName=Wistrel\n", Status::notRegistered},
        {"[Other Group]\nExec=/usr/bin/wistrel\n", Status::notRegistered},
        {"", Status::notRegistered},
    };
    XdgAutostartLoginItems items(autostart(), "/usr/bin/wistrel");
    for (const auto& [text, status] : cases) {
        SCOPED_TRACE(text);
        // The temporary stream is closed when the statement ends, so the text is on disk before
        // status() reads it.
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(items.status(), status);
    }
}

TEST_F(XdgAutostartTest, ExecutablePathsWithReservedCharactersSurviveTheEntry) {
    // Spaces, quotes, dollar signs, backslashes and backticks have a meaning in an Exec line. Each
    // path must be escaped on writing and come back unchanged on reading, or the status would not
    // be enabled.
    for (const std::string path :
         {"/home/a user/bin/wistrel", "/tmp/we\"ird/$HOME/wistrel", "/tmp/back\\slash/wistrel", "/tmp/x`y`/w"}) {
        SCOPED_TRACE(path);
        XdgAutostartLoginItems items(autostart(), path);
        ASSERT_TRUE(items.registerApp().ok());
        EXPECT_EQ(items.status(), Status::enabled);
        // "/home/a" is the first path cut at its space. An entry that lost its quoting would match
        // it by mistake.
        XdgAutostartLoginItems other(autostart(), "/home/a");
        EXPECT_EQ(other.status(), Status::notRegistered);
    }
}

TEST_F(XdgAutostartTest, AFolderThatCannotBeWrittenGivesTheReason) {
    // A file where the autostart folder should be (a read-only folder does not
    // stop root, which the test may run as).
    fs::create_directories(autostart().parent_path());
    std::ofstream(autostart()) << "not a folder";
    XdgAutostartLoginItems items(autostart(), "/usr/bin/wistrel");
    const auto result = items.registerApp();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description(), "Not a directory");
    EXPECT_EQ(items.status(), Status::notRegistered);
    // The failed attempt left the file in the way as it was, neither replaced nor emptied.
    EXPECT_EQ(readFile(autostart()), "not a folder");
}

}  // namespace
}  // namespace wistrel
