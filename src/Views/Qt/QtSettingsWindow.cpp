/*
 * Shows a SettingsView as a scrolling form of six sections and passes the user's input back to it.
 * The constructor builds the widgets once, mostly without text; refresh() then fills them from one
 * content snapshot, and runs again whenever the view or the app reports a change while the window
 * is visible. Input travels the other way, from widget signals to the view's setters, so the view
 * and not the widgets holds the settings. Signal blockers in refresh() keep its own writes from
 * coming back as input. The hotkey recorder also needs a flag that eventFilter() keeps and
 * buildHotkey() reads.
 */
#include "Views/Qt/QtSettingsWindow.h"

#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "Views/Qt/CheckForUpdatesButton.h"
#include "Views/Qt/KeyCombinationConversion.h"
#include "Views/Qt/ViewColors.h"

namespace wistrel {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Labels wrap by default; the short status texts at the right end of a row turn that off after the
// call.
QLabel* label(const QString& name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    return l;
}

QFont captionFont(QFont font) {
    // A 10 point font becomes 8.5 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

void setCaption(QLabel* l, const std::string& text, ViewColor color) {
    l->setText(q(text));
    // Scaled from the parent's font, not the label's own: refresh() calls this again and again,
    // and scaling the label's font would shrink it each time, from 10 to 8.5 to about 7.2 points.
    l->setFont(captionFont(l->parentWidget() ? l->parentWidget()->font() : l->font()));
    l->setStyleSheet(colorStyle(color, l->palette()));
}

void setLine(QLabel* l, const SettingsContent::Line& line) {
    const QString glyph = symbolGlyph(line.symbol);
    // A symbol without a glyph leaves the text alone, with no space in front.
    l->setText(glyph.isEmpty() ? q(line.text) : glyph + " " + q(line.text));
    l->setStyleSheet(colorStyle(line.color, l->palette()));
}

// The stretch takes the spare width, which pushes the widgets to opposite edges. The layout comes
// back without a parent, so the caller has to add it to one.
QHBoxLayout* row(QWidget* left, QWidget* right) {
    auto* layout = new QHBoxLayout();
    layout->addWidget(left);
    layout->addStretch(1);
    layout->addWidget(right);
    return layout;
}

}  // namespace

QtSettingsWindow::QtSettingsWindow(std::shared_ptr<SettingsView> view, QWidget* parent)
    : QWidget(parent, Qt::Window), view_(std::move(view)) {
    // Must stay equal to QtPanelWindows::settingsWindowName; no code ties the two strings
    // together, and a mismatch would leave this window in front of the compose panel.
    setObjectName("SettingsWindow");  // the floating panel orders windows of this name back
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* formLayout = new QVBoxLayout(form);
    const auto content = view_->content();
    // Headers are matched to sections by position, so the content must hold at least six in this
    // order. They are read only here; refresh() leaves them as they are.
    formLayout->addWidget(section(content.sectionHeaders[0], buildHotkey()));
    formLayout->addWidget(section(content.sectionHeaders[1], buildSpeech()));
    formLayout->addWidget(section(content.sectionHeaders[2], buildGeneral()));
    formLayout->addWidget(section(content.sectionHeaders[3], buildPermissions()));
    formLayout->addWidget(section(content.sectionHeaders[4], buildLogs()));
    formLayout->addWidget(section(content.sectionHeaders[5], buildAbout()));
    // Keeps the sections together at the top when the form is shorter than the scroll area.
    formLayout->addStretch(1);
    scroll->setWidget(form);
    scroll->setFixedSize(480, 580);
    outer->addWidget(scroll, 0, Qt::AlignCenter);
    // The scroll area's size is fixed, so the hint is 480 x 580 plus the layout's margins whatever
    // the texts are. Content that grows later scrolls instead of resizing the window.
    setFixedSize(sizeHint());

    // A hidden window is brought up to date when it is shown (showEvent).
    view_->onChange = [this] {
        if (isVisible()) refresh();
    };
    subscription_ = view_->app().observe([this] {
        if (isVisible()) refresh();
    });
    // Has to follow all the build methods, because it writes to the widgets they create.
    refresh();
}

// The view is shared and can outlive the window, while its callback holds a plain pointer to the
// window; clearing it prevents a call into a destroyed object.
QtSettingsWindow::~QtSettingsWindow() { view_->onChange = nullptr; }

QWidget* QtSettingsWindow::section(const std::string& header, QWidget* body) {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 6, 0, 6);
    auto* title = label("header", box);
    title->setText(q(header));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    headers_.push_back(title);
    auto* frame = new QFrame(box);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* frameLayout = new QVBoxLayout(frame);
    // Adding the body to this layout makes the frame its parent, in place of the window that the
    // build methods gave it.
    frameLayout->addWidget(body);
    layout->addWidget(title);
    layout->addWidget(frame);
    return box;
}

