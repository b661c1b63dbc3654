/*
 * Draws the preview frame and its round button from the image, the live flag and the hover, focus
 * and enabled states. isDimmed and buttonSymbol derive what shows from these, and painting, hit
 * testing and the press all read them, so the button drawn is the one that can be pressed. Every
 * state change goes through refresh, which shows or hides the live badge and schedules a repaint.
 * A press calls the stop callback while a live picture shows and the start callback otherwise.
 */
#include "menubar/PreviewThumbnailView.h"

#include "menubar/MenuBarStyle.h"
#include "control/LiveBadge.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ravelt {

namespace {
constexpr int verticalPadding = 8;
constexpr qreal cornerRadius = 8;
constexpr int buttonDiameter = 48;
constexpr int symbolSize = 20;
constexpr int badgeInset = 8;

QPainterPath rounded(const QRectF& rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    return path;
}
} // namespace

PreviewThumbnailView::PreviewThumbnailView(std::function<void()> onStartLivePreview,
                                           std::function<void()> onStopLivePreview, QWidget* parent)
    : QWidget(parent)
    , m_onStart(std::move(onStartLivePreview))
    , m_onStop(std::move(onStopLivePreview))
    , m_badge(new LiveBadge(this))
{
    // Fixed height of frame plus padding; only the width follows the panel.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without WA_Hover Qt would not deliver the enter and leave events that set m_hovered.
    setAttribute(Qt::WA_Hover);
    // Tab focus only, so a mouse click does not give the view focus.
    setFocusPolicy(Qt::TabFocus);
    refresh();
}

void PreviewThumbnailView::setPreviewImage(const QImage& image)
{
    m_image = image;
    refresh();
}

void PreviewThumbnailView::setLivePreviewActive(bool active)
{
    m_live = active;
    refresh();
}

// Needs an enabled view and a picture; a still picture is always dimmed, a live one only on hover
// or keyboard focus.
bool PreviewThumbnailView::isDimmed() const
{
    // The keyboard's focus offers the button that the pointer would.
    return isEnabled() && !m_image.isNull() && (m_hovered || MenuBarStyle::showsFocus(this) || !m_live);
}

// Order matters: a disabled view shows no button, the placeholder always offers play, and over a
// picture the button shows only while dimmed. For example, a live picture neither hovered nor
// focused is not dimmed, so the symbol is empty and only the badge shows.
QString PreviewThumbnailView::buttonSymbol() const
{
    if (!isEnabled())
        return QString();
    if (m_image.isNull())
        return QStringLiteral("play.fill");
    if (!isDimmed())
        return QString();
    return m_live ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
}

bool PreviewThumbnailView::isBadgeShown() const
{
    // A live flag with a null image still shows the placeholder, without the badge.
    return !m_image.isNull() && m_live;
}

QRect PreviewThumbnailView::frameRect() const
{
    // Spans the width minus both insets, starts 8 px down and is always 180 px high, whatever the
    // image's shape.
    return QRect(MenuBarStyle::horizontalInset, verticalPadding, width() - 2 * MenuBarStyle::horizontalInset,
                 thumbnailHeight);
}

QRect PreviewThumbnailView::buttonRect() const
{
    const QPoint center = frameRect().center();
    // QRect::center() of an even-sized frame lies half a pixel up and left of the true middle: a
    // frame from x 0 to 99 has centre 49, and 49 − 24 + 1 = 26 makes the 48 px button span 26 to
    // 73, centred on 50.
    return QRect(center.x() - buttonDiameter / 2 + 1, center.y() - buttonDiameter / 2 + 1, buttonDiameter,
                 buttonDiameter);
}

QSize PreviewThumbnailView::sizeHint() const
{
    return QSize(320, thumbnailHeight + 2 * verticalPadding);
}

QSize PreviewThumbnailView::minimumSizeHint() const
{
    // The narrowest width still fits both insets and the whole round button.
    return QSize(2 * MenuBarStyle::horizontalInset + buttonDiameter, thumbnailHeight + 2 * verticalPadding);
}

