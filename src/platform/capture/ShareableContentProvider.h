#pragma once

#include "platform/capture/ShareableContent.h"

#include <QCoro/QCoroTask>

namespace ravelt {

// Lists the displays, windows and applications that can be captured.
class ShareableContentProvider {
public:
    virtual ~ShareableContentProvider() = default;
    // Main thread. Fails with a stream Error (e.g. userDeclined when the display cannot be
    // read, connectionLost).
    virtual QCoro::Task<ShareableContent> currentContent() = 0;
};

} // namespace ravelt
