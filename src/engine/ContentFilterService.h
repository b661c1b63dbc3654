#pragma once

#include "platform/capture/ContentFilter.h"
#include "platform/capture/ScreenCaptureAccess.h"
#include "platform/capture/ShareableContentProvider.h"
#include "platform/core/Liveness.h"
#include "platform/core/Logger.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace ravelt {

class MicrophoneAccess;
class SettingsStore;

// Applies the display-element settings to a recording's filter just before its stream is
// made: whether the top panel (the menu bar) is recorded, and whether the desktop's wallpaper
// and background windows, its docks and panels, and ravelt's own windows appear in a display
// capture. Also asks for microphone access. Main thread; keeps no state between calls.
class ContentFilterService {
public:
    ContentFilterService(std::shared_ptr<ShareableContentProvider> shareableContent,
                         std::shared_ptr<ScreenCaptureAccess> screenCaptureAccess,
                         std::shared_ptr<MicrophoneAccess> microphoneAccess);

    // The filter the stream is to capture: the given one with its menu-bar flag set, or a new
    // display filter without the excluded windows. Fails when the shareable content cannot be
    // listed, and with contentUnavailable when the filter's window has closed.
    QCoro::Task<ContentFilterRef> applyCaptureSettings(ContentFilterRef filter, SettingsStore& settings);
    // Whether ravelt may record from the microphone; asks when the answer is not known yet.
    QCoro::Task<bool> requestMicrophoneAccess();

    // Which of the on-screen windows a display capture leaves out, in the content's order.
    QList<ShareableWindow> windowsToExclude(const QList<ShareableWindow>& windows, SettingsStore& settings) const;
    // A display capture that also leaves out ravelt's own windows, by the application they
    // belong to, also those that open while it runs; other captures as they are.
    static ContentFilterRef withoutOwnWindows(const ContentFilterRef& filter);

private:
    std::shared_ptr<ShareableContentProvider> m_shareableContent;
    std::shared_ptr<ScreenCaptureAccess> m_screenCaptureAccess;
    std::shared_ptr<MicrophoneAccess> m_microphoneAccess;
    Logger m_logger;
    Liveness m_liveness;
};

} // namespace ravelt
