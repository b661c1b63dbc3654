#pragma once

#include "platform/capture/CaptureStream.h"
#include "platform/core/SerialQueue.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QWidget>
#include <functional>
#include <mutex>

namespace ravelt::test {

// Keeps every sample buffer a stream delivers, from any thread.
class RecordingOutput : public StreamOutput {
public:
    void streamDidOutputSampleBuffer(CaptureStream&, const SampleBuffer& sampleBuffer, StreamOutputType type) override;

    QList<SampleBuffer> buffers() const;
    QList<SampleBuffer> completeFrames() const;
    QList<QString> queueLabels() const;
    void clear();
    // The buffers kept so far, no longer kept: the stream's pool gets them back once the caller
    // lets them go.
    QList<SampleBuffer> take();
    // Spins the event loop until the buffers satisfy the test, or about 20 s pass.
    bool waitFor(const std::function<bool(const QList<SampleBuffer>&)>& test) const;

private:
    mutable std::mutex m_mutex;
    QList<SampleBuffer> m_buffers;
    QList<QString> m_labels;
};

class RecordingDelegate : public StreamDelegate {
public:
    void streamDidStopWithError(CaptureStream&, const Error& error) override;
    void outputVideoEffectDidStart(CaptureStream&) override;
    void outputVideoEffectDidStop(CaptureStream&) override;

    QList<Error> errors() const;
    QList<bool> effectChanges() const;

private:
    mutable std::mutex m_mutex;
    QList<Error> m_errors;
    QList<bool> m_effects;
};

// A frameless top-level window painted with a background colour and coloured rectangles.
class ColourWindow : public QWidget {
public:
    ColourWindow(const QString& title, const QRect& geometry, QColor background, QList<QPair<QRect, QColor>> patches = {});
    // Shows the window and waits until the X server has it mapped and painted.
    void showAndWait();
    void setBackground(QColor colour)
    {
        m_background = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_background;
    QList<QPair<QRect, QColor>> m_patches;
};

// The BGRA pixel at (x, y) of a frame, as a colour.
QColor pixelAt(const PixelBuffer& buffer, int x, int y);
bool closeTo(QColor a, QColor b, int tolerance = 6);

} // namespace ravelt::test
