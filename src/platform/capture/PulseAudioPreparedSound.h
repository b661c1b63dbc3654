#pragma once

#include "platform/capture/PreparedSound.h"
#include "platform/capture/StreamConfiguration.h"

#include <memory>

namespace ravelt {

// Holds PulseAudio record streams open on the sources a configuration records (the default
// sink's monitor, the microphone), with the short fragments a capture stream asks for, and
// throws away what they deliver. Opening and closing happen on a thread of their own, so
// neither the constructor nor the destructor waits for the sound server.
class PulseAudioPreparedSound : public PreparedSound {
public:
    explicit PulseAudioPreparedSound(const StreamConfiguration& configuration);
    ~PulseAudioPreparedSound() override;

private:
    struct Sources;
    std::shared_ptr<Sources> m_sources;
};

} // namespace ravelt
