#include "Managers/DeviceIdentity.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Platform/Platform.h"
#include "Services/AppLogger.h"
#include "Services/RelayConfiguration.h"
#include "Services/RelayRequest.h"
#include "Utils/KeychainHelper.h"
#include "Utils/UnicodeText.h"
#include "Utils/UuidText.h"

namespace wistrel {

namespace DeviceError {
Error registrationFailed(const std::string& message) {
    return Error(kDomain, kRegistrationFailed, "Registration failed: " + message);
}
Error reactivationFailed(const std::string& message) {
    return Error(kDomain, kReactivationFailed, "Reactivation failed: " + message);
}
}  // namespace DeviceError

namespace {

// A missing file, a read error, invalid UTF-8 and a blank text all give none, which makes
// deviceId() create a new identifier. Surrounding whitespace is cut off, but the text is not
// checked to be a UUID.
std::optional<std::string> readUsableId(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !UnicodeText::isValidUtf8(text)) return std::nullopt;
    std::string id = UnicodeText::trimmed(text);
    if (id.empty()) return std::nullopt;
    return id;
}

// Writes through a temporary file in the same folder and renames it over the
// target, so a reader never sees half an identifier.
bool writeAtomically(const std::filesystem::path& file, const std::string& text) {
    // The error is not looked at: if the folder is still missing, opening the temporary file fails
    // below.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto temp = file.parent_path() / (file.filename().string() + ".tmp");
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        // Forces buffered bytes out, so that a write error such as a full disk shows up while the
        // target is still untouched.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

// Calls deviceId(), which locks idMutex_ and may create the identifier, so the caller must not
// hold that mutex.
nlohmann::json identityBody(DeviceIdentity& identity) {
    return nlohmann::json{{"device_id", identity.deviceId()},
                          {"install_id", KeychainHelper::installId()},
                          {"app_version", RelayRequest::appVersion()}};
}

}  // namespace

DeviceIdentity& DeviceIdentity::shared() {
    // Never deleted, so the instance stays usable while other static objects are destroyed at
    // exit.
    static DeviceIdentity* identity = new DeviceIdentity();
    return *identity;
}

DeviceIdentity::DeviceIdentity() = default;

// An empty path means the platform offers no folders; deviceId() then keeps the identifier in
// memory.
std::filesystem::path DeviceIdentity::deviceIdFile() const {
    const auto& paths = Platform::current().paths;
    return paths ? paths->applicationSupportDir() / "device.id" : std::filesystem::path();
}

std::string DeviceIdentity::deviceId() {
    // Held from the look-up to the write, so two threads that both find no file cannot create two
    // identifiers.
    std::lock_guard lock(idMutex_);
    const auto file = deviceIdFile();
    // Looked at before the file, because this identifier has already been handed out during the
    // run.
    if (unsavedId_) {
        // Written at last (the folder may have become writable): the file holds it from now on.
        if (!file.empty() && writeAtomically(file, *unsavedId_)) {
            std::string id = std::move(*unsavedId_);
            unsavedId_.reset();
            return id;
        }
        return *unsavedId_;
    }
    if (!file.empty()) {
        if (auto id = readUsableId(file)) return *id;
    }
    std::string id = newUuidText();
    if (file.empty() || !writeAtomically(file, id)) {
        unsavedId_ = id;
        AppLogger::warn(LogComponent::license, "device_id_write_failed",
                        {.msg = "The device identifier could not be saved; it is kept for this run only"});
    }
    AppLogger::info(LogComponent::license, "device_id_created", {.data = nlohmann::json{{"device_id", id}}});
    return id;
}

namespace {

std::optional<std::string> presentToken(std::string token) {
    if (token.empty()) return std::nullopt;
    return token;
}

}  // namespace

std::optional<std::string> DeviceIdentity::deviceToken() { return presentToken(KeychainHelper::credential(kTokenKey)); }

std::optional<std::string> DeviceIdentity::knownDeviceToken() {
    return presentToken(KeychainHelper::knownCredential(kTokenKey).value_or(""));
}

Task<Result<std::string>> DeviceIdentity::loadDeviceToken() { return KeychainHelper::loadCredential(kTokenKey); }

Task<void> DeviceIdentity::storeToken(std::string token) {
    // A token the store refuses still serves this run.
    auto written = co_await KeychainHelper::storeCredential(kTokenKey, std::move(token), {.keepWhenRefused = true});
    if (written) co_return;
    AppLogger::error(LogComponent::license, "device_token_store_failed",
                     {.msg = "The device token could not be stored; it is kept for this run only: " +
                             written.error().description()});
}

// The 200 answer of a registration or reactivation: its device token is
// stored and the event logged; `fail` makes the error of a missing token. An
// empty token is no credential: it fails the same way and the stored token
// stays.
Task<Result<RegisterResult>> DeviceIdentity::acceptIssuedToken(HttpResponse response,
                                                               Error (*fail)(const std::string&),
                                                               std::string missingMessage, const char* event) {
    auto parsed = RelayRequest::parseBody(response.body);
    if (!parsed) co_return parsed.error();
    auto token = RelayRequest::stringMember(parsed.value(), "device_token");
    if (!token || token->empty()) co_return fail(missingMessage);
    co_await storeToken(*token);
    AppLogger::info(LogComponent::license, event, {.data = nlohmann::json{{"device_id", deviceId()}}});
    co_return RegisterResult{*token};
}

Task<Result<RegisterResult>> DeviceIdentity::registerDevice() {
    auto target = RelayRequest::target();
    if (!target) co_return target.error();
    const auto& config = target.value().config;

    nlohmann::json body = identityBody(*this);
    body["os_version"] = RelayRequest::osVersion();
    auto response = co_await sendRequest(*target.value().transport,
                                         RelayRequest::jsonPost(config.url(RelayEndpoint::registerDevice), body,
                                                                config.timeouts().registration));
    if (!response) co_return response.error();

    const int status = response.value().status;
    if (status == 409) co_return co_await reactivate();
    if (status != 200) co_return DeviceError::registrationFailed("Server returned " + std::to_string(status));
    co_return co_await acceptIssuedToken(std::move(response.value()), &DeviceError::registrationFailed,
                                         "Missing device_token in response", "device_registered");
}

Task<Result<RegisterResult>> DeviceIdentity::reactivate() {
    auto target = RelayRequest::target();
    if (!target) co_return target.error();
    const auto& config = target.value().config;

    auto response = co_await sendRequest(*target.value().transport,
                                         RelayRequest::jsonPost(config.url(RelayEndpoint::reactivateDevice),
                                                                identityBody(*this), config.timeouts().registration));
    if (!response) co_return response.error();

    const int status = response.value().status;
    if (status != 200) co_return DeviceError::reactivationFailed("Server returned " + std::to_string(status));
    co_return co_await acceptIssuedToken(std::move(response.value()), &DeviceError::reactivationFailed,
                                         "Missing device_token", "device_reactivated");
}

Task<Result<RegisterResult>> DeviceIdentity::ensureRegistered() {
    auto stored = co_await loadDeviceToken();
    if (!stored) co_return stored.error();
    if (!stored.value().empty()) co_return RegisterResult{std::move(stored.value())};
    co_return co_await registerDevice();
}

void DeviceIdentity::resetForTesting() {
    {
        std::lock_guard lock(idMutex_);
        unsavedId_.reset();
    }
    KeychainHelper::forgetForTesting();
}

}  // namespace wistrel
