/*
 * Collects what a capture stream hands its output and delegate, each list behind a mutex because
 * the stream calls in from its own queues while the test thread reads copies. RecordingOutput
 * keeps buffers and queue labels in two lists kept in step, and waitFor polls a snapshot while
 * spinning the Qt event loop. ColourWindow paints a known background and patches, and showAndWait
 * grabs one screen pixel to learn when the picture is really up. pixelAt and closeTo read and
 * compare such colours in captured frames.
 */
#include "CaptureTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <utility>

namespace ravelt::test {

void RecordingOutput::streamDidOutputSampleBuffer(CaptureStream&, const SampleBuffer& sampleBuffer, StreamOutputType)
{
    std::lock_guard lock(m_mutex);
    m_buffers.append(sampleBuffer);
    // The label of the serial queue running this call, appended with the buffer so that index i of
    // both lists belongs to one delivery.
    m_labels.append(SerialQueue::currentLabel());
}

QList<SampleBuffer> RecordingOutput::buffers() const
{
    std::lock_guard lock(m_mutex);
    return m_buffers;
}

QList<SampleBuffer> RecordingOutput::completeFrames() const
{
    QList<SampleBuffer> frames;
    // Filters one snapshot taken by buffers(), so the lock is not held while frame status is
    // tested.
    for (const SampleBuffer& buffer : buffers())
        if (buffer.frameStatus() == int(FrameStatus::Complete))
            frames.append(buffer);
    return frames;
}

QList<QString> RecordingOutput::queueLabels() const
{
    std::lock_guard lock(m_mutex);
    return m_labels;
}

void RecordingOutput::clear()
{
    std::lock_guard lock(m_mutex);
    m_buffers.clear();
    m_labels.clear();
}

QList<SampleBuffer> RecordingOutput::take()
{
    std::lock_guard lock(m_mutex);
    // Clears the labels too, so they stay in step with the emptied buffer list.
    m_labels.clear();
    return std::exchange(m_buffers, {});
}

bool RecordingOutput::waitFor(const std::function<bool(const QList<SampleBuffer>&)>& test) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        if (test(buffers()))
            return true;
        // Lets queued Qt events run for up to 20 ms, then qWait, which also processes events, adds
        // 10 ms, so each pass takes about 30 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    // One last test after the deadline, so a result that arrives during the final wait still
    // counts.
    return test(buffers());
}

void RecordingDelegate::streamDidStopWithError(CaptureStream&, const Error& error)
{
    std::lock_guard lock(m_mutex);
    m_errors.append(error);
}

void RecordingDelegate::outputVideoEffectDidStart(CaptureStream&)
{
    std::lock_guard lock(m_mutex);
    // true marks a start and false a stop, in the order the stream reported them.
    m_effects.append(true);
}

void RecordingDelegate::outputVideoEffectDidStop(CaptureStream&)
{
    std::lock_guard lock(m_mutex);
    m_effects.append(false);
}

QList<Error> RecordingDelegate::errors() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}

QList<bool> RecordingDelegate::effectChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_effects;
}

ColourWindow::ColourWindow(const QString& title, const QRect& geometry, QColor background,
                           QList<QPair<QRect, QColor>> patches)
    : QWidget(nullptr, Qt::FramelessWindowHint)
    , m_background(background)
    , m_patches(std::move(patches))
{
    setWindowTitle(title);
    setGeometry(geometry);
    // paintEvent fills the whole rectangle, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ColourWindow::showAndWait()
{
    show();
    if (!QTest::qWaitForWindowExposed(this))
        ADD_FAILURE() << "the window " << windowTitle().toStdString() << " was never exposed";
    raise();
    // Raised and painted once the screen shows its background where no patch lies.
    for (const auto& [area, colour] : m_patches)
        if (area.contains(QPoint(1, 1)))
            return;
    // Read through the window itself, which shows what covers it: Qt scales a position on the
    // root window without the screen's origin, which misses a second monitor on a scaled desktop.
    const bool shown = QTest::qWaitFor(
        [&] {
            // Reached only when no patch covers (1, 1); grabs that single pixel of the window and
            // reads it once converted to an image.
            const QImage pixel = screen()->grabWindow(winId(), 1, 1, 1, 1).toImage();
            return !pixel.isNull() && closeTo(pixel.pixelColor(0, 0), m_background);
        },
        10000);
    if (!shown)
        ADD_FAILURE() << "the window " << windowTitle().toStdString() << " never showed on the screen";
}

void ColourWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    for (const auto& [area, colour] : m_patches)
        painter.fillRect(area, colour);
}

QColor pixelAt(const PixelBuffer& buffer, int x, int y)
{
    // Plane 0 only, 4 bytes per pixel: x = 2, y = 1 with 640 bytes per row starts at byte 648.
    const uint8_t* p = buffer.plane(0).data + size_t(y) * size_t(buffer.plane(0).bytesPerRow) + size_t(x) * 4;
    // Bytes are stored blue, green, red; the fourth byte is ignored.
    return QColor(p[2], p[1], p[0]);
}

bool closeTo(QColor a, QColor b, int tolerance)
{
    // Each channel is checked separately: with the default 6, (128, 128, 128) is close to (134,
    // 122, 128) but not to (135, 128, 128).
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace ravelt::test
