#pragma once

#include <chrono>

#include <QClipboard>
#include <QObject>

#include "Platform/Pasteboard.h"
#include "Runtime/SerialQueue.h"

struct xcb_connection_t;

namespace wistrel {

// An X11 selection through QClipboard: the CLIPBOARD, or the PRIMARY selection
// (what was selected last, pasted with the middle button or Shift+Insert).
// This process owns what it writes and serves it to other applications from
// the main event loop for as long as it runs. What another application holds
// is read over a connection of our own within a short deadline, on a thread of
// its own for readContents(). Main thread only.
class QtPasteboard : public QObject, public Pasteboard {
    Q_OBJECT
public:
    // `readBudget` bounds each read of another application's selection.
    explicit QtPasteboard(QClipboard::Mode mode = QClipboard::Clipboard,
                          std::chrono::milliseconds readBudget = std::chrono::milliseconds(400));

    std::optional<std::string> text() override;
    void readContents(std::size_t sizeCap, std::function<void(PasteboardContents)> done) override;
    bool setText(const std::string& text) override;
    void setContents(const PasteboardContents& contents) override;
    bool ownsContents() override;
    std::uint64_t changeCount() override { return changes_; }

private:
    // Asks the X server whether a window of this process owns the selection.
    bool ownedHere();
    // Brings Qt a current server time for its next claim of the selection.
    void refreshTimestamp();
    // What this process holds, from Qt.
    PasteboardContents ownContents(std::size_t sizeCap);

    QClipboard* clipboard_;
    QClipboard::Mode mode_;
    std::chrono::milliseconds readBudget_;
    std::uint64_t changes_ = 0;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t selectionAtom_ = 0;
    std::uint32_t stampAtom_ = 0;
    // Reads another application's selection, one at a time.
    SerialQueue reads_;
};

}  // namespace wistrel
