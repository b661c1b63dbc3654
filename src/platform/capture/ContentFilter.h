#pragma once

#include "platform/capture/ShareableContent.h"

#include <atomic>
#include <memory>

namespace ravelt {

class ContentFilter;
// Filters are shared objects: they compare by identity, and a change of includeMenuBar is
// seen by every holder.
using ContentFilterRef = std::shared_ptr<ContentFilter>;

// What a stream or screenshot captures: one display without some windows, one window on its
// own, or the windows of some applications on one display.
class ContentFilter {
public:
    enum class Style { display, window, application };

    // The excluded applications' windows are left out wherever they are, also those that
    // appear while the capture runs; they are matched by application identifier.
    static ContentFilterRef display(const ShareableDisplay& display,
                                    QList<ShareableWindow> excludingWindows = {},
                                    QList<ShareableApplication> excludingApplications = {});
    static ContentFilterRef window(const ShareableWindow& window);
    static ContentFilterRef window(const ShareableWindow& window, const ShareableDisplay& display);
    static ContentFilterRef application(const ShareableDisplay& display,
                                        QList<ShareableApplication> includingApplications,
                                        QList<ShareableWindow> exceptingWindows = {});

    Style style() const { return m_style; }

    // The displays of a display capture; empty for window and application captures, so that a
    // caller rebuilding display filters never widens an application capture to the display.
    QList<ShareableDisplay> includedDisplays() const;
    // The display an application capture or a display capture covers.
    const std::optional<ShareableDisplay>& display() const { return m_display; }
    const std::optional<ShareableWindow>& window() const { return m_window; }
    const QList<ShareableWindow>& excludedWindows() const { return m_windows; }
    const QList<ShareableApplication>& includedApplications() const { return m_applications; }
    const QList<ShareableApplication>& excludedApplications() const { return m_excludedApplications; }

    // Whether a display capture shows the top panel that acts as the menu bar. Default true.
    bool includeMenuBar() const { return m_includeMenuBar.load(); }
    void setIncludeMenuBar(bool include) { m_includeMenuBar.store(include); }

    // The captured area in points, origin at its top-left corner, and the pixels per point: a
    // window's own (that of the screen holding its centre), else the display's.
    Rect contentRect() const;
    double pointPixelScale() const;

private:
    explicit ContentFilter(Style style)
        : m_style(style)
    {
    }

    Style m_style;
    std::optional<ShareableDisplay> m_display;
    std::optional<ShareableWindow> m_window;
    QList<ShareableWindow> m_windows; // excluded (display) or excepted (application)
    QList<ShareableApplication> m_applications;
    QList<ShareableApplication> m_excludedApplications;
    std::atomic<bool> m_includeMenuBar{true};
};

} // namespace ravelt
