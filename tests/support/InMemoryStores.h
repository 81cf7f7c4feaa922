#pragma once

#include <memory>

#include "Platform/Platform.h"
#include "support/InMemorySecretStore.h"
#include "support/InMemorySettings.h"

namespace wistrel::test {

// Installs fresh in-memory stores as the settings and secrets ports of
// Platform::current() for its lifetime (the other ports stay), then puts the
// earlier platform back. A member of a fixture:
//   test::InMemoryStores stores_;   stores_.settings->setString(...)
class InMemoryStores {
public:
    InMemoryStores() : previous_(Platform::current()) {
        Platform platform = previous_;
        platform.settings = settings;
        platform.secrets = secrets;
        Platform::install(std::move(platform));
    }
    ~InMemoryStores() { Platform::install(previous_); }
    InMemoryStores(const InMemoryStores&) = delete;
    InMemoryStores& operator=(const InMemoryStores&) = delete;

    const std::shared_ptr<InMemorySettings> settings = std::make_shared<InMemorySettings>();
    const std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();

private:
    Platform previous_;
};

}  // namespace wistrel::test