QWidget* QtSettingsWindow::buildHotkey() {
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    hotkeyLabel_ = label("hotkeyLabel", body);
    hotkeyEdit_ = new QKeySequenceEdit(body);
    hotkeyEdit_->setObjectName("hotkeyEdit");
    hotkeyEdit_->setClearButtonEnabled(true);
    layout->addLayout(row(hotkeyLabel_, hotkeyEdit_));
    hotkeyProblem_ = label("hotkeyProblem", body);
    hotkeyCaption_ = label("hotkeyCaption", body);
    layout->addWidget(hotkeyProblem_);
    layout->addWidget(hotkeyCaption_);
    // The recorder keeps the first key of what was recorded; an emptied
    // recorder clears the shortcut. A lone modifier empties it too (Alt of
    // Alt+Tab or Alt+F4 while it has the focus): leaving it then keeps the
    // shortcut in force.
    hotkeyEdit_->installEventFilter(this);
    connect(hotkeyEdit_, &QKeySequenceEdit::editingFinished, this, [this] {
        const QKeySequence sequence = hotkeyEdit_->keySequence();
        // Reads the flag and resets it in one step, so one abandoned recording doesn't affect the
        // next.
        const bool unfinished = std::exchange(hotkeyRecordingUnfinished_, false);
        if (sequence.isEmpty() && unfinished) {
            // Only a modifier was pressed, for example Alt: nothing is stored, and the shortcut in
            // force is shown again.
            refresh();
        } else if (sequence.isEmpty()) {
            // Empty without a pending modifier means that the user cleared the shortcut on
            // purpose.
            view_->setHotkey(std::nullopt);
        } else if (auto combination = toKeyCombination(sequence[0])) {
            // Recording Ctrl+K, Ctrl+C therefore stores Ctrl+K.
            view_->setHotkey(*combination);
        } else {
            // The key has no KeyCombination form, so the stored shortcut replaces it in the
            // recorder.
            refresh();
        }
    });
    connect(hotkeyEdit_, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& sequence) {
        // Catches a recorder emptied without the focus, where no editing has to finish. With the
        // focus, a new recording also starts by emptying the recorder, and acting on that would
        // drop the stored shortcut at the first key. Writes from refresh() don't arrive here, as
        // it blocks the signals.
        if (sequence.isEmpty() && !hotkeyEdit_->hasFocus() && !hotkeyRecordingUnfinished_) {
            view_->setHotkey(std::nullopt);
        }
    });
    return body;
}

QWidget* QtSettingsWindow::buildSpeech() {
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    onDeviceToggle_ = new QCheckBox(body);
    onDeviceToggle_->setObjectName("onDeviceToggle");
    // clicked comes from the user only; setChecked() in refresh() doesn't emit it.
    connect(onDeviceToggle_, &QCheckBox::clicked, this, [this](bool on) { view_->setUseAppleSpeech(on); });
    layout->addWidget(onDeviceToggle_);

    // A box of its own lets refresh() hide the status, explanation and button together when the
    // content has no on-device part.
    onDeviceBox_ = new QWidget(body);
    auto* onDevice = new QVBoxLayout(onDeviceBox_);
    onDevice->setContentsMargins(0, 0, 0, 0);
    onDevice->setSpacing(4);
    onDeviceStatus_ = label("onDeviceStatus", onDeviceBox_);
    onDeviceExplanation_ = label("onDeviceExplanation", onDeviceBox_);
    openDictationSettings_ = new QPushButton(onDeviceBox_);
    openDictationSettings_->setObjectName("openDictationSettings");
    connect(openDictationSettings_, &QPushButton::clicked, this, [this] { view_->openDictationSettings(); });
    onDevice->addWidget(onDeviceStatus_);
    onDevice->addWidget(onDeviceExplanation_);
    onDevice->addWidget(openDictationSettings_, 0, Qt::AlignLeft);
    layout->addWidget(onDeviceBox_);

    connectionBox_ = new QWidget(body);
    auto* connection = new QHBoxLayout(connectionBox_);
    connection->setContentsMargins(0, 0, 0, 0);
    connectionTitle_ = label("connectionTitle", connectionBox_);
    connectionProgress_ = new QProgressBar(connectionBox_);
    connectionProgress_->setObjectName("connectionProgress");
    // An empty range makes Qt show a busy bar with no percentage.
    connectionProgress_->setRange(0, 0);
    connectionProgress_->setTextVisible(false);
    connectionProgress_->setFixedSize(40, 10);
    connectionStatus_ = label("connectionStatus", connectionBox_);
    // Beside the stretch a wrapping label could be squeezed into several lines.
    connectionStatus_->setWordWrap(false);
    retry_ = new QPushButton(connectionBox_);
    retry_->setObjectName("retry");
    connect(retry_, &QPushButton::clicked, this, [this] { view_->retry(); });
    connection->addWidget(connectionTitle_);
    connection->addStretch(1);
    connection->addWidget(connectionProgress_);
    connection->addSpacing(4);
    connection->addWidget(connectionStatus_);
    connection->addSpacing(4);
    connection->addWidget(retry_);
    layout->addWidget(connectionBox_);
    return body;
}

