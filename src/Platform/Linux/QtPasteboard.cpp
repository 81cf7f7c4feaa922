#include "Platform/Linux/QtPasteboard.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QMimeData>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "Platform/Linux/X11SelectionReader.h"
#include "Platform/Platform.h"

namespace wistrel {

namespace {

// Formats Qt makes up from others rather than ones the owner offers.
bool isSynthesized(const QString& format) { return format == QLatin1String("application/x-qt-image"); }

const char* selectionName(QClipboard::Mode mode) { return mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD"; }

std::uint32_t internAtom(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet. The reply is allocated by
    // xcb and freed by the caller.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

QtPasteboard::QtPasteboard(QClipboard::Mode mode, std::chrono::milliseconds readBudget)
    : clipboard_(QGuiApplication::clipboard()), mode_(mode), readBudget_(readBudget) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Off X11 (the offscreen platform) the interface is there without a connection.
    if (x11 && x11->connection()) {
        connection_ = x11->connection();
        selectionAtom_ = internAtom(connection_, selectionName(mode_));
        stampAtom_ = internAtom(connection_, "_WISTREL_TIMESTAMP");
    }
    // Another owner took the selection (our own writes count themselves).
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode changed) {
        if (changed == mode_ && !ownedHere()) ++changes_;
    });
}

bool QtPasteboard::ownedHere() {
    if (!connection_) return mode_ == QClipboard::Selection ? clipboard_->ownsSelection() : clipboard_->ownsClipboard();
    // QClipboard's own answer stays true after the server refused it the selection.
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selectionAtom_), nullptr);
    if (!reply) return false;
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // The server gives each connection a base and a mask for the ids it may create. With base
    // 0x4000000 and mask 0x1fffff, owner 0x4000007 loses its low bits and equals the base, so it
    // is ours; 0x4200007 is not.
    return owner != XCB_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

void QtPasteboard::refreshTimestamp() {
    if (!connection_) return;
    // Qt claims the selection with the time of the last event it handled; the
    // server refuses a time older than the current owner's. An empty change of
    // a root property reaches Qt as an event with the current time.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, root, stampAtom_, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection_);
}

std::optional<std::string> QtPasteboard::text() {
    if (!ownedHere() && connection_) {
        for (auto& item : readX11Selection(selectionName(mode_), SIZE_MAX, readBudget_, true).items) {
            if (item.format == "text/plain") return std::move(item.data);
        }
        return std::nullopt;
    }
    const QMimeData* data = clipboard_->mimeData(mode_);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtPasteboard::readContents(std::size_t sizeCap, std::function<void(PasteboardContents)> done) {
    if (ownedHere() || !connection_) {
        done(ownContents(sizeCap));
        return;
    }
    // The read uses nothing of Qt's: its own connection, and copies of what it needs.
    reads_.post([executor = Platform::current().mainExecutor, selection = selectionName(mode_), sizeCap,
                 budget = readBudget_, done = std::move(done)]() mutable {
        PasteboardContents read = readX11Selection(selection, sizeCap, budget);
        executor->post([done = std::move(done), read = std::move(read)]() mutable { done(std::move(read)); });
    });
}

PasteboardContents QtPasteboard::ownContents(std::size_t sizeCap) {
    // Served from memory.
    PasteboardContents out;
    const QMimeData* data = clipboard_->mimeData(mode_);
    if (!data) return out;
    std::size_t total = 0;
    for (const QString& format : data->formats()) {
        if (isSynthesized(format)) continue;
        const QByteArray bytes = data->data(format);
        const auto size = static_cast<std::size_t>(bytes.size());
        if (total + size > sizeCap) {
            out.incomplete = true;
            continue;
        }
        total += size;
        out.items.push_back({format.toStdString(), bytes.toStdString()});
    }
    return out;
}

bool QtPasteboard::setText(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    // The clipboard takes ownership of the data object, so it is not deleted here.
    clipboard_->setMimeData(data, mode_);
    ++changes_;
    // The server may have refused the claim. The newer time only reaches Qt once its event loop
    // handles the property event, so a retry belongs in a later turn of the loop, not here.
    if (ownedHere()) return true;
    refreshTimestamp();
    return false;
}

void QtPasteboard::setContents(const PasteboardContents& contents) {
    if (contents.empty()) {
        clipboard_->clear(mode_);
    } else {
        auto* data = new QMimeData;
        for (const auto& item : contents.items) {
            data->setData(QString::fromStdString(item.format), QByteArray::fromStdString(item.data));
        }
        clipboard_->setMimeData(data, mode_);
    }
    ++changes_;
}

bool QtPasteboard::ownsContents() { return ownedHere(); }

}  // namespace wistrel
