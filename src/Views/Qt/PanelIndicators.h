#pragma once

#include <QTimer>
#include <QWidget>

namespace wistrel {

// Widgets drawn in code for the panel view; the animated ones run only while
// shown.

// Red waveform bars that rise and fall in turn.
class RecordingWaveform : public QWidget {
    Q_OBJECT
public:
    explicit RecordingWaveform(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int phase_ = 0;
};

// A small indeterminate spinner.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int angle_ = 0;
};

// A filled red circle, 8 x 8.
class RecordingDot : public QWidget {
    Q_OBJECT
public:
    explicit RecordingDot(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {8, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The system red.
QColor panelRed();

}  // namespace wistrel
