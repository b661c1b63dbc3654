#pragma once

#include "platform/capture/ContentFilter.h"
#include "platform/core/Geometry.h"
#include "platform/core/Logger.h"
#include "platform/core/Screen.h"

#include <QObject>
#include <QRect>
#include <QPointer>
#include <QWidget>
#include <optional>


namespace ravelt {

class RecorderViewModel;
class StatusItemLocator;

// The floating overlay shown once content is chosen: a live preview of it with a "Start
// Recording" and a "Dismiss" button, under the tray item. The live preview runs while the
// overlay is up, except during a recording. Main thread only.
class RecordingOverlayCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr double panelWidth = 280;
    static constexpr double panelHeight = 270;

    explicit RecordingOverlayCoordinator(QObject* parent = nullptr);
    ~RecordingOverlayCoordinator() override;

    // The tray item to open at; none, or one without a frame on the screen: the top-right
    // corner of the screen's work area. The locator must outlive the coordinator or be reset first.
    void setStatusItemLocator(const StatusItemLocator* locator) { m_statusItemLocator = locator; }

    // Brings up the overlay on the screen (none: the primary one), or the shown one to the front.
    void show(RecorderViewModel* viewModel, const std::optional<Screen>& screen);
    // The screen that shows the content: its display's, else that of a window's centre; none
    // where no screen shows it.
    static std::optional<Screen> screenShowing(const ContentFilter& content);
    // Removes the overlay and stops the live preview; nothing when none is shown.
    void hide();

    // The overlay's window while it is shown.
    QWidget* panel() const { return m_panel; }

    // Moves a shown overlay that covers any of `area` (global Qt coordinates) beside it, to
    // its left or, without room there, to its right, within the work area.
    void keepClearOf(const QRect& area);


    // The bottom-left corner of a panel of that size, in global model coordinates, within the
    // work area (the screen less its bars and docks): centred on the tray item when it is on the
    // target screen, 4 pt below it, or 4 pt above it when the item is in the lower half of the
    // screen, or 4 pt beside it when the item lies left or right of the work area (an upright
    // dock); else 16 pt from the work area's right edge and 4 pt below its top.
    static Point panelOrigin(const Rect& screenFrame, const Rect& workArea, const std::optional<Rect>& statusItemFrame,
                             Size panelSize);

signals:
    // A new overlay came up.
    void shown();

private:
    QPointer<QWidget> m_panel;
    // What the overlay's screen leaves free of bars and docks, in global Qt coordinates.
    QRect m_workArea;
    QPointer<RecorderViewModel> m_viewModel;
    const StatusItemLocator* m_statusItemLocator = nullptr;
    // Counts the overlays shown, so that a preview start that arrives late for its overlay
    // is taken back.
    quint64 m_showCount = 0;
    bool m_previewStarting = false;
    Logger m_logger{QStringLiteral("RecordingOverlay")};
};

} // namespace ravelt
