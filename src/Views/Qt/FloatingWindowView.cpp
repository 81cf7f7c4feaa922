/*
 * Draws the floating panel: a text area above a bar with the hint and the copy button. The
 * constructor builds the widgets once and subscribes to the controller's properties; a reported
 * change then runs refresh(), which redraws everything from the controller's current state. Data
 * flows back in two places, edits in the editor and presses of the copy button. The controller is
 * held weakly and locked for each use, so a view that outlives it keeps its last look and ignores
 * input.
 */
#include "Views/Qt/FloatingWindowView.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "Views/FloatingWindowController.h"
#include "Views/PanelHint.h"
#include "Views/Qt/PanelIndicators.h"

namespace wistrel {

namespace {

QString lookup(const char* english) { return QCoreApplication::translate("FloatingWindowView", english); }

// The length is passed explicitly, so a zero byte inside the text does not cut it short.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Scales the point size of a copy: a 10 pt font with factor 0.92 becomes 9.2 pt.
QFont scaled(QFont font, double factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

QColor secondaryColour(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Two overlapping sheets, for themes without an "edit-copy" icon.
QIcon drawnCopyIcon(const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(11, 4, 16, 19), 3, 3);
    // The front sheet is filled as well as outlined, which covers the part of the rear sheet that
    // lies behind it.
    p.setBrush(colour.lighter(160));
    p.drawRoundedRect(QRectF(5, 10, 16, 19), 3, 3);
    return QIcon(pixmap);
}

QPlainTextEdit* makeTextView(QWidget* parent, const char* name) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(name);
    view->setFrameShape(QFrame::NoFrame);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    return view;
}

}  // namespace

FloatingWindowView::FloatingWindowView(std::weak_ptr<FloatingWindowController> controller, bool translucent,
                                       QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), translucent_(translucent) {
    setObjectName(QStringLiteral("floatingWindowView"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The column layout must already be installed: both build functions fetch it through layout()
    // and append to it. The order of the calls is also the order from top to bottom.
    buildTextArea();
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setObjectName(QStringLiteral("divider"));
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, secondaryColour(palette()).lighter(130));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);
    buildBottomBar();

    if (const auto c = controller_.lock()) {
        // The properties below are the ones that refresh() and PanelHint::of read. If either
        // starts to read another, it needs a subscription here too, or the view goes stale when
        // only that one changes.
        const auto redraw = [this](const auto&) { refresh(); };
        subscriptions_.push_back(c->fullText.observe(redraw));
        subscriptions_.push_back(c->isRecording.observe(redraw));
        subscriptions_.push_back(c->isComposing.observe(redraw));
        subscriptions_.push_back(c->isLoading.observe(redraw));
        subscriptions_.push_back(c->isUserEditing.observe(redraw));
        subscriptions_.push_back(c->errorHint.observe(redraw));
        subscriptions_.push_back(c->canUndo.observe(redraw));
        subscriptions_.push_back(c->activeSkillId.observe(redraw));
    }
    refresh();
}

FloatingWindowView::~FloatingWindowView() = default;

void FloatingWindowView::buildTextArea() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("textArea"));
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);

    auto* pages = new QWidget(area);
    // The order of adding fixes the page numbers that refreshTextArea uses: 0 is the transcript, 1
    // the editor page.
    textStack_ = new QStackedLayout(pages);
    textStack_->setContentsMargins(0, 0, 0, 0);

    transcript_ = makeTextView(pages, "transcript");
    transcript_->setReadOnly(true);
    // The transcript takes neither focus nor mouse selection, so it is purely a display during
    // dictation.
    transcript_->setFocusPolicy(Qt::NoFocus);
    transcript_->setTextInteractionFlags(Qt::NoTextInteraction);
    transcript_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    transcript_->document()->setDocumentMargin(12);
    textStack_->addWidget(transcript_);

    auto* editorPage = new QWidget(pages);
    auto* editorMargins = new QVBoxLayout(editorPage);
    editorMargins->setContentsMargins(8, 4, 8, 4);
    editor_ = makeTextView(editorPage, "editor");
    // The editor gets the focus from a click, not by tabbing into it.
    editor_->setFocusPolicy(Qt::ClickFocus);
    editor_->setTabChangesFocus(false);
    editorMargins->addWidget(editor_);
    textStack_->addWidget(editorPage);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged also fires when refreshTextArea sets the text. Without this check that text
        // would be stored back into fullText and start another refresh in the middle of the first.
        if (applying_) return;
        if (const auto c = controller_.lock()) c->fullText = editor_->toPlainText().toStdString();
    });

    recordingIndicator_ = new QWidget(area);
    recordingIndicator_->setObjectName(QStringLiteral("recordingIndicator"));
    // The indicator lies over the text pages, so mouse events pass through it to whatever is
    // underneath.
    recordingIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* indicator = new QVBoxLayout(recordingIndicator_);
    indicator->setSpacing(8);
    indicator->addWidget(new RecordingWaveform(recordingIndicator_), 0, Qt::AlignHCenter);
    auto* label = new QLabel(lookup("Recording..."), recordingIndicator_);
    label->setObjectName(QStringLiteral("recordingLabel"));
    label->setFont(scaled(font(), 0.92));
    setTextColour(label, secondaryColour(palette()));
    indicator->addWidget(label, 0, Qt::AlignHCenter);

    grid->addWidget(pages, 0, 0);
    // It shares cell (0, 0) with the pages, which makes it an overlay instead of a row of its own;
    // raise() keeps it in front.
    grid->addWidget(recordingIndicator_, 0, 0, Qt::AlignCenter);
    recordingIndicator_->raise();
    // With stretch 1 the text area takes the spare height, while the divider and the bottom bar
    // keep their own.
    static_cast<QVBoxLayout*>(layout())->addWidget(area, 1);
}

