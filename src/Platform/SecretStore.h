#pragma once

#include <string>

#include "Runtime/Result.h"

namespace wistrel {

// The credential store (the Secret Service on Linux). Synchronous and safe from
// any thread; a call may block as long as the keyring takes to answer (a
// stalled or locked one: up to the implementation's time-out), so the program
// calls it only from KeychainHelper's worker.
class SecretStore {
public:
    enum class Lookup { found, notFound, unavailable };
    struct ReadResult {
        Lookup lookup = Lookup::notFound;
        std::string value;
    };

    // Errors of write().
    static constexpr const char* kErrorDomain = "secrets";
    // No credential store: the value is kept in memory by this object for the
    // run (read() finds it) but was not stored for later runs.
    static constexpr int kUnavailable = 1;
    // The store refused the write: nothing changed.
    static constexpr int kWriteFailed = 2;

    virtual ~SecretStore() = default;

    virtual ReadResult read(const std::string& name) = 0;
    // Stores or replaces the item's text; success means it is stored for later
    // runs too. A failure leaves the stored item as it was (see kUnavailable).
    virtual Result<void> write(const std::string& name, const std::string& value) = 0;

    static Error unavailableError() {
        return Error(kErrorDomain, kUnavailable,
                     "The system keyring is not available; the credential is kept only until Wistrel quits.");
    }
    static Error writeFailedError() {
        return Error(kErrorDomain, kWriteFailed, "The system keyring refused to store the credential.");
    }
};

}  // namespace wistrel
