#pragma once

#include <string>

class QWidget;

namespace wistrel {

struct UpdateCheckOutcome;

// Tells the user what an update check found, in a window-modal message box
// that does not block the event loop.
void showUpdateOutcome(QWidget* parent, const UpdateCheckOutcome& outcome, const std::string& currentVersion);

}  // namespace wistrel
