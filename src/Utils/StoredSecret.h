#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Services/AppLogger.h"

namespace wistrel {

// One credential in the secret store under `name`, with the rules every
// credential of the program follows:
//   - a value still lying in user defaults under the same key is moved into
//     the secret store when no item is found there; the user-defaults entry is
//     removed only after the store accepted the write;
//   - a write the store refuses is logged and the value kept in memory for the
//     run, so the program goes on with it until a later write succeeds.
// An empty text counts as no value. Reaches the stores through Platform.
// Safe from any thread.
class StoredSecret {
public:
    // `component` and `failureEvent` name the error record of a refused write.
    StoredSecret(std::string name, LogComponent component, std::string failureEvent);

    const std::string& name() const { return name_; }

    // The stored text, or "" when there is none.
    std::string read();
    // Stores `value`, replacing the earlier one, and removes any user-defaults
    // entry of the same key.
    void write(const std::string& value);

    // Tests: forgets the value kept in memory.
    void resetForTesting();

private:
    const std::string name_;
    const LogComponent component_;
    const std::string failureEvent_;
    std::mutex mutex_;
    std::optional<std::string> unsaved_;
};

}  // namespace wistrel
