/*
 * Draws the menu view's content as a popup window and turns its two buttons into signals. A
 * refresh takes the content from the view, deletes the widgets drawn before and builds new ones in
 * an inner layout, while the buttons are made once and only get new texts. Changes in the observed
 * app state redraw an open popup; a hidden one catches up when it is next opened. Opening
 * refreshes first, because the position depends on the size of the new content.
 */
#include "Views/Qt/MenuPopup.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "Views/Qt/ViewColors.h"

namespace wistrel {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Elides in the middle to the room the label gets.
class MiddleElidedLabel : public QLabel {
public:
    // The small minimum lets a layout make the label narrower than its full text, which is what
    // calls for eliding.
    explicit MiddleElidedLabel(QString text) : full_(std::move(text)) { setMinimumWidth(40); }
    // Measured on the full text, not the elided one: otherwise a label once shortened would ask
    // for less room and not grow back.
    QSize sizeHint() const override { return QSize(fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The label is empty until its first resize sets the text. Setting it here does not change
        // the width asked for, since that comes from full_.
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString full_;
};

// The label starts without a parent; it gets one when the row layout holding it is added to the
// box's layout.
QLabel* symbolLabel(const std::string& symbol, const QColor& color) {
    auto* label = new QLabel(symbolGlyph(symbol));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

}  // namespace

MenuPopup::MenuPopup(MenuBarView view, QWidget* parent) : QFrame(parent, Qt::Popup), view_(std::move(view)) {
    setObjectName("MenuPopup");
    setWindowTitle(QStringLiteral("Wistrel"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(280);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(8);
    // The inner layout comes before the buttons in the outer one, so rebuilt content stays above
    // them.
    contentLayout_ = new QVBoxLayout();
    contentLayout_->setSpacing(8);
    outer->addLayout(contentLayout_);

    settingsButton_ = new QPushButton(this);
    quitButton_ = new QPushButton(this);
    outer->addWidget(settingsButton_, 0, Qt::AlignLeft);
    outer->addWidget(quitButton_, 0, Qt::AlignLeft);
    connect(settingsButton_, &QPushButton::clicked, this, [this] {
        // Hidden before the signal goes out, so the popup no longer holds the keyboard and mouse
        // when a receiver opens a window.
        hide();
        emit settingsRequested();
    });
    connect(quitButton_, &QPushButton::clicked, this, [this] {
        hide();
        emit quitRequested();
    });

    subscription_ = view_.app().observe([this] {
        if (isVisible()) refresh();
    });
    // Fills content() and the button texts before the popup is first shown.
    refresh();
}

MenuPopup::~MenuPopup() = default;

// A popup takes every key while it is open, so its keyboard equivalents are
// matched here rather than through application shortcuts.
void MenuPopup::keyPressEvent(QKeyEvent* event) {
    // The comparison below is exact, so the keypad flag has to go first. Ctrl+Shift+Q matches
    // neither combination.
    const auto pressed = QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key()));
    if (pressed == QKeyCombination(Qt::ControlModifier, Qt::Key_Comma)) {
        settingsButton_->click();
    } else if (pressed == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
        quitButton_->click();
    } else {
        // The base class closes a popup on Escape.
        QFrame::keyPressEvent(event);
    }
}

// The content holds labels and frames only, never the widget of an event
// being handled, so it is deleted at once.
void MenuPopup::clearContent() {
    // takeAt hands over the item, and deleting an item does not delete its widget, so both are
    // deleted. This relies on refresh() adding only widgets at this level: the widgets of a layout
    // added directly would stay behind.
    while (auto* item = contentLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void MenuPopup::refresh() {
    content_ = view_.content();
    clearContent();
    const QPalette pal = palette();

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(2);
    auto* title = new QLabel(q(content_.title), header);
    title->setObjectName("title");
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* version = new QLabel(q(content_.versionLine), header);
    version->setObjectName("version");
    version->setStyleSheet(colorStyle(ViewColor::secondary, pal));
    QFont small = version->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    version->setFont(small);
    headerLayout->addWidget(title);
    headerLayout->addWidget(version);
    contentLayout_->addWidget(header);

    auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    contentLayout_->addWidget(divider());

    auto* status = new QFrame(this);
    status->setObjectName("statusBox");
    // The selector by object name keeps the background and the rounded corners off the labels
    // inside the box.
    status->setStyleSheet("#statusBox { background: palette(alternate-base); border-radius: 8px; }");
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(8, 8, 8, 8);
    statusLayout->setSpacing(4);
    for (const auto& row : content_.statusRows) {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        auto* name = new QLabel(q(row.title), status);
        auto* value = new MiddleElidedLabel(q(row.value));
        value->setObjectName(q("value:" + row.title));
        value->setStyleSheet(colorStyle(row.valueColor, pal));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(name);
        line->addSpacing(8);
        // The stretch gives the spare width to the value; the title keeps its own size.
        line->addWidget(value, 1);
        statusLayout->addLayout(line);
    }
    contentLayout_->addWidget(status);

    auto* hint = new QLabel(q(content_.hint), this);
    hint->setObjectName("hint");
    hint->setStyleSheet(colorStyle(ViewColor::secondary, pal));
    hint->setFont(small);
    contentLayout_->addWidget(hint);

    // Unset warnings leave out the whole box, not just its rows.
    if (content_.warnings) {
        auto* box = new QFrame(this);
        box->setObjectName("warningBox");
        box->setStyleSheet("#warningBox { background: rgba(255, 204, 0, 26); border-radius: 6px; }");
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(8, 8, 8, 8);
        boxLayout->setSpacing(4);
        for (const auto& warning : *content_.warnings) {
            const QColor color = toQColor(warning.color, pal);
            auto* line = new QHBoxLayout();
            line->addWidget(symbolLabel(warning.symbol, color));
            auto* text = new QLabel(q(warning.text), box);
            text->setObjectName("warning");
            text->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
            line->addWidget(text, 1);
            boxLayout->addLayout(line);
        }
        contentLayout_->addWidget(box);
    }
    contentLayout_->addWidget(divider());

    settingsButton_->setText(q(content_.settingsTitle));
    quitButton_->setText(q(content_.quitTitle));
    // Fits the window to the new content, which may have gained or lost rows.
    adjustSize();
}

void MenuPopup::popUp(const QRect& anchor) {
    refresh();
    // screenAt gives null when the point lies on no screen; the main screen then stands in, and a
    // fixed area if there is none either.
    QScreen* screen = anchor.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QSize size = sizeHint().expandedTo(minimumSize());
    QPoint at;
    if (anchor.isEmpty()) {
        at = QPoint(area.right() - size.width(), area.top());
    } else {
        // Below the icon when it sits in the upper half, else above it.
        at = QPoint(anchor.center().x() - size.width() / 2,
                    anchor.center().y() < area.center().y() ? anchor.bottom() + 1 : anchor.top() - size.height());
    }
    // Keeps the popup on the screen. With an area from 0 to 1919 and a popup 300 wide, an icon
    // centred at 1811 asks for x = 1661 and gets 1619. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow; a popup larger than the area
    // starts at its left or top edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    move(at);
    show();
    activateWindow();
}

}  // namespace wistrel
