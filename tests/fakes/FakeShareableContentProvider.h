#pragma once

#include "platform/capture/ShareableContentProvider.h"
#include "platform/core/Error.h"

#include <optional>

namespace ravelt {

class FakeShareableContentProvider : public ShareableContentProvider {
public:
    QCoro::Task<ShareableContent> currentContent() override;

    ShareableContent content;
    std::optional<Error> error; // when set, listing fails with it
    int callCount = 0;
};

} // namespace ravelt
