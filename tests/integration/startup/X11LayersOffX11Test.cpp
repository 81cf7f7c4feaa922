/*
 * Checks in a single case that the X11 parts of the platform layer can be built and called when Qt
 * runs offscreen and DISPLAY is gone. The Qt clipboard and panel hints are tried first, while
 * DISPLAY is still set, and the layers that look for a display themselves come after it is
 * removed. Both variables are put right at the end.
 */
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "Platform/Linux/QtPasteboard.h"
#include "Platform/Linux/X11GlobalShortcuts.h"
#include "Platform/Linux/X11SelectionReader.h"
#include "Platform/Linux/X11Workspace.h"
#include "Platform/Linux/XTestKeySynthesizer.h"
#include "Views/Qt/X11PanelHints.h"
#include "support/InMemorySettings.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;

// Qt off X11 (the offscreen platform gives an X11 interface with no
// connection) and then no X display at all: each X11 layer is made and
// answers "nothing there" without touching a connection it lacks.
TEST(X11LayersOffX11Test, EachLayerWorksOrAnswersNothingWithoutAConnection) {
    if (QCoreApplication::instance()) GTEST_SKIP() << "needs a process of its own (CTest runs each case alone)";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-headless-services";
    // Copied into a string because the pointer from getenv need not stay valid once the
    // environment is changed.
    const std::string display = std::getenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        // QApplication keeps references to argc and argv, so they are declared before it and
        // outlive it. The platform variable must be set by now, as Qt reads it during
        // construction.
        int argc = 1;
        char name[] = "integration_startup";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        // The clipboard stays in the process; the platform has no selection.
        QtPasteboard clipboard(QClipboard::Clipboard);
        clipboard.setText("kept here");
        EXPECT_EQ(clipboard.text(), "kept here");
        // Starts empty, so a callback that never ran differs from one that reported zero items.
        std::optional<std::size_t> saved;
        clipboard.readContents(1 << 20, [&](PasteboardContents contents) { saved = contents.items.size(); });
        EXPECT_EQ(saved, 1u);  // answered at once
        QtPasteboard selection(QClipboard::Selection);
        selection.setText("selected");
        EXPECT_FALSE(selection.ownsContents());
        EXPECT_FALSE(X11PanelHints::available());
        EXPECT_FALSE(X11PanelHints::compositorRunning());

        ::unsetenv("DISPLAY");
        X11Workspace workspace;
        EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
        EXPECT_FALSE(workspace.activate(static_cast<std::int32_t>(::getpid()), 1));
        XTestKeySynthesizer keys;
        EXPECT_FALSE(keys.canPostEvents());
        EXPECT_EQ(keys.heldModifiers(), 0u);
        // Nothing is held and there is no connection; the call only has to return.
        keys.releaseHeldModifiers();
        EXPECT_FALSE(keys.postPaste(PasteChord::ctrlV).ok());
        EXPECT_FALSE(keys.postReturn(KeyDirection::down).ok());
        X11GlobalShortcuts shortcuts(std::make_shared<test::InMemorySettings>());
        shortcuts.declare("toggle", {.key = "space", .modifiers = KeyCombination::alt});
        EXPECT_EQ(shortcuts.availability("toggle"), GlobalShortcuts::Availability::refused);
        EXPECT_FALSE(shortcuts.statusMessage("toggle").empty());
        EXPECT_TRUE(readX11Selection("CLIPBOARD", 1 << 20, 1s, true).items.empty());
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    qunsetenv("QT_QPA_PLATFORM");
}

}  // namespace
}  // namespace wistrel
