/*
 * Opens a PulseAudioCapture, with no delivery, for each source the configuration records, the
 * default sink's monitor before the microphone, on one serial queue, and keeps those that open in
 * a shared Sources block. The destructor marks the block released and hands it to the same queue,
 * where the captures are cleared after any open still under way, so neither the constructor nor
 * the destructor waits for the sound server.
 */
#include "platform/capture/PulseAudioPreparedSound.h"

#include "platform/capture/PulseAudioCapture.h"
#include "platform/core/Error.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <atomic>
#include <vector>

namespace ravelt {

namespace {

// Sources open and close one after another here, so that a close never overtakes its open;
// the queue's end at exit waits for the last of them.
SerialQueue& soundPreparation()
{
    static SerialQueue queue(QStringLiteral("com.quillenframer.soundPreparation"));
    return queue;
}

} // namespace

struct PulseAudioPreparedSound::Sources {
    std::atomic<bool> released{false};
    std::vector<std::unique_ptr<PulseAudioCapture>> captures;
};

PulseAudioPreparedSound::PulseAudioPreparedSound(const StreamConfiguration& configuration)
    : m_sources(std::make_shared<Sources>())
{
    QStringList names;
    if (configuration.capturesAudio)
        names.append(PulseAudioCapture::defaultMonitorName());
    if (configuration.captureMicrophone)
        names.append(configuration.microphoneCaptureDeviceID.value_or(QString()));
    soundPreparation().async([sources = m_sources, names, rate = configuration.sampleRate,
                              channels = configuration.channelCount] {
        const Logger logger(QStringLiteral("PulseAudioCapture"));
        for (const QString& name : names) {
            // Checked before each open, so a release stops further opens; an open already under
            // way still finishes, and its capture is pushed and then cleared by the destructor's
            // task.
            if (sources->released.load())
                return;
            const QByteArray shown = name.isEmpty() ? QByteArrayLiteral("default input") : name.toUtf8();
            auto capture = std::make_unique<PulseAudioCapture>(name, rate, channels, nullptr);
            try {
                capture->open();
            } catch (const Error& error) {
                // The recording opens it again, and says so if it fails then.
                logger.info("The sound source \"%s\" was not opened ahead of the recording: %s", shown.constData(),
                            qUtf8Printable(error.localizedDescription()));
                // A source that fails is skipped, and the loop goes on to the next name.
                continue;
            }
            logger.info("The sound source \"%s\" is open ahead of the recording", shown.constData());
            sources->captures.push_back(std::move(capture));
        }
    });
}

PulseAudioPreparedSound::~PulseAudioPreparedSound()
{
    m_sources->released.store(true);
    // The block moves into the task, so the last reference to it is dropped on the queue, behind
    // the preparation task.
    soundPreparation().async([sources = std::move(m_sources)] { sources->captures.clear(); });
}

} // namespace ravelt
