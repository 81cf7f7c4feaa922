// Writes pictures of the tray popup and the settings window, drawn offscreen
// over fake state, into the folder given as the only argument.
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <iostream>
#include <memory>

#include "Views/Qt/MenuPopup.h"
#include "Views/Qt/QtSettingsWindow.h"
#include "Views/Qt/WaveformIcon.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/FakeLoginItems.h"
#include "support/FakePasteboard.h"
#include "support/FakeSettingsPermissions.h"
#include "support/FakeSpeechRecognition.h"
#include "support/FakeUpdater.h"
#include "support/InMemorySettings.h"
#include "support/ManualExecutor.h"

using namespace wistrel;

namespace {

// The widget is shown and pending events are handled first, so that it is laid out when grabbed.
// The image format follows from the file name's extension.
bool save(QWidget& widget, const QDir& dir, const QString& name) {
    widget.show();
    QApplication::processEvents();
    const QString path = dir.filePath(name);
    if (!widget.grab().save(path)) {
        std::cerr << "could not write " << path.toStdString() << "\n";
        return false;
    }
    std::cout << path.toStdString() << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " DIR\n";
        return 2;
    }
    // Set before the QApplication exists, since the platform plugin is chosen in its constructor.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the folder itself along with missing parents, and also succeeds when it already
    // exists.
    if (!dir.mkpath(".")) return 1;

    // The state behind both the popup and the settings window. It is declared ahead of the blocks
    // that build them, so it outlives both.
    Property<RecordingState> state{RecordingState::idle};
    Property<bool> mic{false}, accessibility{true};
    Property<CompositionPhase> phase{CompositionPhase::idle};
    Property<TokenStatus> token{TokenStatus::failed};
    bool configured = false;
    // The lambda holds a reference to configured, so a later assignment is seen the next time it
    // is called.
    PublishedState published{state, mic, accessibility, phase, token, [&] { return configured; }};
    auto shortcuts = std::make_shared<test::FakeGlobalShortcuts>();
    shortcuts->declare("toggleRecording", {"space", KeyCombination::alt});

    bool ok = true;
    {
        MenuPopup popup(MenuBarView(published, shortcuts, WISTREL_VERSION));
        popup.refresh();
        // The non-short-circuit &= still calls save() after an earlier failure, so one bad picture
        // does not suppress the others.
        ok &= save(popup, dir, "tray-popup-setup-required.png");
        // This is a plain bool that notifies nobody when it changes, so the popup has to be
        // refreshed before the second picture.
        configured = true;
        mic = true;
        popup.refresh();
        ok &= save(popup, dir, "tray-popup-ready.png");
    }
    // Draws the icon in both forms at 82 by 56 pixels, straight from the pixmap and without a
    // widget.
    for (bool recording : {false, true}) {
        const QPixmap icon = WaveformIcon::makeImage(recording).pixmap(QSize(82, 56));
        const QString path = dir.filePath(recording ? "tray-icon-recording.png" : "tray-icon-idle.png");
        ok &= icon.save(path);
        std::cout << path.toStdString() << "\n";
    }
    {
        auto permissions = std::make_shared<test::FakeSettingsPermissions>();
        permissions->trusted = true;
        // The settings window takes its permissions from this fake, which denies the microphone,
        // although the shared mic property has been true since the popup block.
        permissions->microphone = MicrophoneAuthorization::denied;
        auto updater = std::make_shared<test::FakeUpdater>();
        updater->canCheck = true;
        // Built over the same published state as the popup, so it sees the values left by the
        // first block. Moving this block ahead of it would change the picture.
        auto view = SettingsView::make(published, {.executor = std::make_shared<test::ManualExecutor>(),
                                                   .settings = std::make_shared<test::InMemorySettings>(),
                                                   .shortcuts = shortcuts,
                                                   .speech = std::make_shared<test::FakeSpeechRecognition>(),
                                                   .loginItems = std::make_shared<test::FakeLoginItems>(),
                                                   .permissions = permissions,
                                                   .pasteboard = std::make_shared<test::FakePasteboard>(),
                                                   .desktop = std::make_shared<test::FakeDesktopServices>(),
                                                   .updater = updater,
                                                   .version = WISTREL_VERSION});
        QtSettingsWindow window(view);
        ok &= save(window, dir, "settings-window.png");
    }
    // A single failed save is enough for exit code 1, even though the other pictures were written.
    return ok ? 0 : 1;
}