QWidget* QtSettingsWindow::buildGeneral() {
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    languageLabel_ = label("languageLabel", body);
    language_ = new QComboBox(body);
    language_->setObjectName("language");
    // The list is read once, here; refresh() only selects among these rows. Each row shows the
    // label and carries the code as its data, which is what gets stored.
    for (const auto& rowContent : view_->content().languages) {
        language_->addItem(q(rowContent.label), q(rowContent.code));
    }
    // Only a row the user picks is stored.
    connect(language_, &QComboBox::activated, this,
            [this](int index) { view_->setLanguage(language_->itemData(index).toString().toStdString()); });
    layout->addLayout(row(languageLabel_, language_));
    autoDetectWarning_ = label("autoDetectWarning", body);
    layout->addWidget(autoDetectWarning_);

    // Builds one check box with an optional caption and stores both in the members passed in.
    // "smartPolish" names the box, and its caption becomes "smartPolishCaption".
    auto toggle = [&](const char* name, QCheckBox*& box, QLabel** caption, void (SettingsView::*set)(bool)) {
        box = new QCheckBox(body);
        box->setObjectName(name);
        // `set` is captured by value because the click comes long after this method has returned.
        connect(box, &QCheckBox::clicked, this, [this, set](bool on) { ((*view_).*set)(on); });
        layout->addWidget(box);
        if (caption) {
            *caption = label(QString(name) + "Caption", body);
            layout->addWidget(*caption);
        }
    };
    toggle("smartPolish", smartPolish_, &smartPolishCaption_, &SettingsView::setSmartPolish);
    toggle("composeMode", composeMode_, &composeModeCaption_, &SettingsView::setComposeMode);
    // Has no caption; the hint and error labels below take that place and show only when the
    // content has them.
    toggle("launchAtLogin", launchAtLogin_, nullptr, &SettingsView::setLaunchAtLogin);
    launchAtLoginHint_ = label("launchAtLoginHint", body);
    launchAtLoginError_ = label("launchAtLoginError", body);
    layout->addWidget(launchAtLoginHint_);
    layout->addWidget(launchAtLoginError_);
    return body;
}

