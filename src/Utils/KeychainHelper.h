#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Runtime/Result.h"
#include "Runtime/Task.h"

namespace wistrel {

// The installation identifier (user defaults) and the credentials of the
// secret store (the relay token, the device token), reached through
// Platform::current().
//
// Every call to the secret store runs on one worker thread of the process, in
// the order the calls were made, so a slow or stalled keyring holds up no
// caller that does not wait for it. What is known of each credential is kept
// in memory for the installed secret store: a value read or written in this
// run ("" = none), or nothing yet. A write puts its value there at once.
// The forms marked "blocking" wait on the secret store: never call them on the
// main thread; the others never wait.
namespace KeychainHelper {

inline constexpr const char* kInstallIdKey = "wl_install_id";
inline constexpr const char* kRelayTokenKey = "wl_relay_token";

// The installation identifier: an upper-case UUID, created and stored on the
// first read (also when the stored value is empty), the same text afterwards.
// Safe from any thread.
std::string installId();

// Reading a credential by item name (also "wl_device_token"): the secret
// store's item; when it has none, a non-empty value still lying in user
// defaults under the same key is the value and is moved to the secret store.
// The user-defaults entry is removed only once the secret store took it, else
// the move is tried again at the next read (the answer does not wait for it).
//
// The credential as known now: none until it was first read or written in
// this run, or after a write the secret store refused.
std::optional<std::string> knownCredential(const std::string& name);
// Calls `then` with the credential: at once, on the calling thread, when it
// is known; else on the worker once the secret store answered.
void readCredential(const std::string& name, std::function<void(std::string)> then);
// Awaits the credential; resumes on the awaiting task's executor. Fails only
// with Error::cancelled(), when the awaiting task is cancelled first.
Task<Result<std::string>> loadCredential(std::string name);
// Blocking; also waits for a move that is tried again.
std::string credential(const std::string& name);

// Writing a credential: stores the value and removes any copy left in user
// defaults. When the secret store does not take it for later runs, the
// user-defaults copy stays and the error (SecretStore::kUnavailable or
// kWriteFailed) is the outcome. Readers see the new value at once; after a
// refused write (kWriteFailed) they see it only with keepWhenRefused, else the
// next read asks the secret store again.
struct WriteOptions {
    bool keepWhenRefused = false;
};
// `done` runs on the worker with the outcome.
void writeCredential(const std::string& name, const std::string& value, WriteOptions options,
                     std::function<void(Result<void>)> done);
// Awaits the outcome; resumes on the awaiting task's executor. The write goes
// on when the awaiting task is cancelled.
Task<Result<void>> storeCredential(std::string name, std::string value, WriteOptions options = {});
// Blocking.
Result<void> setCredential(const std::string& name, const std::string& value, WriteOptions options = {});

// The relay token, "" when there is none, in the forms above.
std::optional<std::string> knownRelayToken();
Task<Result<std::string>> loadRelayToken();
std::string relayToken();  // blocking
Task<Result<void>> storeRelayToken(std::string token);
Result<void> setRelayToken(const std::string& token);  // blocking

// Waits, at most `bound`, until no write is left to run; false when some
// still were then. For the end of the process, so that a credential just
// written is kept.
bool finishWrites(std::chrono::milliseconds bound);

// Tests: forgets what is known, as for a new secret store.
void forgetForTesting();

}  // namespace KeychainHelper

}  // namespace wistrel
