/*
 * Exercises device identification and registration through the shared identity object, against a
 * scripted relay and a secret store that can be made to fail. Answers are queued per path before a
 * call, run() carries the call to its result, and the tests then compare the result with the
 * requests sent, the stored token and the log. The identifier lives in a file and the token in the
 * secret store, with user defaults as the older place for the token. Values may also be held in
 * memory, so some tests make the keychain helper forget before they look at the store again.
 */
#include <gtest/gtest.h>

#include "Platform/Linux/LinuxAppInfo.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include "Managers/DeviceIdentity.h"
#include "support/net/RelayClientFixture.h"
#include "Utils/KeychainHelper.h"

namespace wistrel {
namespace {

using test::FakeResponse;

// The paths serve both to queue answers and to look up the requests that arrived.
const std::string kRegister = "/api/devices/register";
const std::string kReactivate = "/api/devices/reactivate";

// A file that cannot be opened reads as an empty string, so a comparison with an identifier fails
// without an exception. Binary mode keeps line breaks and odd bytes as they are.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An existing file is replaced. The temporary stream is closed at the end of the statement, so the
// content is complete before the next read.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// regex_match has to cover the whole text, so lower-case digits, a line break or surrounding
// spaces make it fail.
bool isUpperCaseUuid(const std::string& text) {
    static const std::regex pattern("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return std::regex_match(text, pattern);
}

class DeviceIdentityTest : public test::RelayClientFixture {
protected:
    DeviceIdentity& identity() { return DeviceIdentity::shared(); }
    // Worked out on every call from the support folder, so it stays right when a test replaces
    // what is at that place.
    std::filesystem::path idFile() const { return supportDir() / "device.id"; }
};

TEST_F(DeviceIdentityTest, AMissingFileGetsANewIdentifierThatLaterReadsKeep) {
    const std::string id = identity().deviceId();
    EXPECT_TRUE(isUpperCaseUuid(id)) << id;
    EXPECT_EQ(readFile(idFile()), id);
    EXPECT_EQ(identity().deviceId(), id);
    auto created = logRecords("device_id_created");
    // One record after two reads shows that the second read found the identifier and did not
    // create another.
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["component"], "license");
    EXPECT_EQ(created[0]["data"]["device_id"], id);
}

TEST_F(DeviceIdentityTest, TheFileIsReadTrimmedOrReplacedWhenUnusable) {
    struct Case {
        const char* name;
        std::string content;
        bool kept;
    };
    const Case cases[] = {
        {"line break after", "0C3B6F52-4B3A-4F4C-9E41-2B7D1E0A9C11\n", true},
        {"spaces around", "  0C3B6F52-4B3A-4F4C-9E41-2B7D1E0A9C11 \t", true},
        {"only white space", " \n\t ", false},
        {"empty", "", false},
        {"not UTF-8", "\xFF\xFE\x00id", false},
    };
    // The cases overwrite the same file one after another, and the shared object has to cope with
    // each new content.
    for (const auto& c : cases) {
        writeFile(idFile(), c.content);
        const std::string id = identity().deviceId();
        if (c.kept) {
            EXPECT_EQ(id, "0C3B6F52-4B3A-4F4C-9E41-2B7D1E0A9C11") << c.name;
            // Trimming applies to the returned value alone: the first case returns 36 characters
            // while the file keeps its 37 bytes, line break included.
            EXPECT_EQ(readFile(idFile()), c.content) << c.name << ": not rewritten";
        } else {
            EXPECT_TRUE(isUpperCaseUuid(id)) << c.name;
            // A replaced identifier must be in the file at once and without white space, or the
            // next run would end up with a different one.
            EXPECT_EQ(readFile(idFile()), id) << c.name;
        }
    }
}

TEST_F(DeviceIdentityTest, AnIdentifierThatCannotBeWrittenStaysTheSameForTheRun) {
    // The support folder's place is taken by a file, so nothing can be written there.
    std::filesystem::create_directories(supportDir().parent_path());
    // A plain file where the folder belongs makes creating the folder fail whatever rights the
    // test runs with, which taking away write permission would not do for root.
    std::filesystem::remove_all(supportDir());
    writeFile(tempDir() / "blocker", "");
    std::filesystem::rename(tempDir() / "blocker", supportDir());

    const std::string id = identity().deviceId();
    EXPECT_TRUE(isUpperCaseUuid(id));
    // Nothing is on disk, so equal answers can come only from memory. A fresh identifier per call
    // would make one device look like several.
    EXPECT_EQ(identity().deviceId(), id);
    EXPECT_EQ(identity().deviceId(), id);

    // Once the folder can be made, the same identifier lands in the file.
    std::filesystem::remove(supportDir());
    // This read is also what writes the file: the write that failed before is tried again with the
    // remembered identifier, not with a new one.
    EXPECT_EQ(identity().deviceId(), id);
    EXPECT_EQ(readFile(idFile()), id);
    EXPECT_EQ(identity().deviceId(), id);
}

TEST_F(DeviceIdentityTest, ADeviceTokenLeftInUserDefaultsMovesOnlyOnceTheStoreAcceptsIt) {
    settings->setString(DeviceIdentity::kTokenKey, "left-over-token");
    secrets->setFailWrites(true);
    // The read that tries to move the token still returns it when the move fails.
    EXPECT_EQ(identity().deviceToken(), "left-over-token");
    EXPECT_EQ(settings->string(DeviceIdentity::kTokenKey), "left-over-token") << "kept while the store refuses";
    EXPECT_FALSE(secrets->stored(DeviceIdentity::kTokenKey));

    secrets->setFailWrites(false);
    // The same read now completes the move. The old copy may go only after the store has accepted
    // the token, since deleting it first would lose the token on a refused write.
    EXPECT_EQ(identity().deviceToken(), "left-over-token");
    EXPECT_EQ(secrets->stored(DeviceIdentity::kTokenKey), "left-over-token");
    EXPECT_FALSE(settings->contains(DeviceIdentity::kTokenKey));
    // User defaults are empty by now, so the token no longer comes from there.
    EXPECT_EQ(identity().deviceToken(), "left-over-token");
    EXPECT_TRUE(identity().isRegistered());
}

TEST_F(DeviceIdentityTest, AnUnavailableStoreFallsBackToUserDefaultsAndAnEmptyItemIsNoToken) {
    settings->setString(DeviceIdentity::kTokenKey, "left-over-token");
    // Stronger than refusing writes: the store as a whole is out of reach, so the token has to
    // come from user defaults and must stay there.
    secrets->setUnavailable(true);
    EXPECT_EQ(identity().deviceToken(), "left-over-token");
    EXPECT_TRUE(settings->contains(DeviceIdentity::kTokenKey));

    secrets->setUnavailable(false);
    // The old token is still in user defaults at this point. An empty item in the store therefore
    // counts as no token and does not lead back to the old place.
    secrets->store(DeviceIdentity::kTokenKey, "");
    EXPECT_EQ(identity().deviceToken(), std::nullopt);
    EXPECT_FALSE(identity().isRegistered());
}

TEST_F(DeviceIdentityTest, RegistersWithTheDocumentedRequestAndStoresTheToken) {
    // The additional field must not disturb the reading of the answer.
    relay->enqueue(kRegister, FakeResponse::json(200, {{"device_token", "dev-token-1"}, {"extra", 1}}));
    auto result = run(identity().registerDevice());
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value().deviceToken, "dev-token-1");
    EXPECT_EQ(secrets->stored(DeviceIdentity::kTokenKey), "dev-token-1");
    EXPECT_TRUE(identity().isRegistered());