QWidget* QtSettingsWindow::buildPermissions() {
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // Builds one permission row and fills its PermissionWidgets. The name is a prefix:
    // "microphone" gives microphoneTitle, microphoneStatus, microphoneRequest and
    // microphoneRefresh.
    auto build = [&](const QString& name, PermissionWidgets& widgets, auto request, auto refresh) {
        widgets.title = label(name + "Title", body);
        widgets.status = label(name + "Status", body);
        widgets.status->setWordWrap(false);
        layout->addLayout(row(widgets.title, widgets.status));
        // The buttons sit in a widget rather than a bare layout so that refresh() can hide both
        // with one call.
        widgets.buttons = new QWidget(body);
        auto* buttons = new QHBoxLayout(widgets.buttons);
        buttons->setContentsMargins(0, 0, 0, 0);
        widgets.request = new QPushButton(widgets.buttons);
        widgets.request->setObjectName(name + "Request");
        widgets.refresh = new QPushButton(widgets.buttons);
        widgets.refresh->setObjectName(name + "Refresh");
        buttons->addWidget(widgets.request);
        buttons->addWidget(widgets.refresh);
        buttons->addStretch(1);
        // The member pointers are copied into the handlers, as the parameters are gone by the time
        // of a click.
        connect(widgets.request, &QPushButton::clicked, this, [this, request] { ((*view_).*request)(); });
        connect(widgets.refresh, &QPushButton::clicked, this, [this, refresh] { ((*view_).*refresh)(); });
        layout->addWidget(widgets.buttons);
    };
    build("accessibility", accessibility_, &SettingsView::requestAccessibilityPermission,
          &SettingsView::refreshAccessibilityStatus);
    build("microphone", microphone_, &SettingsView::requestMicrophonePermission,
          &SettingsView::refreshMicrophoneStatus);
    return body;
}

