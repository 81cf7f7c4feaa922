#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/HttpTransport.h"
#include "Runtime/Result.h"
#include "Runtime/Task.h"

namespace wistrel {

// The answer of a registration: the device token just issued, or the stored
// one when no request was needed.
struct RegisterResult {
    std::string deviceToken;
};

// Failures of registering the device ("DeviceError").
namespace DeviceError {
inline constexpr const char* kDomain = "DeviceError";
enum Code { kRegistrationFailed = 1, kReactivationFailed = 2 };
Error registrationFailed(const std::string& message);  // "Registration failed: <message>"
Error reactivationFailed(const std::string& message);  // "Reactivation failed: <message>"
}  // namespace DeviceError

// The installation's credentials towards the relay server: the device
// identifier (a UUID in <application support>/device.id) and the device token
// the relay server issues (secret store item `wl_device_token`, read and
// written through KeychainHelper). One instance for the process; its
// operations may be used from any thread, its tasks run on the awaiting
// task's executor.
class DeviceIdentity {
public:
    static constexpr const char* kTokenKey = "wl_device_token";

    static DeviceIdentity& shared();

    // The device identifier, read from its file at every access and made on
    // the first access that finds none. One that cannot be written is kept in
    // memory, so the run goes on with a single identifier.
    std::string deviceId();
    // The stored device token; none when nothing or an empty text is stored. A
    // value left in user defaults moves to the secret store as the relay
    // token's does; a token the store refused is kept in memory for the run.
    // Blocking (waits on the secret store): never on the main thread.
    std::optional<std::string> deviceToken();
    bool isRegistered() { return deviceToken().has_value(); }
    // The device token as known now, without waiting: none also while its
    // first read still waits on the secret store.
    std::optional<std::string> knownDeviceToken();
    // Awaits the stored device token, "" when none; fails only when the
    // awaiting task is cancelled first.
    Task<Result<std::string>> loadDeviceToken();

    // Registers the device (a 409 answer hands over to reactivate()) and
    // stores the device token.
    Task<Result<RegisterResult>> registerDevice();
    // Asks the relay server for a new device token for this device and stores it.
    Task<Result<RegisterResult>> reactivate();
    // The stored token without a request, else registerDevice().
    Task<Result<RegisterResult>> ensureRegistered();

    // Tests: forgets what is kept in memory.
    void resetForTesting();

private:
    DeviceIdentity();

    std::filesystem::path deviceIdFile() const;
    Task<void> storeToken(std::string token);
    Task<Result<RegisterResult>> acceptIssuedToken(HttpResponse response, Error (*fail)(const std::string&),
                                                   std::string missingMessage, const char* event);

    std::mutex idMutex_;
    std::optional<std::string> unsavedId_;
};

}  // namespace wistrel
