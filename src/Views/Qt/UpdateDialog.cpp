/*
 * Shows the result of an update check in a message box, with a warning icon for a failed check and
 * an information icon otherwise. open() returns at once, so the box lives on the heap and deletes
 * itself when closed.
 */
#include "Views/Qt/UpdateDialog.h"

#include <QMessageBox>

#include "Platform/Linux/FeedUpdater.h"
#include "Views/Localization.h"

namespace wistrel {

void showUpdateOutcome(QWidget* parent, const UpdateCheckOutcome& outcome, const std::string& currentVersion) {
    auto* box = new QMessageBox(outcome.kind == UpdateCheckOutcome::Kind::failed ? QMessageBox::Warning
                                                                                  : QMessageBox::Information,
                                QString::fromStdString(Localization::text("Check for Updates")),
                                QString::fromStdString(outcome.message(currentVersion)), QMessageBox::Ok, parent);
    box->setObjectName("updateOutcome");
    // Plain text: a page address from the feed is shown, never opened.
    box->setTextFormat(Qt::PlainText);
    // The text can be selected with the mouse, so an address in it can be copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace wistrel
