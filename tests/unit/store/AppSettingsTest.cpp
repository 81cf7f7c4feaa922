/*
 * Checks how AppSettings picks between a stored value and a registered default, using in-memory
 * stores that the test writes to directly. Defaults have to be registered first, because a flag
 * with neither a stored value nor a registered default reads false.
 */
#include <memory>

#include <gtest/gtest.h>

#include "Utils/AppSettings.h"
#include "support/InMemoryStores.h"

namespace wistrel {
namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    test::InMemoryStores stores_;
    // Borrowed from stores_, which owns the settings, so it has to be declared after stores_ to be
    // initialised from it.
    test::InMemorySettings* settings_ = stores_.settings.get();
};

TEST_F(AppSettingsTest, UntouchedSettingsReadTheirDefaults) {
    AppSettings::registerDefaults();
    EXPECT_TRUE(AppSettings::smartPolish());
    EXPECT_FALSE(AppSettings::composeMode());
    EXPECT_FALSE(AppSettings::useAppleSpeech());
    EXPECT_FALSE(AppSettings::launchAtLogin());
    EXPECT_EQ(AppSettings::selectedLanguage(), std::nullopt);
    EXPECT_EQ(AppSettings::relayBaseURL(), WISTREL_DEFAULT_RELAY_URL);
    // Registering stores nothing.
    EXPECT_TRUE(settings_->stored().empty());
}

TEST_F(AppSettingsTest, WithoutRegisteredDefaultsEveryFlagReadsFalse) {
    // With registerDefaults() this same flag reads true, so the default comes from registration
    // and not from the getter.
    EXPECT_FALSE(AppSettings::smartPolish());
    EXPECT_FALSE(AppSettings::composeMode());
}

TEST_F(AppSettingsTest, StoredValuesWinAndAreReadAtEveryUse) {
    AppSettings::registerDefaults();
    settings_->setBool("smartPolish", false);
    settings_->setBool("composeMode", true);
    settings_->setBool("useAppleSpeech", true);
    settings_->setBool("launchAtLogin", true);
    settings_->setString("selectedLanguage", "zh-CN");
    settings_->setString("relayBaseURL", "https://relay.example.test");
    EXPECT_FALSE(AppSettings::smartPolish());
    EXPECT_TRUE(AppSettings::composeMode());
    EXPECT_TRUE(AppSettings::useAppleSpeech());
    EXPECT_TRUE(AppSettings::launchAtLogin());
    EXPECT_EQ(AppSettings::selectedLanguage(), "zh-CN");
    EXPECT_EQ(AppSettings::relayBaseURL(), "https://relay.example.test");

    // Removing a stored value uncovers the default again without a second registerDefaults():
    // smartPolish goes from the stored false back to true.
    settings_->remove("smartPolish");
    settings_->remove("selectedLanguage");
    settings_->remove("relayBaseURL");
    EXPECT_TRUE(AppSettings::smartPolish());
    EXPECT_EQ(AppSettings::selectedLanguage(), std::nullopt);
    EXPECT_EQ(AppSettings::relayBaseURL(), AppSettings::defaultRelayBaseURL());
}

}  // namespace
}  // namespace wistrel
