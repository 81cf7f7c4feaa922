#include "Platform/Linux/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace wistrel {

namespace {
// Formats Qt makes up from others rather than ones the owner offers.
bool isSynthesized(const QString& format) { return format == QLatin1String("application/x-qt-image"); }
}  // namespace

QtPasteboard::QtPasteboard() : clipboard_(QGuiApplication::clipboard()) {
    // Another owner took the clipboard (our own writes count themselves).
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard_->ownsClipboard()) ++changes_;
    });
}

std::optional<std::string> QtPasteboard::text() {
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

PasteboardContents QtPasteboard::contents(std::size_t sizeCap) {
    PasteboardContents out;
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data) return out;
    std::size_t total = 0;
    for (const QString& format : data->formats()) {
        if (isSynthesized(format)) continue;
        const QByteArray bytes = data->data(format);
        const auto size = static_cast<std::size_t>(bytes.size());
        if (total + size > sizeCap) continue;
        total += size;
        out.items.push_back({format.toStdString(), bytes.toStdString()});
    }
    return out;
}

void QtPasteboard::setText(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    clipboard_->setMimeData(data, QClipboard::Clipboard);
    ++changes_;
}

void QtPasteboard::setContents(const PasteboardContents& contents) {
    if (contents.empty()) {
        clipboard_->clear(QClipboard::Clipboard);
    } else {
        auto* data = new QMimeData;
        for (const auto& item : contents.items) {
            data->setData(QString::fromStdString(item.format), QByteArray::fromStdString(item.data));
        }
        clipboard_->setMimeData(data, QClipboard::Clipboard);
    }
    ++changes_;
}

}  // namespace wistrel
