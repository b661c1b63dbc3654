#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

namespace ravelt {

class LiveBadge;

// What will be recorded, 180 px high across the panel: a still thumbnail or the live preview.
// Without a picture it is a grey placeholder that starts the live preview when clicked. With
// one, the picture is dimmed with a play button while the preview is off, and shown plain
// with the "LIVE" badge while it runs; hovering it then dims it and offers a stop button.
// The owner hands it the picture and the preview's state; the view changes neither itself.
// Disabled, it shows the picture alone. Tab reaches it; Space or Return presses its button.
class PreviewThumbnailView : public QWidget {
    Q_OBJECT
public:
    PreviewThumbnailView(std::function<void()> onStartLivePreview, std::function<void()> onStopLivePreview,
                         QWidget* parent = nullptr);

    static constexpr int thumbnailHeight = 180;

    // A null image shows the placeholder.
    void setPreviewImage(const QImage& image);
    void setLivePreviewActive(bool active);

    bool isHovered() const { return m_hovered; }
    bool isDimmed() const;
    // "play.fill", "stop.fill", or empty when no button shows.
    QString buttonSymbol() const;
    bool isBadgeShown() const;
    // The 180 px high area the picture is fitted into, and the round button on it.
    QRect frameRect() const;
    QRect buttonRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool hitsButton(QPoint position) const;
    void press();
    void refresh();

    std::function<void()> m_onStart;
    std::function<void()> m_onStop;
    QImage m_image;
    bool m_live = false;
    bool m_hovered = false;
    bool m_pressedOnButton = false;
    LiveBadge* m_badge;
};

} // namespace ravelt
