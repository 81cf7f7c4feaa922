#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "Platform/Network/NetworkThread.h"
#include "support/TempDir.h"

namespace wistrel {
namespace {

namespace fs = std::filesystem;

// A process that exits while the network thread is busy waits for the thread
// to finish before anything is cleaned up: the handler's work is complete when
// the process is gone.
TEST(NetworkThreadTest, ExitWaitsForTheThreadToFinishItsHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again; the marker's path reaches it through the
    // environment, and only the parent has a folder to clean up.
    const char* inherited = std::getenv("WISTREL_NETWORK_EXIT_MARKER");
    std::optional<test::TempDir> dir;
    if (!inherited) dir.emplace();
    const fs::path marker = inherited ? fs::path(inherited) : dir->path() / "finished";
    ::setenv("WISTREL_NETWORK_EXIT_MARKER", marker.c_str(), 1);
    EXPECT_EXIT(
        {
            std::promise<void> started;
            boost::asio::post(NetworkThread::shared().context(), [&started, marker] {
                started.set_value();
                std::this_thread::sleep_for(std::chrono::seconds(1));
                std::ofstream(marker) << "done";
            });
            started.get_future().wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("WISTREL_NETWORK_EXIT_MARKER");
    EXPECT_TRUE(fs::exists(marker)) << "the process ended under the running handler";
}

}  // namespace
}  // namespace wistrel