    auto requests = relay->requests(kRegister);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // A device that is registering has no token yet, so neither header may be sent.
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_FALSE(request.header("X-Session-ID"));
    const auto body = request.json();
    // Together with the four fields below, the count pins the body exactly: an added field fails
    // here even if the others are right.
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["device_id"], identity().deviceId());
    EXPECT_EQ(body["install_id"], KeychainHelper::installId());
    EXPECT_EQ(body["app_version"], WISTREL_VERSION);
    EXPECT_EQ(body["os_version"], LinuxAppInfo().osVersion());
    // rfind with position 0 looks at the start alone, so this tests for a prefix.
    EXPECT_EQ(body["os_version"].get<std::string>().rfind("Linux ", 0), 0u);
    EXPECT_EQ(request.body.find('\n'), std::string::npos) << "compact JSON";

    auto registered = logRecords("device_registered");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0]["data"]["device_id"], identity().deviceId());
    // The identifier may be logged, the token may not.
    EXPECT_EQ(allLogText().find("dev-token-1"), std::string::npos);
}

TEST_F(DeviceIdentityTest, A409HandsOverToOneReactivation) {
    // The 409 on registration is what leads to the second request. Both answers are queued
    // beforehand because one call to registerDevice makes both requests.
    relay->enqueue(kRegister, FakeResponse::empty(409));
    relay->enqueue(kReactivate, FakeResponse::json(200, {{"device_token", "dev-token-2"}}));
    auto result = run(identity().registerDevice());
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_EQ(result.value().deviceToken, "dev-token-2");
    EXPECT_EQ(identity().deviceToken(), "dev-token-2");
    ASSERT_EQ(relay->requestCount(kReactivate), 1u);
    const auto body = relay->requests(kReactivate)[0].json();
    // Reactivation sends three fields: the operating system version that registration includes is
    // not among them.
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(body["device_id"], identity().deviceId());
    EXPECT_EQ(body["install_id"], KeychainHelper::installId());
    EXPECT_EQ(body["app_version"], WISTREL_VERSION);
    // The outcome is logged under the call that produced the token, so a reactivation leaves no
    // registration record.
    EXPECT_EQ(logRecords("device_reactivated").size(), 1u);
    EXPECT_TRUE(logRecords("device_registered").empty());
}

