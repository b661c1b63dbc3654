/*
 * The overlay window itself. The constructor lays out the buttons under an empty band of
 * previewHeight, and paintEvent draws the preview image, or a spinning placeholder, into that band
 * (previewArea). The preview service's signals feed setCurrentPreview and updateLiveBadge. The
 * spinner timer runs only while no image is held. Without a compositor the window is masked to its
 * rounded shape instead of painted translucent.
 */
#include "control/RecordingOverlayView.h"

#include "control/LiveBadge.h"
#include "control/OverlayButton.h"
#include "control/RecorderViewModel.h"
#include "engine/PreviewService.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/WindowTraits.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

namespace ravelt {

namespace {

constexpr int padding = 10;
constexpr int extraTopPadding = 4;
constexpr int previewHeight = 160;
constexpr double previewCornerRadius = 8;
constexpr double panelCornerRadius = 12;
constexpr int badgeInset = 6;
constexpr int spinnerSize = 16;

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

RecordingOverlayView::RecordingOverlayView(RecorderViewModel& viewModel, std::function<void()> onDismiss,
                                           QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("recordingOverlay"));
    setWindowTitle(QStringLiteral("ravelt"));
    WindowTraits::makeFloatingPanel(this);
    // Read once; resizeEvent and paintEvent both choose between translucency and a mask by it.
    m_translucent = WindowTraits::compositorRunning();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);

    m_liveBadge = new LiveBadge(this);
    m_startButton = new OverlayButton(QStringLiteral("Start Recording"), QColor(52, 199, 89), QFont::DemiBold,
                                      QStringLiteral("record.circle"), this);
    m_startButton->setObjectName(QStringLiteral("startRecordingButton"));
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.55);
    m_dismissButton = new OverlayButton(QStringLiteral("Dismiss"), secondary, QFont::Medium);
    m_dismissButton->setObjectName(QStringLiteral("dismissButton"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding + extraTopPadding, padding, padding);
    layout->setSpacing(0);
    // Empty space only: the preview is painted there, not laid out, so previewArea must keep the
    // same top (padding + extraTopPadding) and height.
    layout->addSpacing(previewHeight);
    layout->addSpacing(10);
    layout->addWidget(m_startButton);
    layout->addSpacing(6);
    layout->addWidget(m_dismissButton);
    layout->addStretch();

    // The task holds the model through a QPointer copy, since it may run after the view is gone.
    connect(m_startButton, &QAbstractButton::clicked, this, [model = QPointer<RecorderViewModel>(&m_viewModel)] {
        MainThread::startTask([model]() -> QCoro::Task<> {
            if (model)
                co_await model->startRecording();
        });
    });
    // A null onDismiss leaves the button doing nothing.
    connect(m_dismissButton, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });

    PreviewService& preview = m_viewModel.previewService();
    // Takes the image already there, so a preview already running shows at once.
    setCurrentPreview(preview.previewImage());
    connect(&preview, &PreviewService::previewImageChanged, this,
            [this] { setCurrentPreview(m_viewModel.previewService().previewImage()); });
    connect(&preview, &PreviewService::isCapturingChanged, this, &RecordingOverlayView::updateLiveBadge);
    updateLiveBadge();

    // 30° every 80 ms: a full turn in 12 ticks, 960 ms.
    m_spinnerTimer.setInterval(80);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        // Repaints only the preview band.
        update(previewArea());
    });
    if (m_currentPreview.isNull())
        m_spinnerTimer.start();
}

QRect RecordingOverlayView::previewArea() const
{
    // For a 280-wide view: x 10, y 14, 260×160.
    return {padding, padding + extraTopPadding, width() - 2 * padding, previewHeight};
}

void RecordingOverlayView::setCurrentPreview(const QImage& image)
{
    m_currentPreview = image;
    if (image.isNull())
        m_spinnerTimer.start();
    else
        m_spinnerTimer.stop();
    update(previewArea());
}

void RecordingOverlayView::updateLiveBadge()
{
    // The badge follows isCapturing only, not whether an image is held.
    m_liveBadge->setVisible(m_viewModel.previewService().isCapturing());
}

void RecordingOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QRect area = previewArea();
    const QSize badge = m_liveBadge->sizeHint();
    // QRect::right() is inclusive, hence the +1: with the 260-wide area ending at 269, the badge's
    // right edge sits 6 px inside x 270.
    m_liveBadge->setGeometry(area.right() + 1 - badgeInset - badge.width(), area.top() + badgeInset, badge.width(),
                             badge.height());
    if (!m_translucent) {
        // Without a compositor nothing behind the window shows through: the corners are cut
        // away instead.
        setMask(QRegion(roundedRect(QRectF(rect()), panelCornerRadius).toFillPolygon().toPolygon()));
    }
}

void RecordingOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    painter.setPen(Qt::NoPen);
    QColor body = palette().color(QPalette::Window);
    // Only with a compositor may the body be partly see-through.
    if (m_translucent)
        body.setAlphaF(0.94);
    painter.setBrush(body);
    painter.drawPath(roundedRect(QRectF(rect()), panelCornerRadius));

    const QRectF area = previewArea();
    if (m_currentPreview.isNull()) {
        paintPlaceholder(painter, area);
        return;
    }
    // The image keeps its aspect ratio and is centred. For example, 1920×1080 in 260×160 scales by
    // 260/1920 to 260×146.25, leaving 6.875 px above and below.
    QSizeF fitted = QSizeF(m_currentPreview.size()).scaled(area.size(), Qt::KeepAspectRatio);
    const QRectF target(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    // save/restore so the rounded clip does not outlive this drawing.
    painter.save();
    painter.setClipPath(roundedRect(target, previewCornerRadius));
    painter.drawImage(target, m_currentPreview);
    painter.restore();
}

void RecordingOverlayView::paintPlaceholder(QPainter& painter, const QRectF& area) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(255 * 0.15)));
    painter.drawPath(roundedRect(area, previewCornerRadius));

    const QRectF spinner(area.center().x() - spinnerSize / 2.0, area.center().y() - spinnerSize / 2.0, spinnerSize,
                         spinnerSize);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(0.6);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt angles are sixteenths of a degree running anticlockwise, so negating the growing angle
    // turns the 270° arc clockwise, its 90° gap showing the motion. The 1 px inset keeps the 2 px
    // pen inside the 16 px square.
    painter.drawArc(spinner.adjusted(1, 1, -1, -1), -m_spinnerAngle * 16, 270 * 16);
}

void RecordingOverlayView::mousePressEvent(QMouseEvent* event)
{
    // Presses the buttons accept never reach here, so dragging works from the background;
    // windowHandle is null until the native window exists.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace ravelt
