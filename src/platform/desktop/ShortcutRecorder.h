#pragma once

#include <QString>
#include <QWidget>

namespace ravelt {

class GlobalShortcuts;

// The field that records a global shortcut's key combination. A click starts recording (the
// global grabs pause, so that the combination reaches the field); the next key with Control,
// Alt or Super (a function key needs none) is stored at once. Backspace or Delete clears the
// stored combination, Escape or leaving the field cancels. A combination another application
// holds, or another of ravelt's shortcuts uses, is reported and not stored.
class ShortcutRecorder : public QWidget {
    Q_OBJECT

public:
    ShortcutRecorder(GlobalShortcuts& shortcuts, QString name, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    QString name() const { return m_name; }
    bool isRecording() const { return m_recording; }
    // What the field shows: the combination, a prompt or why a combination was not taken.
    QString text() const;

    QSize sizeHint() const override;

public slots:
    void startRecording();
    void cancelRecording();

signals:
    void recordingChanged(bool recording);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void stopRecording();
    void record(QKeyEvent* event);

    GlobalShortcuts& m_shortcuts;
    QString m_name;
    bool m_recording = false;
    QString m_message;
};

} // namespace ravelt
