#pragma once

#include <QObject>

#include "Platform/Pasteboard.h"

class QClipboard;

namespace wistrel {

// The X11 CLIPBOARD selection through QClipboard. This process owns what it
// writes and serves it to other applications from the main event loop for as
// long as it runs.
class QtPasteboard : public QObject, public Pasteboard {
    Q_OBJECT
public:
    QtPasteboard();

    std::optional<std::string> text() override;
    PasteboardContents contents(std::size_t sizeCap) override;
    void setText(const std::string& text) override;
    void setContents(const PasteboardContents& contents) override;
    std::uint64_t changeCount() override { return changes_; }

private:
    QClipboard* clipboard_;
    std::uint64_t changes_ = 0;
};

}  // namespace wistrel
