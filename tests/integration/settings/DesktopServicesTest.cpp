/*
 * Checks which settings program QtDesktopServices starts, using fake programs in temporary
 * folders. Each fake writes its command line to one shared file, and the tests read that file to
 * learn what ran.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Platform/Linux/QtDesktopServices.h"
#include "support/TempDir.h"
#include "support/qt/OffscreenApplication.h"

namespace wistrel {
namespace {

namespace fs = std::filesystem;

class DesktopServicesTest : public test::TempDirFixture {
protected:
    void SetUp() override {
        test::TempDirFixture::SetUp();
        test::offscreenApplication();
    }

    // A program in `dir` that writes its name and arguments to `out`.
    void installRecorder(const fs::path& dir, const std::string& name) {
        fs::create_directories(dir);
        const fs::path program = dir / name;
        // Writes under a temporary name and renames it, so a reader that sees the file finds the
        // whole line in it.
        std::ofstream(program) << "#!/bin/sh\necho \"" << name << " $*\" > '" << (tempDir() / "started").string()
                               << ".tmp' && mv '" << (tempDir() / "started").string() << ".tmp' '"
                               << (tempDir() / "started").string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    // Keeps Qt events running until the program has reported, then returns its line; without a
    // report the line is empty.
    std::string started() {
        const fs::path file = tempDir() / "started";
        test::processEventsUntil([&] { return fs::exists(file); });
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    }
};

TEST_F(DesktopServicesTest, MicrophoneSettingsStartTheFirstInstalledSoundSettings) {
    const fs::path both = tempDir() / "both";
    installRecorder(both, "gnome-control-center");
    installRecorder(both, "pavucontrol");
    QtDesktopServices services(std::vector<std::string>{both.string()});
    ASSERT_TRUE(services.openMicrophoneSettings());
    // Installed second yet chosen first: the order of preference is the service's own.
    EXPECT_EQ(started(), "pavucontrol --tab=4");

    // Otherwise the next wait would end at once with the old line.
    fs::remove(tempDir() / "started");
    const fs::path gnome = tempDir() / "gnome";
    installRecorder(gnome, "gnome-control-center");
    QtDesktopServices onlyGnome(std::vector<std::string>{gnome.string()});
    ASSERT_TRUE(onlyGnome.openMicrophoneSettings());
    EXPECT_EQ(started(), "gnome-control-center sound");

    // This folder is not created, so no program can be found and both calls report false.
    QtDesktopServices none(std::vector<std::string>{(tempDir() / "empty").string()});
    EXPECT_FALSE(none.openMicrophoneSettings());
    EXPECT_FALSE(none.openDictationSettings());
}

}  // namespace
}  // namespace wistrel
