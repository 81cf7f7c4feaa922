/*
 * Checks the settings store against a real file in a temporary directory. Most cases write through
 * one store object and read through a new one on the same path, so that what they see comes from
 * the file and not from the first object's memory. Registered defaults, the default location and
 * writes from several threads are covered as well.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Linux/QtSettingsStore.h"
#include "support/TempDir.h"

namespace wistrel {
namespace {

class QtSettingsStoreTest : public test::TempDirFixture {
protected:
    // Nothing here creates the inner directory, so the store has to do so on its first write. The
    // two names also match the layout expected under the XDG config home.
    std::filesystem::path file() const { return tempDir() / "Wistrel" / "Wistrel.conf"; }
    // Reads the raw text past the store, to show what was really written. A missing file gives an
    // empty string.
    std::string fileText() const {
        std::ifstream in(file());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(QtSettingsStoreTest, ValuesPersistAcrossStoreObjects) {
    {
        QtSettingsStore store(file());
        store.setString("selectedLanguage", "zh-CN");
        store.setString("wl_install_id", "0A1B2C3D-0000-4000-8000-000000000000");
        store.setBool("composeMode", true);
        store.setBool("smartPolish", false);
        store.setString("relayBaseURL", "https://relay.example.test:8443");
    }
    QtSettingsStore fresh(file());
    EXPECT_EQ(fresh.string("selectedLanguage"), "zh-CN");
    EXPECT_EQ(fresh.string("wl_install_id"), "0A1B2C3D-0000-4000-8000-000000000000");
    EXPECT_TRUE(fresh.boolean("composeMode"));
    EXPECT_FALSE(fresh.boolean("smartPolish"));
    // boolean() answers false both for a stored false and for a missing key, so contains() is
    // needed to tell them apart.
    EXPECT_TRUE(fresh.contains("smartPolish"));
    EXPECT_EQ(fresh.string("relayBaseURL"), "https://relay.example.test:8443");
    EXPECT_EQ(fresh.string("missing"), std::nullopt);
    EXPECT_FALSE(fresh.boolean("missing"));

    fresh.remove("selectedLanguage");
    EXPECT_FALSE(QtSettingsStore(file()).contains("selectedLanguage"));
    EXPECT_EQ(QtSettingsStore(file()).string("selectedLanguage"), std::nullopt);
}

TEST_F(QtSettingsStoreTest, RegisteredDefaultsAnswerReadsButAreNeverWritten) {
    auto store = std::make_shared<QtSettingsStore>(file());
    store->registerDefaults({{"smartPolish", true}, {"composeMode", false}, {"useAppleSpeech", false}});
    // A second registration adds to the first: smartPolish still answers true below.
    store->registerDefaults({{"relayBaseURL", std::string("https://registered.example.test")}});

    EXPECT_TRUE(store->boolean("smartPolish"));
    EXPECT_FALSE(store->boolean("composeMode"));
    EXPECT_FALSE(store->boolean("useAppleSpeech"));
    EXPECT_EQ(store->string("relayBaseURL"), "https://registered.example.test");
    EXPECT_FALSE(store->contains("smartPolish"));

    // One real write makes the store produce its file. The defaults must not slip in with it, so
    // of the three flags only composeMode may appear in the text.
    store->setBool("composeMode", true);
    EXPECT_TRUE(store->boolean("composeMode"));
    const std::string text = fileText();
    EXPECT_NE(text.find("composeMode"), std::string::npos) << text;
    EXPECT_EQ(text.find("smartPolish"), std::string::npos) << text;
    EXPECT_EQ(text.find("useAppleSpeech"), std::string::npos) << text;
    EXPECT_EQ(text.find("registered.example.test"), std::string::npos) << text;

    // A fresh store (the next run) knows nothing of the defaults until they are registered again.
    QtSettingsStore next(file());
    EXPECT_FALSE(next.boolean("smartPolish"));
    EXPECT_TRUE(next.boolean("composeMode"));
}

TEST_F(QtSettingsStoreTest, DefaultFileIsUnderTheXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable is overwritten, since the old pointer may then be invalid.
    // Afterwards saved only tells whether there was a value to restore.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", tempDir().c_str(), 1);
    EXPECT_EQ(QtSettingsStore::defaultFile(), file());
    // The store built without a path must use the default file, which the next line confirms by
    // opening that path explicitly.
    QtSettingsStore().setBool("launchAtLogin", true);
    EXPECT_TRUE(QtSettingsStore(file()).boolean("launchAtLogin"));
    if (saved)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(QtSettingsStoreTest, WritesFromManyThreadsAllLand) {
    QtSettingsStore store(file());
    constexpr int kThreads = 8;
    constexpr int kWrites = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kWrites; ++n) {
                // The thread number is part of the key, as in k3_7, so threads never write the
                // same key and each can expect its own value back at once.
                const std::string key = "k" + std::to_string(t) + "_" + std::to_string(n);
                store.setString(key, "v" + std::to_string(n));
                EXPECT_EQ(store.string(key), "v" + std::to_string(n));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Opened after the threads are joined, so the 8 × 20 = 160 values must be in the file. A write
    // that overwrote another thread's keys would show up as a missing one.
    QtSettingsStore fresh(file());
    for (int t = 0; t < kThreads; ++t)
        for (int n = 0; n < kWrites; ++n)
            EXPECT_EQ(fresh.string("k" + std::to_string(t) + "_" + std::to_string(n)), "v" + std::to_string(n));
}

}  // namespace
}  // namespace wistrel
