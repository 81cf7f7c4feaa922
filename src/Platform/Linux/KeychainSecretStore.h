#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Platform/SecretStore.h"

namespace wistrel {

// The secret store on QtKeychain (the Secret Service), service "Wistrel".
// Each item is read from the keyring once and kept in memory; writes go
// through to the keyring. QtKeychain's plaintext fallback is never used: when
// the Secret Service cannot be reached, a warning is logged once and from then
// on written values live in this object's memory for the run (write() reports
// kUnavailable) and items never written read notFound.
//
// The keyring jobs run on one process-wide worker thread with its own event
// loop, so read() and write() may be called from any thread, the main thread
// included while its event loop runs. A QCoreApplication must exist.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(std::string service = "Wistrel",
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~KeychainSecretStore() override;

    ReadResult read(const std::string& name) override;
    Result<void> write(const std::string& name, const std::string& value) override;

    // False once the Secret Service failed or did not answer in time.
    bool isAvailable() const;

    struct State;

private:
    std::string service_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<State> state_;
};

}  // namespace wistrel