void PreviewThumbnailView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = frameRect();
    QColor circle(Qt::white);
    circle.setAlphaF(0.25);

    // The ring is drawn first and 3 px outside the circle, so the button painted later covers its
    // inside; it shows only when there is a button to press.
    if (MenuBarStyle::showsFocus(this) && !buttonSymbol().isEmpty())
        MenuBarStyle::paintFocusRing(painter, QRectF(buttonRect()).adjusted(-3, -3, 3, 3), buttonDiameter / 2.0 + 3);
    if (m_image.isNull()) {
        // The placeholder is filled grey and, when enabled, gets the play badge in the secondary
        // colour without any dimming.
        painter.fillPath(rounded(frame), MenuBarStyle::quaternary(this));
        if (!buttonSymbol().isEmpty())
            MenuBarStyle::paintSymbolBadge(painter, QRectF(buttonRect()).center(), buttonDiameter, circle,
                                           QStringLiteral("play.fill"), symbolSize, MenuBarStyle::secondary(this));
        return;
    }

    // Letterboxed: the whole picture, its aspect kept, centred in the frame.
    QSizeF fitted = QSizeF(m_image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    // For example, a 1920×1080 image in a 300×180 frame scales to 300×168.75 and sits with 5.625
    // px bands above and below.
    const QRectF picture(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    painter.save();
    // The clip rounds the picture's own corners, not the frame's; save and restore keep it off the
    // dimming drawn next.
    painter.setClipPath(rounded(picture));
    painter.drawImage(picture, m_image);
    painter.restore();

    if (isDimmed()) {
        // The dim covers the whole frame, bands included, in black at alpha 77 of 255, about 30 %.
        painter.fillPath(rounded(frame), QColor(0, 0, 0, 77));
        MenuBarStyle::paintSymbolBadge(painter, QRectF(buttonRect()).center(), buttonDiameter, circle, buttonSymbol(),
                                       symbolSize, Qt::white);
    }
}

void PreviewThumbnailView::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    refresh();
    QWidget::enterEvent(event);
}

void PreviewThumbnailView::leaveEvent(QEvent* event)
{
    m_hovered = false;
    refresh();
    QWidget::leaveEvent(event);
}

void PreviewThumbnailView::mousePressEvent(QMouseEvent* event)
{
    // Only a left press on the button is accepted; other presses stay unaccepted and go on to the
    // parent.
    m_pressedOnButton = event->button() == Qt::LeftButton && hitsButton(event->position().toPoint());
    event->setAccepted(m_pressedOnButton);
}

void PreviewThumbnailView::mouseReleaseEvent(QMouseEvent* event)
{
    // Press and release must both land on the button, so sliding off before the release cancels
    // the click.
    const bool clicked = m_pressedOnButton && event->button() == Qt::LeftButton && hitsButton(event->position().toPoint());
    m_pressedOnButton = false;
    if (clicked)
        press();
}

void PreviewThumbnailView::press()
{
    if (!isEnabled())
        return;
    // The same rule as the symbol: stop only while a picture is live, start otherwise, the
    // placeholder included.
    const bool stops = !m_image.isNull() && m_live;
    if (const auto action = stops ? m_onStop : m_onStart)
        action();
}

void PreviewThumbnailView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // These keys are consumed here; any other key goes on to QWidget.
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        press();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewThumbnailView::focusInEvent(QFocusEvent* event)
{
    // Focus feeds isDimmed, so gaining and losing it both repaint.
    refresh();
    QWidget::focusInEvent(event);
}

void PreviewThumbnailView::focusOutEvent(QFocusEvent* event)
{
    refresh();
    QWidget::focusOutEvent(event);
}

void PreviewThumbnailView::changeEvent(QEvent* event)
{
    // Enabling or disabling changes the dimming, button and press, so only that change triggers a
    // refresh.
    if (event->type() == QEvent::EnabledChange)
        refresh();
    QWidget::changeEvent(event);
}

void PreviewThumbnailView::resizeEvent(QResizeEvent*)
{
    // The badge keeps its preferred size in the frame's top-right corner, 8 px in from both edges;
    // it moves only on resize.
    const QSize badge = m_badge->sizeHint();
    m_badge->setGeometry(frameRect().right() + 1 - badgeInset - badge.width(), frameRect().top() + badgeInset,
                         badge.width(), badge.height());
}

bool PreviewThumbnailView::hitsButton(QPoint position) const
{
    // The placeholder is one button as a whole; over a picture only the round button is.
    if (m_image.isNull())
        return frameRect().contains(position);
    if (buttonSymbol().isEmpty())
        return false;
    const QPointF offset = QPointF(position) - QRectF(buttonRect()).center();
    // A round hit test: within 24 px of the button's centre, so the corners of its square do not
    // count.
    return std::hypot(offset.x(), offset.y()) <= buttonDiameter / 2.0;
}

void PreviewThumbnailView::refresh()
{
    m_badge->setVisible(isBadgeShown());
    update();
}

} // namespace ravelt
