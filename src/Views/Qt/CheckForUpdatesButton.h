#pragma once

#include <QPushButton>

#include <memory>

#include "Views/CheckForUpdatesViewModel.h"

namespace wistrel {

// "Check for Updates": enabled while the updater can start a check (and its
// surroundings are enabled); a press starts the updater's check.
class CheckForUpdatesButton : public QPushButton {
    Q_OBJECT

public:
    explicit CheckForUpdatesButton(std::shared_ptr<Updater> updater, QWidget* parent = nullptr);

private:
    CheckForUpdatesViewModel viewModel_;
    Subscription subscription_;
};

}  // namespace wistrel
