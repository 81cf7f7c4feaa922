/*
 * Merges the change notifications of the five published fields into one callback held by a single
 * subscription.
 */
#include "Views/PublishedState.h"

#include <memory>
#include <vector>

namespace wistrel {

Subscription PublishedState::observe(std::function<void()> changed) const {
    auto subscriptions = std::make_shared<std::vector<Subscription>>();
    subscriptions->push_back(state.observe([changed](const auto&) { changed(); }));
    subscriptions->push_back(micPermission.observe([changed](const auto&) { changed(); }));
    subscriptions->push_back(accessibilityPermission.observe([changed](const auto&) { changed(); }));
    subscriptions->push_back(compositionPhase.observe([changed](const auto&) { changed(); }));
    subscriptions->push_back(tokenStatus.observe([changed](const auto&) { changed(); }));
    // The closing function shares ownership of the vector, and clearing it drops all five
    // together. isConfigured is a plain function, so a change in its answer alone triggers no
    // call.
    return Subscription([subscriptions] { subscriptions->clear(); });
}

}  // namespace wistrel