TEST_F(DeviceIdentityTest, FailuresCarryTheDocumentedDescriptionsAndStoreNothing) {
    struct Case {
        const char* name;
        // The answers the relay gives in this case, path by path, in the order they are queued.
        std::vector<std::pair<std::string, FakeResponse>> script;
        std::string description;
    };
    // The wording depends on the step that failed: a missing token is reported "in response" for
    // registration but without those words for reactivation. The last case also shows that the
    // body received is not quoted in the description.
    const Case cases[] = {
        {"register 500", {{kRegister, FakeResponse::empty(500)}}, "Registration failed: Server returned 500"},
        {"reactivate 404 after 409",
         {{kRegister, FakeResponse::empty(409)}, {kReactivate, FakeResponse::empty(404)}},
         "Reactivation failed: Server returned 404"},
        {"reactivate 409 after 409",
         {{kRegister, FakeResponse::empty(409)}, {kReactivate, FakeResponse::empty(409)}},
         "Reactivation failed: Server returned 409"},
        {"register token not a string",
         {{kRegister, FakeResponse::json(200, {{"device_token", 42}})}},
         "Registration failed: Missing device_token in response"},
        {"register answer not an object",
         {{kRegister, FakeResponse::json(200, nlohmann::json::array({"device_token"}))}},
         "Registration failed: Missing device_token in response"},
        {"reactivate token missing",
         {{kRegister, FakeResponse::empty(409)}, {kReactivate, FakeResponse::json(200, {{"token", "x"}})}},
         "Reactivation failed: Missing device_token"},
        {"register body not JSON",
         {{kRegister, FakeResponse::raw(200, "<html>secret-ish</html>")}},
         "The data couldn't be read because it isn't in the correct format."},
    };
    for (const auto& c : cases) {
        // The cases share one relay, so each script lists just the answers its call uses up. One
        // left over would be served to a later case.
        for (const auto& [path, response] : c.script) relay->enqueue(path, response);
        auto result = run(identity().registerDevice());
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().description(), c.description) << c.name;
        EXPECT_FALSE(identity().isRegistered()) << c.name;
        // Checked besides isRegistered, so that an unusable token left in the store is noticed as
        // well.
        EXPECT_FALSE(secrets->stored(DeviceIdentity::kTokenKey)) << c.name;
    }
    EXPECT_EQ(run(identity().registerDevice()).error().domain(), "DeviceError");  // the default answer, 500
}

TEST_F(DeviceIdentityTest, AnEmptyIssuedTokenFailsAndKeepsTheStoredToken) {
    struct Case {
        const char* name;
        // What the store holds beforehand. Without a value nothing is put there, and the checks
        // after the call expect nothing.
        std::optional<std::string> stored;
        std::vector<std::pair<std::string, FakeResponse>> script;
        std::string description;
    };
    const Case cases[] = {
        {"registration", std::nullopt,
         {{kRegister, FakeResponse::json(200, {{"device_token", ""}})}},
         "Registration failed: Missing device_token in response"},
        {"reactivation after 409", "dev-token-working",
         {{kRegister, FakeResponse::empty(409)}, {kReactivate, FakeResponse::json(200, {{"device_token", ""}})}},
         "Reactivation failed: Missing device_token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) secrets->store(DeviceIdentity::kTokenKey, *c.stored);
        KeychainHelper::forgetForTesting();  // the store as a new run finds it
        for (const auto& [path, response] : c.script) relay->enqueue(path, response);
        auto result = run(identity().registerDevice());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().description(), c.description);
        // Both sides are optionals: in the first case the store must still be empty, in the second
        // it must still hold the working token. An empty issued token that overwrote it would cost
        // the device its registration.
        EXPECT_EQ(secrets->stored(DeviceIdentity::kTokenKey), c.stored);
        EXPECT_EQ(identity().deviceToken(), c.stored);
        EXPECT_TRUE(logRecords("device_registered").empty());
        EXPECT_TRUE(logRecords("device_reactivated").empty());
    }
}

