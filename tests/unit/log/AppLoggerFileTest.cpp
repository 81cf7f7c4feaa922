/*
 * Runs the logger against real files in a temporary folder and checks access modes, rotation,
 * reading back the tail, and what reaches the disk when the process exits. A test prepares files
 * or the Platform, logs through the static AppLogger calls and then inspects the folder itself.
 * The logger keeps static state, so steps that need a clean start call resetForTesting. Records
 * pass through a queue, so a flush has to come before a file is read directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Services/AppLogger.h"
#include "support/FakeAppPaths.h"
#include "support/LogFixture.h"

namespace wistrel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The rotation limit, 5 * 1024 * 1024 bytes. A file of exactly this size still takes one more
// record; one byte above it rotates first.
constexpr std::uintmax_t kFiveMiB = 5'242'880;

// Reads in binary so byte counts match the file. A file that cannot be opened gives an empty
// string, so a backup that may not exist can be appended.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type. A failed stat
// gives 0, which matches none of the modes expected here.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// A file body of exactly `size` bytes made of whole lines.
std::string bodyOfSize(std::uintmax_t size) {
    // Size must be at least 1, since the last byte is overwritten. Line feeds land on indexes 99,
    // 199 and so on; at 5,242,880 bytes the last line is 80 bytes long.
    std::string body(size, 'x');
    for (std::uintmax_t i = 99; i < size; i += 100) body[i] = '\n';
    body.back() = '\n';
    return body;
}

class AppLoggerFileTest : public test::LogFixture {};

TEST_F(AppLoggerFileTest, SetupMakesThePrivateFolderAndAnEmptyCurrentFile) {
    // With a mask of 0, privacy can come from nothing but the modes the logger sets; a stricter
    // inherited mask could hide a missing one. The mask is process-wide, so it is restored right
    // after setup.
    const mode_t old = ::umask(0);
    AppLogger::setup();
    ::umask(old);
    EXPECT_EQ(AppLogger::logDir(), logDir());
    ASSERT_TRUE(fs::exists(currentLogFile()));
    EXPECT_EQ(fs::file_size(currentLogFile()), 0u);
    EXPECT_EQ(modeOf(supportDir()), 0700u);
    EXPECT_EQ(modeOf(logDir()), 0700u);
    EXPECT_EQ(modeOf(currentLogFile()), 0600u);
    EXPECT_EQ(AppLogger::readLogs(500), "(no logs yet)");
}

TEST_F(AppLoggerFileTest, ExistingFolderAndFilesAreMadePrivate) {
    fs::create_directories(logDir());
    ::chmod(logDir().c_str(), 0755);
    writeFile(currentLogFile(), "{}\n");
    ::chmod(currentLogFile().c_str(), 0644);
    AppLogger::setup();
    AppLogger::info(LogComponent::ui, "e");
    AppLogger::flush();
    EXPECT_EQ(modeOf(logDir()), 0700u);
    EXPECT_EQ(modeOf(currentLogFile()), 0600u);
}

TEST_F(AppLoggerFileTest, RecordBeforeSetupIsWrittenAndTheFolderMade) {
    AppLogger::info(LogComponent::ui, "early", {.msg = "before setup"});
    AppLogger::flush();
    EXPECT_EQ(modeOf(logDir()), 0700u);
    EXPECT_EQ(modeOf(currentLogFile()), 0600u);
    AppLogger::setup();
    AppLogger::info(LogComponent::ui, "late");
    const auto records = logRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["event"], "early");
    EXPECT_EQ(records[1]["event"], "late");
}

TEST_F(AppLoggerFileTest, RecordBeforeAnyPathsIsKeptUntilTheFolderIsKnown) {
    Platform withoutPaths = Platform::current();
    const auto paths = withoutPaths.paths;
    // The change touches this copy alone until install publishes it; the reset then makes the
    // logger forget a folder it may already have worked out.
    withoutPaths.paths = nullptr;
    Platform::install(withoutPaths);
    AppLogger::resetForTesting();
    AppLogger::info(LogComponent::ui, "no_paths_yet");
    AppLogger::flush();
    EXPECT_EQ(AppLogger::logDir(), fs::path());

    withoutPaths.paths = paths;
    Platform::install(withoutPaths);
    AppLogger::setup();
    auto records = logRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event"], "no_paths_yet");
    AppLogger::info(LogComponent::ui, "with_paths");
    records = logRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["event"], "with_paths");
}

TEST_F(AppLoggerFileTest, FolderIsComputedOnceUntilReset) {
    AppLogger::setup();
    Platform other = Platform::current();
    const auto mine = other.paths;
    other.paths = std::make_shared<test::FakeAppPaths>(tempDir() / "elsewhere");
    Platform::install(other);
    // The new paths are installed, but the logger still answers with the folder computed at setup;
    // the reset below makes it ask again.
    EXPECT_EQ(AppLogger::logDir(), logDir());
    AppLogger::resetForTesting();
    EXPECT_EQ(AppLogger::logDir(), tempDir() / "elsewhere" / "logs");
    other.paths = mine;
    Platform::install(other);
    AppLogger::resetForTesting();
}

TEST_F(AppLoggerFileTest, RotatesOnlyAboveFiveMebibytes) {
    struct Case {
        const char* name;
        std::uintmax_t initialSize;
        bool backupExists;
    };
    // At 5,242,880 bytes the first record is appended, which takes the file over the limit, and
    // the second record rotates it. At 5,242,881 the first record already rotates, so the backup
    // is the initial body and both records share the new file. An older backup is replaced either
    // way.
    const std::vector<Case> cases = {
        {"exactly 5 MiB, no backup", kFiveMiB, false},
        {"exactly 5 MiB, old backup", kFiveMiB, true},
        {"one byte more, no backup", kFiveMiB + 1, false},
        {"one byte more, old backup", kFiveMiB + 1, true},
    };
    const std::string oldBackup = "{\"old\":\"backup\"}\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppLogger::resetForTesting();
        fs::remove_all(logDir());
        const std::string initial = bodyOfSize(c.initialSize);
        writeFile(currentLogFile(), initial);
        if (c.backupExists) writeFile(backupLogFile(), oldBackup);
        AppLogger::setup();

        AppLogger::info(LogComponent::ui, "first");
        // Makes the state after the first record alone visible on disk, before the second can
        // rotate it away.
        AppLogger::flush();
        const std::string first = readFile(currentLogFile());
        AppLogger::info(LogComponent::ui, "second");
        AppLogger::flush();
        const std::string current = readFile(currentLogFile());
        const std::string backup = readFile(backupLogFile());

        if (c.initialSize == kFiveMiB) {
            // Not rotated by the first record; the file now ends one line above
            // the limit, so the second record rotates first.
            ASSERT_GT(first.size(), initial.size());
            EXPECT_EQ(first.substr(0, initial.size()), initial);
            EXPECT_EQ(backup, first);
            ASSERT_EQ(logLines().size(), 1u);
            EXPECT_EQ(logRecords()[0]["event"], "second");
        } else {
            EXPECT_EQ(backup, initial);
            const auto records = logRecords();
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[0]["event"], "first");
            EXPECT_EQ(records[1]["event"], "second");
        }
        EXPECT_EQ(current.back(), '\n');
        EXPECT_EQ(modeOf(currentLogFile()), 0600u);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(logDir())) names.push_back(entry.path().filename());
        EXPECT_THAT(names, ::testing::UnorderedElementsAre("wistrel.jsonl", "wistrel.1.jsonl"));
    }
}

TEST_F(AppLoggerFileTest, ReadLogsTable) {
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "l" + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        // Without a value the file is not created at all, whereas an empty string creates an empty
        // file.
        std::optional<std::string> backup;
        std::optional<std::string> current;
        int lastLines;
        std::string expected;
    };
    // The tail counts pieces between line feeds, not lines. Ten lines ending in a line feed make
    // 11 pieces, the last one empty, so 3 gives l9, l10 and the empty piece, and 1 gives nothing.
    // The files are joined before splitting, with no separator added. One invalid UTF-8 sequence
    // discards its whole file, so b1 disappears along with the bad line.
    const std::vector<Case> cases = {
        {"no files", std::nullopt, std::nullopt, 500, "(no logs yet)"},
        {"empty files", "", "", 500, "(no logs yet)"},
        {"last 3 of ten lines", std::nullopt, ten, 3, "l9\nl10\n"},
        {"last 0", std::nullopt, ten, 0, ""},
        {"negative counts as 0", std::nullopt, ten, -4, ""},
        {"last 1 is the empty piece", std::nullopt, ten, 1, ""},
        {"exactly all pieces", std::nullopt, ten, 11, ten},
        {"more than there are", std::nullopt, ten, 500, ten},
        {"backup then current", "b1\nb2\n", "c1\n", 3, "b2\nc1\n"},
        {"no separator between the files", "b1", "c1\n", 5, "b1c1\n"},
        {"backup only", "b1\n", std::nullopt, 5, "b1\n"},
        {"invalid backup contributes nothing", "b1\n\xFF\xFE\n", "c1\n", 5, "c1\n"},
        {"invalid current contributes nothing", "b1\n", "c\xC3\n", 5, "b1\n"},
        {"both invalid", "\xC0\xAF\n", "\xED\xA0\x80\n", 5, "(no logs yet)"},
        {"no final line feed", std::nullopt, "a\nb", 1, "b"},
        {"multibyte text", std::nullopt, "caf\xC3\xA9\n\xF0\x9F\x98\x80\n", 2, "\xF0\x9F\x98\x80\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logDir());
        if (c.backup) writeFile(backupLogFile(), *c.backup);
        if (c.current) writeFile(currentLogFile(), *c.current);
        EXPECT_EQ(AppLogger::readLogs(c.lastLines), c.expected);
    }
}

TEST_F(AppLoggerFileTest, ReadLogsReturnsWhatTheLoggerWrote) {
    for (int i = 0; i < 10; ++i) AppLogger::info(LogComponent::ui, "n" + std::to_string(i));
    AppLogger::flush();
    // Three pieces are n8, n9 and the empty one after the last line feed, so two records come
    // back.
    const std::string tail = AppLogger::readLogs(3);
    ASSERT_EQ(tail.back(), '\n');
    const auto cut = tail.find('\n');
    EXPECT_EQ(json::parse(tail.substr(0, cut))["event"], "n8");
    EXPECT_EQ(json::parse(tail.substr(cut + 1))["event"], "n9");
}

// Records still queued when the process exits are written; a thread that keeps
// logging through the exit does not crash it.
TEST_F(AppLoggerFileTest, QueuedRecordsAreWrittenAtExit) {
    // In this style the child starts the test binary afresh and runs this test from its beginning,
    // so the code above EXPECT_EXIT runs in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kRecords = 3000;
    // The child process runs this test again; the folder reaches it through
    // the environment.
    const char* inherited = std::getenv("WISTREL_EXIT_TEST_DIR");
    // The parent normally finds no variable and uses its own folder; the child finds the parent's.
    // The value is copied before setenv, which may invalidate the pointer from getenv.
    const fs::path support = inherited ? fs::path(inherited) : supportDir();
    ::setenv("WISTREL_EXIT_TEST_DIR", support.c_str(), 1);
    EXPECT_EXIT(
        {
            // The child's own fixture folder goes unused, and std::exit skips
            // the fixture's clean-up.
            if (support.parent_path() != tempDir()) fs::remove_all(tempDir());
            Platform platform = Platform::current();
            platform.paths = std::make_shared<test::FakeAppPaths>(support);
            Platform::install(platform);
            AppLogger::resetForTesting();
            AppLogger::setup();
            std::thread([] {
                // Has no end, so the thread can still be logging while std::exit tears down static
                // objects.
                for (;;) {
                    AppLogger::info(LogComponent::audio, "background");
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }).detach();
            for (int i = 0; i < kRecords; ++i)
                AppLogger::info(LogComponent::ui, "queued", {.data = json{{"i", std::to_string(i)}}});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("WISTREL_EXIT_TEST_DIR");

    std::istringstream lines(readFile(support / "logs" / "wistrel.jsonl") + readFile(support / "logs" / "wistrel.1.jsonl"));
    int next = 0;
    for (std::string line; std::getline(lines, line);) {
        // Parsing without exceptions turns a malformed line into a discarded value, which is
        // skipped like the background records mixed in between.
        const auto record = json::parse(line, nullptr, false);
        if (record.is_discarded() || record.value("event", "") != "queued") continue;
        // The counter doubles as the expected index: a gap or a swap fails here, and a lost tail
        // fails at the final comparison.
        EXPECT_EQ(record["data"]["i"], std::to_string(next));
        ++next;
    }
    EXPECT_EQ(next, kRecords);
}

}  // namespace
}  // namespace wistrel
