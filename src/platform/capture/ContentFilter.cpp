/*
 * Builds content filters of the three styles through factory functions, since the constructor is
 * private, and derives a filter's captured rectangle and pixel scale from the window or display it
 * holds. A window filter answers from its window; any other style, and a window filter without a
 * window, answers from its display.
 */
#include "platform/capture/ContentFilter.h"

namespace ravelt {

ContentFilterRef ContentFilter::display(const ShareableDisplay& display,
                                        QList<ShareableWindow> excludingWindows,
                                        QList<ShareableApplication> excludingApplications)
{
    ContentFilterRef filter(new ContentFilter(Style::display));
    filter->m_display = display;
    filter->m_windows = std::move(excludingWindows);
    filter->m_excludedApplications = std::move(excludingApplications);
    return filter;
}

ContentFilterRef ContentFilter::window(const ShareableWindow& window)
{
    ContentFilterRef filter(new ContentFilter(Style::window));
    filter->m_window = window;
    return filter;
}

// The display is only recorded here; contentRect and pointPixelScale still answer from the window
// for this style.
ContentFilterRef ContentFilter::window(const ShareableWindow& window, const ShareableDisplay& display)
{
    ContentFilterRef filter = ContentFilter::window(window);
    filter->m_display = display;
    return filter;
}

ContentFilterRef ContentFilter::application(const ShareableDisplay& display,
                                            QList<ShareableApplication> includingApplications,
                                            QList<ShareableWindow> exceptingWindows)
{
    ContentFilterRef filter(new ContentFilter(Style::application));
    filter->m_display = display;
    filter->m_applications = std::move(includingApplications);
    filter->m_windows = std::move(exceptingWindows);
    return filter;
}

QList<ShareableDisplay> ContentFilter::includedDisplays() const
{
    if (m_style == Style::display && m_display)
        return {*m_display};
    return {};
}

Rect ContentFilter::contentRect() const
{
    // Example: a window filter whose frame is 800×600 gives {0, 0, 800, 600} whatever display it
    // names; with neither window nor display the result is an empty Rect.
    if (m_style == Style::window && m_window)
        return {0, 0, m_window->frame.width(), m_window->frame.height()};
    if (m_display)
        return {0, 0, m_display->width(), m_display->height()};
    return {};
}

double ContentFilter::pointPixelScale() const
{
    if (m_style == Style::window && m_window)
        return m_window->scaleFactor;
    // Falls back to 1.0 when no display is set.
    return m_display ? m_display->scaleFactor : 1.0;
}

} // namespace ravelt
