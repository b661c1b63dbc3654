#pragma once

#include "platform/capture/ShareableContentProvider.h"
#include "platform/core/Screen.h"
#include "platform/core/SerialQueue.h"

#include <memory>

namespace ravelt {

class XcbConnection;

// Displays from RandR monitors, windows from the window manager's stacking list (EWMH). The X
// server is asked on a queue of its own, so the main thread never waits for it; the screens'
// ratios, which frames in points need, are read from Qt where currentContent() is called.
class X11ShareableContentProvider : public ShareableContentProvider {
public:
    X11ShareableContentProvider();
    ~X11ShareableContentProvider() override;

    QCoro::Task<ShareableContent> currentContent() override;

private:
    ShareableContent readNow(const QList<Screen>& screens);

    SerialQueue m_queue{QStringLiteral("com.quillenframer.shareableContent")};
    std::unique_ptr<XcbConnection> m_connection; // used on m_queue only
};

} // namespace ravelt
