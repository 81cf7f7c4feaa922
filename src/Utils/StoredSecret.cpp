/*
 * Looks for the credential in order: the value kept in memory, the secret store, then user
 * defaults. write() sets or clears the value in memory by the store's answer. One lock spans a
 * whole call, so the move out of user defaults cannot interleave with a write on the same object.
 */
#include "Utils/StoredSecret.h"

#include "Platform/Platform.h"

namespace wistrel {

StoredSecret::StoredSecret(std::string name, LogComponent component, std::string failureEvent)
    : name_(std::move(name)), component_(component), failureEvent_(std::move(failureEvent)) {}

std::string StoredSecret::read() {
    std::lock_guard lock(mutex_);
    // After a refused write the store may still hold the older value, so the one in memory has to
    // win.
    if (unsaved_) return *unsaved_;

    const auto& platform = Platform::current();
    if (platform.secrets) {
        auto stored = platform.secrets->read(name_);
        // A found item counts even when its text is empty; user defaults are then not consulted.
        if (stored.lookup == SecretStore::Lookup::found) return stored.value;
    }
    // No item (or the store did not answer): a value left in user defaults is
    // moved over, and its entry goes only once the store holds it.
    if (!platform.settings) return {};
    auto leftOver = platform.settings->string(name_);
    if (!leftOver || leftOver->empty()) return {};
    // When the store refuses, the entry stays and its value is still returned, so a later read
    // tries the move again.
    if (platform.secrets && platform.secrets->write(name_, *leftOver).ok()) platform.settings->remove(name_);
    return *leftOver;
}

void StoredSecret::write(const std::string& value) {
    std::lock_guard lock(mutex_);
    const auto& platform = Platform::current();
    Result<void> written =
        platform.secrets ? platform.secrets->write(name_, value)
                         : Result<void>(Error("secrets", 0, "No secret store is available."));
    if (!written) {
        unsaved_ = value;
        AppLogger::error(component_, failureEvent_,
                         {.msg = "The secret store refused the credential; it is kept for this run only: " +
                                 written.error().description(),
                          .data = nlohmann::json{{"item", name_}}});
        return;
    }
    unsaved_.reset();
    // A stale entry left here would be moved back in if the store's item were ever missing.
    if (platform.settings && platform.settings->contains(name_)) platform.settings->remove(name_);
}

void StoredSecret::resetForTesting() {
    std::lock_guard lock(mutex_);
    unsaved_.reset();
}

}  // namespace wistrel
