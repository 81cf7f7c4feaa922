/*
 * Keeps a push button's enabled state in step with the update view model and turns clicks into
 * checks.
 */
#include "Views/Qt/CheckForUpdatesButton.h"

#include "Views/Localization.h"

namespace wistrel {

CheckForUpdatesButton::CheckForUpdatesButton(std::shared_ptr<Updater> updater, QWidget* parent)
    : QPushButton(QString::fromStdString(Localization::text("Check for Updates")), parent),
      viewModel_(std::move(updater)) {
    setObjectName("checkForUpdates");
    // Sets the starting state from the current value; the subscription below carries later
    // changes.
    setEnabled(viewModel_.canCheckForUpdates().get());
    subscription_ = viewModel_.canCheckForUpdates().observe([this](bool canCheck) { setEnabled(canCheck); });
    connect(this, &QPushButton::clicked, this, [this] { viewModel_.checkForUpdates(); });
}

}  // namespace wistrel
