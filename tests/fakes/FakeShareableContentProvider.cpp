#include "FakeShareableContentProvider.h"

namespace ravelt {

QCoro::Task<ShareableContent> FakeShareableContentProvider::currentContent()
{
    ++callCount;
    if (error)
        throw *error;
    co_return content;
}

} // namespace ravelt
