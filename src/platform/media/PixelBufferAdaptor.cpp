/*
 * Binds a writer input to source image attributes: construction records them on the input, and
 * each append passes straight to its appendImage.
 */
#include "platform/media/PixelBufferAdaptor.h"

namespace ravelt {

PixelBufferAdaptor::PixelBufferAdaptor(std::shared_ptr<MediaWriterInput> input, SourcePixelBufferAttributes attributes)
    : m_input(std::move(input))
    , m_attributes(attributes)
{
    m_input->m_sourceImages = attributes;
}

bool PixelBufferAdaptor::append(const PixelBufferRef& image, MediaTime presentationTime)
{
    return m_input->appendImage(image, presentationTime);
}

} // namespace ravelt
