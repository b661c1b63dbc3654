#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace ravelt {

class LiveBadge;
class OverlayButton;
class RecorderViewModel;

// The recording overlay's window: the live preview of the chosen content (a spinner until a
// picture arrives, the "LIVE" badge while the preview streams), "Start Recording" and
// "Dismiss". A floating panel that never takes the focus; dragged by its background.
class RecordingOverlayView : public QWidget {
    Q_OBJECT
public:
    RecordingOverlayView(RecorderViewModel& viewModel, std::function<void()> onDismiss, QWidget* parent = nullptr);

    const QImage& currentPreview() const { return m_currentPreview; }
    // Where the preview is drawn, in the view's coordinates.
    QRect previewArea() const;
    LiveBadge* liveBadge() const { return m_liveBadge; }
    OverlayButton* startButton() const { return m_startButton; }
    OverlayButton* dismissButton() const { return m_dismissButton; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setCurrentPreview(const QImage& image);
    void updateLiveBadge();
    void paintPlaceholder(QPainter& painter, const QRectF& area) const;

    RecorderViewModel& m_viewModel;
    std::function<void()> m_onDismiss;
    QImage m_currentPreview;
    LiveBadge* m_liveBadge;
    OverlayButton* m_startButton;
    OverlayButton* m_dismissButton;
    QTimer m_spinnerTimer;
    int m_spinnerAngle = 0;
    bool m_translucent = false;
};

} // namespace ravelt
