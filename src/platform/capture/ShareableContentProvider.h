#pragma once

#include "platform/capture/ShareableContent.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace ravelt {

// Lists the displays, windows and applications that can be captured, and tells when a listed
// window closes. A window is known by its id and its instance (see ShareableWindow), so that a
// window that takes a closed one's id is never taken for it.
class ShareableContentProvider {
public:
    virtual ~ShareableContentProvider() = default;
    // Main thread. Fails with a stream Error (e.g. userDeclined when the display cannot be
    // read, connectionLost).
    virtual QCoro::Task<ShareableContent> currentContent() = 0;
    // Main thread. Whether a window this provider listed is still open, as of this call.
    virtual QCoro::Task<bool> isOpen(ShareableWindow window) = 0;
    // Main thread. Calls `closed` once, on the main thread, when the listed window closes; soon
    // after this call when it has closed already. The window is watched while the returned
    // handle is held.
    virtual std::shared_ptr<void> watchWindow(const ShareableWindow& window, std::function<void()> closed) = 0;
};

} // namespace ravelt
