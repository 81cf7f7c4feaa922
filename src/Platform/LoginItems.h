#pragma once

#include "Runtime/Result.h"

namespace wistrel {

// Starting the application when the user logs in.
class LoginItems {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItems() = default;

    virtual Status status() const = 0;
    // Failures carry a description fit to show after "Failed to set: ".
    virtual Result<void> registerApp() = 0;
    virtual Result<void> unregisterApp() = 0;
};

}  // namespace wistrel
