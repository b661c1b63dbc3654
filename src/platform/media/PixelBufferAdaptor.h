#pragma once

#include "platform/media/MediaOutputSettings.h"
#include "platform/media/MediaWriterInput.h"

#include <memory>

namespace ravelt {

// Appends images with their presentation times to a video input. The source attributes say
// what images to expect; others are converted as well.
class PixelBufferAdaptor {
public:
    PixelBufferAdaptor(std::shared_ptr<MediaWriterInput> input, SourcePixelBufferAttributes attributes);

    const std::shared_ptr<MediaWriterInput>& assetWriterInput() const { return m_input; }
    const SourcePixelBufferAttributes& sourcePixelBufferAttributes() const { return m_attributes; }

    // False when the input is not ready, the writer is not writing, no session has started,
    // or the time is not later than the previous image's.
    bool append(const PixelBufferRef& image, MediaTime presentationTime);

private:
    std::shared_ptr<MediaWriterInput> m_input;
    SourcePixelBufferAttributes m_attributes;
};

} // namespace ravelt
