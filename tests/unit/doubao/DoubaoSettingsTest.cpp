/*
 * Checks how DoubaoSettings::load() joins plain settings with the access key held through
 * KeychainHelper into one connection, and that it yields nothing while a required value is absent.
 */
#include <gtest/gtest.h>

#include "Engines/DoubaoSettings.h"
#include "Utils/KeychainHelper.h"
#include "support/InMemoryStores.h"

namespace wistrel {
namespace {

class DoubaoSettingsTest : public ::testing::Test {
protected:
    // Stores the four required values and leaves the resource id out. A failed ASSERT_TRUE returns
    // from this helper only, so the calling test would run on.
    void fill() {
        stores.settings->setString(DoubaoSettings::kHostKey, "speech.example:8443");
        stores.settings->setString(DoubaoSettings::kAppKeyKey, "app");
        stores.settings->setString(DoubaoSettings::kClusterKey, "cluster");
        ASSERT_TRUE(KeychainHelper::setCredential(DoubaoSettings::kAccessKeySecret, "access").ok());
    }
    test::InMemoryStores stores;
};

TEST_F(DoubaoSettingsTest, ReadsEveryValueFromTheStoresAndBuildsNoneIn) {
    EXPECT_FALSE(DoubaoSettings::load()) << "nothing is built in";
    fill();
    auto connection = DoubaoSettings::load();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->endpointURL, "wss://speech.example:8443/api/v3/sauc/bigmodel");
    EXPECT_EQ(connection->config.appId, "app");
    EXPECT_EQ(connection->config.token, "access");
    EXPECT_EQ(connection->config.cluster, "cluster");
    // With no stored resource id, the default of DoubaoConfig stands.
    EXPECT_EQ(connection->config.resourceId, DoubaoConfig{}.resourceId);
    stores.settings->setString(DoubaoSettings::kResourceIdKey, "res");
    EXPECT_EQ(DoubaoSettings::load()->config.resourceId, "res");
}

TEST_F(DoubaoSettingsTest, AnyMissingRequiredValueGivesNone) {
    for (const char* key : {DoubaoSettings::kHostKey, DoubaoSettings::kAppKeyKey, DoubaoSettings::kClusterKey}) {
        // Refilling puts back the key removed in the previous round, so exactly one value is
        // missing each time.
        fill();
        stores.settings->remove(key);
        EXPECT_FALSE(DoubaoSettings::load()) << key;
    }
    fill();
    // An empty access key counts as a missing one.
    ASSERT_TRUE(KeychainHelper::setCredential(DoubaoSettings::kAccessKeySecret, "").ok());
    EXPECT_FALSE(DoubaoSettings::load()) << "no access key";
}

}  // namespace
}  // namespace wistrel
