/*
 * Copies the updater's flag and passes checks on to it; without an updater the flag stays false
 * and checks do nothing.
 */
#include "Views/CheckForUpdatesViewModel.h"

#include <utility>

namespace wistrel {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(std::shared_ptr<Updater> updater) : updater_(std::move(updater)) {
    if (!updater_) return;
    canCheckForUpdates_ = updater_->canCheckForUpdates().get();
    // Captures this; subscription_ is declared last and so destroyed before the property.
    subscription_ = updater_->canCheckForUpdates().observe([this](bool value) { canCheckForUpdates_ = value; });
}

void CheckForUpdatesViewModel::checkForUpdates() {
    if (updater_) updater_->checkForUpdates();
}

}  // namespace wistrel
