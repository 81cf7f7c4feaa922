/*
 * Creates the one QCoreApplication that the test program shares and, when kChildVariable is set,
 * runs a child scenario in place of the tests. Both happen in a global gtest environment, whose
 * SetUp() runs before the first test. A separate helper searches a folder tree for a string.
 */
#include "StoreTestMain.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace wistrel::test {
namespace {

// QtKeychain and QtDBus want an application object; tests share one.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static because QCoreApplication refers to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "integration_store";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
        if (qEnvironmentVariableIsSet(kChildVariable)) {
            // Any value other than kStalledKeyringChild selects the no-secret-service child.
            const int code = qEnvironmentVariable(kChildVariable) == kStalledKeyringChild ? runStalledKeyringChild()
                                                                                        : runNoSecretServiceChild();
            delete app_;
            // Exiting here skips TearDown(), which is why the application object is deleted just
            // above.
            std::exit(code);
        }
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QCoreApplication* app_ = nullptr;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

bool anyFileContains(const std::filesystem::path& dir, const std::string& needle) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Files above 16 MiB are skipped unread, so a needle inside one is not found.
        if (!it->is_regular_file(ec) || it->file_size(ec) > 16 * 1024 * 1024) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace wistrel::test
