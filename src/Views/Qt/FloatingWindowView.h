#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "Runtime/Property.h"

class QLabel;
class QPlainTextEdit;
class QStackedLayout;
class QToolButton;

namespace wistrel {

class FloatingWindowController;

// The content of both floating panels: the transcript (read-only and following
// the newest line while recording, editable otherwise), the recording
// indicator, the hint line and the copy button. Draws the controller's
// published state; writes only fullText, from the editor.
class FloatingWindowView : public QWidget {
    Q_OBJECT
public:
    // `translucent`: a compositor runs, so the fill may let the desktop through.
    FloatingWindowView(std::weak_ptr<FloatingWindowController> controller, bool translucent,
                       QWidget* parent = nullptr);
    ~FloatingWindowView() override;

    // The text editor of the compose text; its taking the focus means editing.
    QPlainTextEdit* editor() const { return editor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildTextArea();
    void buildBottomBar();
    void refresh();
    void refreshTextArea(const FloatingWindowController& c);
    void refreshToolbarContent(const FloatingWindowController& c);

    std::weak_ptr<FloatingWindowController> controller_;
    bool translucent_;
    std::vector<Subscription> subscriptions_;
    bool applying_ = false;

    QStackedLayout* textStack_ = nullptr;
    QPlainTextEdit* transcript_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QWidget* recordingIndicator_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* recordingDot_ = nullptr;
    QLabel* hint_ = nullptr;
    QToolButton* copyButton_ = nullptr;
};

}  // namespace wistrel
