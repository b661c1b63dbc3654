#include "engine/ContentFilterService.h"

#include "engine/SettingsStore.h"
#include "platform/capture/StreamError.h"
#include "platform/core/AppInfo.h"
#include "platform/devices/MicrophoneAccess.h"

#include <QCoreApplication>

namespace ravelt {

ContentFilterService::ContentFilterService(std::shared_ptr<ShareableContentProvider> shareableContent,
                                           std::shared_ptr<ScreenCaptureAccess> screenCaptureAccess,
                                           std::shared_ptr<MicrophoneAccess> microphoneAccess)
    : m_shareableContent(std::move(shareableContent))
    , m_screenCaptureAccess(std::move(screenCaptureAccess))
    , m_microphoneAccess(std::move(microphoneAccess))
    , m_logger(QStringLiteral("ContentFilterService"))
{
}

QCoro::Task<ContentFilterRef> ContentFilterService::applyCaptureSettings(ContentFilterRef filter,
                                                                         SettingsStore& settings)
{
    // The caller's filter object itself carries the flag from here on.
    filter->setIncludeMenuBar(settings.showMenuBar());

    // A window closed since it was chosen would be recorded as whichever window took its id.
    if (filter->window()) {
        const Liveness::Watch service = m_liveness.watch();
        const bool open = co_await m_shareableContent->isOpen(*filter->window());
        if (!service.isAlive())
            co_return filter;
        if (!open)
            throw StreamError::make(StreamErrorCode::contentUnavailable);
    }

    const QList<ShareableDisplay> displays = filter->includedDisplays();
    if (displays.isEmpty()) {
        m_logger.info("Filter is not a display capture, returning with menu bar setting only");
        co_return filter;
    }
    if (settings.showWallpaper() && settings.showDock() && settings.showQuillenframer()) {
        m_logger.info("No exclusions needed, returning original filter");
        co_return filter;
    }
    if (!m_screenCaptureAccess->preflight()) {
        m_logger.error("Screen recording permission not granted, skipping window exclusions");
        co_return filter;
    }

    const Liveness::Watch service = m_liveness.watch();
    const ShareableContent content = co_await m_shareableContent->currentContent();
    if (!service.isAlive())
        co_return filter;
    const QList<ShareableWindow> excluded = windowsToExclude(content.windows, settings);
    m_logger.info("Excluding %ld windows from capture", long(excluded.size()));

    // Only the first display is kept, and no other restriction of the given filter.
    ContentFilterRef rebuilt = ContentFilter::display(displays.first(), excluded);
    rebuilt->setIncludeMenuBar(settings.showMenuBar());
    // ravelt's windows that open during the recording (the panel opened to stop it, settings,
    // overlays) are left out as well.
    co_return settings.showQuillenframer() ? rebuilt : withoutOwnWindows(rebuilt);
}

ContentFilterRef ContentFilterService::withoutOwnWindows(const ContentFilterRef& filter)
{
    const std::optional<QString> ownIdentifier = AppInfo::bundleIdentifier();
    const QList<ShareableDisplay> displays = filter->includedDisplays();
    if (!ownIdentifier || displays.isEmpty())
        return filter;
    QList<ShareableApplication> applications = filter->excludedApplications();
    const ShareableApplication own{*ownIdentifier, *ownIdentifier, QCoreApplication::applicationPid()};
    if (applications.contains(own))
        return filter;
    applications.append(own);
    ContentFilterRef rebuilt = ContentFilter::display(displays.first(), filter->excludedWindows(), applications);
    rebuilt->setIncludeMenuBar(filter->includeMenuBar());
    return rebuilt;
}

QList<ShareableWindow> ContentFilterService::windowsToExclude(const QList<ShareableWindow>& windows,
                                                              SettingsStore& settings) const
{
    const bool showWallpaper = settings.showWallpaper();
    const bool showDock = settings.showDock();
    const bool showOwnWindows = settings.showQuillenframer();
    const std::optional<QString> ownIdentifier = AppInfo::bundleIdentifier();

    QList<ShareableWindow> excluded;
    for (const ShareableWindow& window : windows) {
        if (!window.isOnScreen)
            continue;
        const QByteArray title = window.title.value_or(QString()).toUtf8();
        const QString owner = window.owningApplication ? window.owningApplication->bundleIdentifier : QString();

        // The tests run in this order and the first that excludes decides.
        // The desktop's backstop: a background surface that no application owns.
        if (window.role == WindowRole::desktop && !window.owningApplication && !showWallpaper) {
            m_logger.debug("Excluding backstop window: %s", title.constData());
            excluded.append(window);
            continue;
        }
        if (ownIdentifier && owner == *ownIdentifier && !showOwnWindows) {
            m_logger.debug("Excluding ravelt window: %s", title.constData());
            excluded.append(window);
            continue;
        }
        // The desktop shell's windows: its wallpaper (desktop type) and its docks and panels
        // (dock type). The top panel is the menu bar, which includeMenuBar governs instead.
        if (window.role == WindowRole::desktop && !showWallpaper) {
            m_logger.debug("Excluding wallpaper window: %s", title.constData());
            excluded.append(window);
        } else if (window.role == WindowRole::dock && !showDock) {
            m_logger.debug("Excluding dock window: %s", title.constData());
            excluded.append(window);
        }
    }
    return excluded;
}

QCoro::Task<bool> ContentFilterService::requestMicrophoneAccess()
{
    switch (m_microphoneAccess->authorizationStatus()) {
    case MicrophoneAuthorizationStatus::notDetermined:
        co_return co_await m_microphoneAccess->requestAccess();
    case MicrophoneAuthorizationStatus::authorized:
        co_return true;
    case MicrophoneAuthorizationStatus::denied:
        break;
    }
    co_return false;
}

} // namespace ravelt