void FloatingWindowView::buildBottomBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bottomBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 10);
    spinner_ = new Spinner(bar);
    spinner_->setObjectName(QStringLiteral("spinner"));
    recordingDot_ = new RecordingDot(bar);
    recordingDot_->setObjectName(QStringLiteral("recordingDot"));
    hint_ = new QLabel(bar);
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setTextFormat(Qt::PlainText);
    // The key rows are longer than a narrow panel: they wrap rather than lose keys.
    hint_->setWordWrap(true);
    // The label's preferred width is ignored, so a long hint cannot force the panel wider; it
    // takes the space that is left in the row and wraps there.
    hint_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    copyButton_ = new QToolButton(bar);
    copyButton_->setObjectName(QStringLiteral("copy"));
    copyButton_->setAutoRaise(true);
    copyButton_->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy"), drawnCopyIcon(secondaryColour(palette()))));
    copyButton_->setIconSize(QSize(16, 16));
    copyButton_->setToolTip(lookup("Copy"));
    connect(copyButton_, &QToolButton::clicked, this, [this] {
        if (const auto c = controller_.lock()) c->copyToClipboard();
    });
    row->addWidget(spinner_);
    row->addWidget(recordingDot_);
    row->addWidget(hint_, 1);
    row->addWidget(copyButton_);
    static_cast<QVBoxLayout*>(layout())->addWidget(bar);
}

// Safe to repeat at will, since it derives everything from the current state and keeps no record
// of which property changed.
void FloatingWindowView::refresh() {
    const auto c = controller_.lock();
    if (!c) return;
    refreshTextArea(*c);
    refreshToolbarContent(*c);
    copyButton_->setEnabled(!c->fullText.get().empty());
}

void FloatingWindowView::refreshTextArea(const FloatingWindowController& c) {
    const QString text = fromUtf8(c.fullText.get());
    // Set around the whole update so that the editor's textChanged handler can tell these changes
    // from the user's typing.
    applying_ = true;
    if (c.isRecording) {
        textStack_->setCurrentIndex(0);
        if (transcript_->toPlainText() != text) transcript_->setPlainText(text);
        // The newest words stay in sight.
        transcript_->moveCursor(QTextCursor::End);
        transcript_->ensureCursorVisible();
        transcript_->verticalScrollBar()->setValue(transcript_->verticalScrollBar()->maximum());
    } else {
        textStack_->setCurrentIndex(1);
        // The comparison matters while the user types: a keystroke stores fullText, which leads
        // back here with equal text. Setting it again would throw the cursor to the start and
        // clear the editor's undo history.
        if (editor_->toPlainText() != text) editor_->setPlainText(text);
    }
    applying_ = false;
    // The overlay goes away with the first recognised text, even though the recording continues.
    recordingIndicator_->setVisible(c.isRecording && c.fullText.get().empty());
}

void FloatingWindowView::refreshToolbarContent(const FloatingWindowController& c) {
    const PanelHint hint = PanelHint::of(c);
    using Row = PanelHint::Row;
    spinner_->setVisible(hint.row == Row::loading);
    recordingDot_->setVisible(hint.row == Row::recording);
    QString text;
    switch (hint.row) {
    case Row::error:
        text = fromUtf8(hint.text);
        break;
    case Row::characterCount:
        // The number goes in after the lookup, so a translation can put it anywhere: with a count
        // of 12, "%lld characters" becomes "12 characters".
        text = lookup(hint.text.c_str()).replace(QStringLiteral("%lld"), QString::number(hint.characterCount));
        break;
    default:
        text = lookup(hint.text.c_str());
        break;
    }
    hint_->setText(text);
    // These three rows list keys and get the fixed-width system font; the others use the view's
    // own font, with the character count at the smaller size.
    const bool keys = hint.row == Row::editing || hint.row == Row::keys || hint.row == Row::keysWithUndo;
    if (keys) {
        hint_->setFont(scaled(QFontDatabase::systemFont(QFontDatabase::FixedFont), 0.78));
    } else {
        hint_->setFont(scaled(font(), hint.row == Row::characterCount ? 0.78 : 0.85));
    }
    setTextColour(hint_, hint.row == Row::error ? panelRed() : secondaryColour(palette()));
}

void FloatingWindowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Window);
    // 0.86 leaves the background slightly see-through; without translucency the fill keeps the
    // palette's own alpha.
    if (translucent_) fill.setAlphaF(0.86);
    QPainterPath path;
    // Only the rounded shape is painted, so the corners outside the radius of 12 show whatever the
    // window has behind the view.
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, fill);
}

}  // namespace wistrel
