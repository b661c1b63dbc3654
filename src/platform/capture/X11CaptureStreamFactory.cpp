/*
 * Builds X11 capture streams and PulseAudio sound preparations. Every stream made here shares the
 * factory's presenter overlay source. A missing filter, or a configuration that asks for neither
 * audio nor microphone, yields null instead.
 */
#include "platform/capture/X11CaptureStreamFactory.h"

#include "platform/capture/PulseAudioPreparedSound.h"
#include "platform/capture/X11CaptureStream.h"

namespace ravelt {

std::shared_ptr<CaptureStream> X11CaptureStreamFactory::makeStream(ContentFilterRef filter,
                                                                   const StreamConfiguration& configuration,
                                                                   StreamDelegate* delegate)
{
    if (!filter)
        return nullptr;
    return std::make_shared<X11CaptureStream>(std::move(filter), configuration, delegate, m_presenterOverlay);
}

std::unique_ptr<PreparedSound> X11CaptureStreamFactory::prepareSound(const StreamConfiguration& configuration)
{
    // Either flag alone is enough to prepare sound.
    if (!configuration.capturesAudio && !configuration.captureMicrophone)
        return nullptr;
    return std::make_unique<PulseAudioPreparedSound>(configuration);
}

} // namespace ravelt
