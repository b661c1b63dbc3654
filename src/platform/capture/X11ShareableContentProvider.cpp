#include "platform/capture/X11ShareableContentProvider.h"

#include "platform/capture/StreamError.h"

namespace ravelt {

QCoro::Task<ShareableContent> X11ShareableContentProvider::currentContent()
{
    throw StreamError::make(StreamErrorCode::failedToStart, QStringLiteral("Listing content is not available yet."));
    co_return ShareableContent{};
}

} // namespace ravelt
