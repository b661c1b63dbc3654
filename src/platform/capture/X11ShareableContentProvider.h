#pragma once

#include "platform/capture/ShareableContentProvider.h"
#include "platform/core/Screen.h"
#include "platform/core/SerialQueue.h"

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace ravelt {

class X11ListedWindows;
class XcbConnection;

// Displays from RandR monitors, windows from the window manager's stacking list (EWMH). The X
// server is asked on a queue of its own, so the main thread never waits for it; the screens'
// ratios, which frames in points need, are read from Qt where currentContent() is called. The
// connection stays open between listings and hears of each listed window's destruction, which
// ends its instance at once, whether or not anyone asks.
class X11ShareableContentProvider : public ShareableContentProvider {
public:
    X11ShareableContentProvider();
    ~X11ShareableContentProvider() override;

    QCoro::Task<ShareableContent> currentContent() override;
    QCoro::Task<bool> isOpen(ShareableWindow window) override;
    std::shared_ptr<void> watchWindow(const ShareableWindow& window, std::function<void()> closed) override;

private:
    struct Session;
    ShareableContent readNow(const QList<Screen>& screens);
    // On m_queue: handles what the server has sent; a lost connection is let go of, which
    // closes every window it listed.
    void processEvents();
    void endSessionIfLost();
    // Main thread: reads the events of the connection on this descriptor as they come (none
    // when negative).
    void followEvents(int descriptor);

    QObject m_mainThreadContext; // queued calls to the main thread end with the provider
    std::unique_ptr<QSocketNotifier> m_events; // main thread
    SerialQueue m_queue{QStringLiteral("com.quillenframer.shareableContent")};
    std::unique_ptr<Session> m_session; // used on m_queue only
};

} // namespace ravelt
