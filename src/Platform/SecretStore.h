#pragma once

#include <string>

#include "Runtime/Result.h"

namespace wistrel {

// The credential store (the Secret Service on Linux). Synchronous and safe from
// any thread; an implementation may block briefly on its first read.
class SecretStore {
public:
    enum class Lookup { found, notFound, unavailable };
    struct ReadResult {
        Lookup lookup = Lookup::notFound;
        std::string value;
    };

    virtual ~SecretStore() = default;

    virtual ReadResult read(const std::string& name) = 0;
    // Stores or replaces the item's text. A failure leaves the store as it was.
    virtual Result<void> write(const std::string& name, const std::string& value) = 0;
};

}  // namespace wistrel
