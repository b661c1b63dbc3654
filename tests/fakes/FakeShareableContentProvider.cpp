#include "FakeShareableContentProvider.h"

namespace ravelt {

QCoro::Task<ShareableContent> FakeShareableContentProvider::currentContent()
{
    ++callCount;
    if (error)
        throw *error;
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    co_return ShareableContent(content);
}

} // namespace ravelt