QWidget* QtSettingsWindow::buildLogs() {
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout();
    // The buttons and the caption stay without text until refresh() runs.
    copyLogs_ = new QPushButton(body);
    copyLogs_->setObjectName("copyLogs");
    openLogFolder_ = new QPushButton(body);
    openLogFolder_->setObjectName("openLogFolder");
    connect(copyLogs_, &QPushButton::clicked, this, [this] { view_->copyLogs(); });
    connect(openLogFolder_, &QPushButton::clicked, this, [this] { view_->openLogFolder(); });
    buttons->addWidget(copyLogs_);
    buttons->addWidget(openLogFolder_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    logsCaption_ = label("logsCaption", body);
    layout->addWidget(logsCaption_);
    return body;
}

QWidget* QtSettingsWindow::buildAbout() {
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    versionTitle_ = label("versionTitle", body);
    version_ = label("version", body);
    version_->setWordWrap(false);
    layout->addLayout(row(versionTitle_, version_));
    // Works from the updater directly; refresh() doesn't touch this button.
    checkForUpdates_ = new CheckForUpdatesButton(view_->updater(), body);
    layout->addWidget(checkForUpdates_, 0, Qt::AlignLeft);
    return body;
}

void QtSettingsWindow::refresh() {
    // One snapshot serves the whole pass, so the widgets agree with each other. For optional parts
    // the visibility is set first and the text only if there is one; a hidden label may keep its
    // old text.
    const SettingsContent c = view_->content();

    hotkeyLabel_->setText(q(c.hotkeyLabel));
    // A change reported in the middle of a recording must not overwrite what the user is typing.
    if (!hotkeyEdit_->hasFocus()) {
        // Without the blocker, writing an empty sequence would reach the keySequenceChanged
        // handler and be taken for the user clearing the shortcut.
        const QSignalBlocker block(hotkeyEdit_);
        hotkeyEdit_->setKeySequence(c.hotkey ? toKeySequence(*c.hotkey) : QKeySequence());
    }
    hotkeyProblem_->setVisible(c.hotkeyProblem.has_value());
    if (c.hotkeyProblem) setCaption(hotkeyProblem_, *c.hotkeyProblem, ViewColor::red);
    setCaption(hotkeyCaption_, c.hotkeyCaption, ViewColor::secondary);

    {
        const QSignalBlocker block(onDeviceToggle_);
        onDeviceToggle_->setText(q(c.onDeviceRecognition.title));
        onDeviceToggle_->setChecked(c.onDeviceRecognition.on);
    }
    onDeviceBox_->setVisible(c.onDevice.has_value());
    if (c.onDevice) {
        setLine(onDeviceStatus_, c.onDevice->status);
        // setLine() leaves the font alone, so this status gets its caption size here; the
        // connection status keeps the normal size.
        onDeviceStatus_->setFont(captionFont(font()));
        onDeviceExplanation_->setVisible(c.onDevice->explanation.has_value());
        if (c.onDevice->explanation) setCaption(onDeviceExplanation_, *c.onDevice->explanation, ViewColor::secondary);
        openDictationSettings_->setVisible(c.onDevice->openDictationSettingsTitle.has_value());
        if (c.onDevice->openDictationSettingsTitle) openDictationSettings_->setText(q(*c.onDevice->openDictationSettingsTitle));
    }
    connectionBox_->setVisible(c.connection.has_value());
    if (c.connection) {
        connectionTitle_->setText(q(c.connection->rowTitle));
        connectionProgress_->setVisible(c.connection->showsProgress);
        setLine(connectionStatus_, c.connection->status);
        retry_->setVisible(c.connection->retryTitle.has_value());
        if (c.connection->retryTitle) retry_->setText(q(*c.connection->retryTitle));
    }

    languageLabel_->setText(q(c.languageLabel));
    {
        const QSignalBlocker block(language_);
        // findData() gives -1 for a code that isn't in the list, which would leave the box blank;
        // max turns it into 0, the first row. This changes the display only, since activated isn't
        // emitted for it.
        language_->setCurrentIndex(std::max(0, language_->findData(q(c.language))));
    }
    autoDetectWarning_->setVisible(c.autoDetectWarning.has_value());
    if (c.autoDetectWarning) setCaption(autoDetectWarning_, *c.autoDetectWarning, ViewColor::orange);
    auto showToggle = [](QCheckBox* box, const SettingsContent::Toggle& toggle) {
        const QSignalBlocker block(box);
        box->setText(q(toggle.title));
        box->setChecked(toggle.on);
    };
    showToggle(smartPolish_, c.smartPolish);
    setCaption(smartPolishCaption_, c.smartPolish.caption, ViewColor::secondary);
    showToggle(composeMode_, c.composeMode);
    setCaption(composeModeCaption_, c.composeMode.caption, ViewColor::secondary);
    showToggle(launchAtLogin_, c.launchAtLogin);
    launchAtLoginHint_->setVisible(c.launchAtLoginHint.has_value());
    if (c.launchAtLoginHint) setCaption(launchAtLoginHint_, *c.launchAtLoginHint, ViewColor::secondary);
    launchAtLoginError_->setVisible(c.launchAtLoginError.has_value());
    if (c.launchAtLoginError) setCaption(launchAtLoginError_, *c.launchAtLoginError, ViewColor::red);

    auto showPermission = [](PermissionWidgets& widgets, const SettingsContent::PermissionRow& content) {
        widgets.title->setText(q(content.title));
        setLine(widgets.status, content.status);
        // The request title decides for both buttons: without it the refresh button is hidden too,
        // even if it has a title.
        widgets.buttons->setVisible(content.requestTitle.has_value());
        widgets.request->setText(q(content.requestTitle.value_or("")));
        widgets.refresh->setText(q(content.refreshTitle.value_or("")));
    };
    showPermission(accessibility_, c.accessibility);
    showPermission(microphone_, c.microphone);

    copyLogs_->setText(q(c.copyLogsTitle));
    openLogFolder_->setText(q(c.openLogFolderTitle));
    setCaption(logsCaption_, c.logsCaption, ViewColor::secondary);

    versionTitle_->setText(q(c.versionTitle));
    version_->setText(q(c.version));
    // Takes the secondary color but, unlike a caption, keeps the normal font size.
    version_->setStyleSheet(colorStyle(ViewColor::secondary, version_->palette()));
}

void QtSettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // isVisible() is already true during the show event, so a change that the view reports from
    // this call passes the check in onChange and refreshes the form.
    view_->formShown();
}

void QtSettingsWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Qt hides the window only after this handler returns, so listeners connected directly still
    // find it visible.
    emit closed();
}

// Only takes note of the key and passes the event on, so the recorder still handles every press.
bool QtSettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == hotkeyEdit_ && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Alt:
            case Qt::Key_AltGr:
            case Qt::Key_Control:
            case Qt::Key_Shift:
            case Qt::Key_Meta:
            case Qt::Key_Super_L:
            case Qt::Key_Super_R:
                // The last press counts: for Ctrl+K, Ctrl sets the flag and K clears it again, so
                // the finished recording is stored.
                hotkeyRecordingUnfinished_ = true;
                break;
            default:
                hotkeyRecordingUnfinished_ = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QtSettingsWindow::present() {
    // show() alone would leave a minimized window minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    // A window manager maps a new window in its own time, so a request made right after show() can
    // come too early. The raise is repeated after 100 ms, together with the activation; the
    // guarded pointer covers a window deleted in between.
    QTimer::singleShot(100, this, [window = QPointer<QtSettingsWindow>(this)] {
        if (!window) return;
        window->raise();
        window->activateWindow();
    });
}

}  // namespace wistrel
