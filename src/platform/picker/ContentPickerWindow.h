#pragma once

#include "platform/capture/ContentPicker.h"
#include "platform/capture/X11WindowContentKeeper.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;

namespace ravelt {

class ScreenshotProvider;

// ravelt's chooser of what to share: one tab each for displays, windows and applications, as
// the configuration allows, with thumbnails. It reports one outcome and closes: a filter, or
// nothing when the user cancels or closes it.
class ContentPickerWindow : public QWidget {
public:
    using Outcome = std::function<void(ContentFilterRef filter)>;

    ContentPickerWindow(const ShareableContent& content, const ContentPickerConfiguration& configuration,
                        std::shared_ptr<ScreenshotProvider> screenshots, Outcome outcome);
    ~ContentPickerWindow() override;

    // Centred on the area (a screen's available geometry) and no larger than it leaves room
    // for with the window manager's frame, whose size is not known before the first show.
    void centreIn(const QRect& area);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QListWidget* addList(const QString& title, const char* name);
    void addThumbnail(QListWidgetItem* item, ContentFilterRef filter);
    void choose();
    void finish(ContentFilterRef filter);
    ContentFilterRef filterOf(QListWidgetItem* item) const;
    std::optional<ShareableDisplay> displayUnder(const Rect& frame) const;

    ShareableContent m_content;
    std::shared_ptr<ScreenshotProvider> m_screenshots;
    Outcome m_outcome;
    QTabWidget* m_tabs;
    QPushButton* m_share;
    bool m_finished = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // While the picker is up, windows it covers keep their own pixels for their thumbnails.
    std::unique_ptr<XcbConnection> m_connection;
    std::unique_ptr<X11WindowContentKeeper> m_windowContents;
};

} // namespace ravelt
