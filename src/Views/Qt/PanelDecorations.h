#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace wistrel {

// The window manager's decorations around a panel, shared by the panels: its
// answer to a question about a window not mapped yet, or what a framed panel
// shows. The question is asked without waiting and its answer read through
// the event loop; a window manager that leaves it unanswered is not asked
// again in this run.
class PanelDecorations : public QObject {
    Q_OBJECT
public:
    PanelDecorations();
    ~PanelDecorations() override;

    std::optional<QMargins> margins() const { return margins_; }
    // What a panel the window manager framed shows.
    void learn(QMargins margins) { margins_ = margins; }

    // Asks about a window of its own with the panels' `flags`, before any
    // panel is made.
    void askAhead(Qt::WindowFlags flags);
    // Asks about `window` (not mapped yet) unless the decorations are known,
    // a question is open or one went unanswered.
    void ask(QWidget* window);
    // Whether no answer is awaited.
    bool settled() const { return !asked_; }

signals:
    // The window manager answered; margins() holds its answer.
    void answered();

private:
    void check();
    void close();

    std::optional<QMargins> margins_;
    bool unanswered_ = false;
    QPointer<QWidget> asked_;
    QPointer<QWidget> probe_;
    QTimer poll_;
    QElapsedTimer waited_;
};

}  // namespace wistrel