TEST_F(DeviceIdentityTest, ARefusedTokenWriteIsLoggedAndTheTokenKeptForTheRun) {
    secrets->setFailWrites(true);
    relay->enqueue(kRegister, FakeResponse::json(200, {{"device_token", "dev-token-kept"}}));
    // Registration succeeds although the store refuses the token, because the token remains usable
    // from memory until the process ends.
    ASSERT_TRUE(run(identity().registerDevice()).ok());
    EXPECT_EQ(identity().deviceToken(), "dev-token-kept");
    auto failures = logRecords("device_token_store_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["level"], "error");
    // The record of the failed write must not give the token away either.
    EXPECT_EQ(allLogText().find("dev-token-kept"), std::string::npos);

    // With the store back, the next issued token is stored and replaces the kept one.
    secrets->setFailWrites(false);
    // The second token comes by way of reactivation, so that path has to replace the token in
    // memory too.
    relay->enqueue(kRegister, FakeResponse::empty(409));
    relay->enqueue(kReactivate, FakeResponse::json(200, {{"device_token", "dev-token-new"}}));
    ASSERT_TRUE(run(identity().registerDevice()).ok());
    EXPECT_EQ(secrets->stored(DeviceIdentity::kTokenKey), "dev-token-new");
    // The token kept in memory must not hide the newer one from the store.
    EXPECT_EQ(identity().deviceToken(), "dev-token-new");
}

TEST_F(DeviceIdentityTest, EnsureRegisteredSendsNothingWhenATokenIsStored) {
    secrets->store(DeviceIdentity::kTokenKey, "stored-token");
    auto result = run(identity().ensureRegistered());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().deviceToken, "stored-token");
    // No request to any path, not just none to registration.
    EXPECT_TRUE(relay->requests().empty());

    secrets->store(DeviceIdentity::kTokenKey, "");
    // The token from the first half may still be remembered. Without forgetting it, the empty item
    // would not be noticed and no registration would follow.
    KeychainHelper::forgetForTesting();
    relay->enqueue(kRegister, FakeResponse::json(200, {{"device_token", "fresh"}}));
    auto registered = run(identity().ensureRegistered());
    ASSERT_TRUE(registered.ok());
    EXPECT_EQ(registered.value().deviceToken, "fresh");
    EXPECT_EQ(relay->requestCount(kRegister), 1u);
}

TEST_F(DeviceIdentityTest, TransportFailuresAndAnUnusableBaseURLArePassedOn) {
    // The connection breaks without an HTTP status, so the error keeps the transport's domain and
    // is not turned into a device error.
    relay->enqueue(kRegister, FakeResponse::connectionReset());
    auto lost = run(identity().registerDevice());
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().domain(), kHttpErrorDomain);

    useInvalidBaseURL();
    auto invalid = run(identity().registerDevice());
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().description(), "Invalid relay URL");
}

TEST_F(DeviceIdentityTest, RegistrationGivesUpAfterItsTimeout) {
    // A factor of 0.02 giving 300 ms means the unscaled timeout is 15 s, far too long to wait for
    // in a test.
    useTimeouts(RelayTimeouts{}.scaledBy(0.02));  // 300 ms
    auto response = FakeResponse::json(200, {{"device_token", "late"}});
    // Five times the timeout, so the answer cannot arrive in time even on a slow machine.
    response.delayBeforeHead = std::chrono::milliseconds(1500);
    relay->enqueue(kRegister, response);
    const auto started = std::chrono::steady_clock::now();
    auto result = run(identity().registerDevice());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isHttpError(result.error(), HttpErrorCode::timedOut));
    // The lower bound leaves 10 ms for timer inaccuracy and rules out a call that failed at once.
    // The upper one lies below the 1500 ms delay, so the call must have ended before the answer
    // came.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::milliseconds(1400));
    // The token in the late answer must not count as a registration.
    EXPECT_FALSE(identity().isRegistered());
}

}  // namespace
}  // namespace wistrel
