/*
 * Places and runs the recording overlay. show picks a screen (the primary one by default) and
 * positions the panel with panelOrigin, using the dock work area and the tray item's frame. It
 * then creates a RecordingOverlayView whose Dismiss button calls hide. A main-thread task started
 * by show begins the live preview, and hide stops it from another task; m_showCount and
 * m_previewStarting let them tell whether a start still belongs to the shown overlay and whether a
 * stop would come too early.
 */
#include "control/RecordingOverlayCoordinator.h"

#include "control/RecorderViewModel.h"
#include "control/RecordingOverlayView.h"
#include "control/StatusItemLocator.h"
#include "engine/PreviewService.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/DockWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace ravelt {

namespace {

constexpr double gapToItem = 4;
constexpr double marginFromRightEdge = 16;

} // namespace

RecordingOverlayCoordinator::RecordingOverlayCoordinator(QObject* parent)
    : QObject(parent)
{
}

RecordingOverlayCoordinator::~RecordingOverlayCoordinator()
{
    // m_panel is a QPointer: it is null once hide has cleared it, so only a panel still shown is
    // deleted here.
    delete m_panel;
}

Point RecordingOverlayCoordinator::panelOrigin(const Rect& screenFrame, const Rect& workArea,
                                               const std::optional<Rect>& statusItemFrame, Size panelSize)
{
    const double w = panelSize.width;
    const double h = panelSize.height;
    // With no usable item frame, a work area spanning x 0–1440 and y 0–875 with a 280×270 panel
    // gives x = 1440 − 280 − 16 = 1144 and y = 875 − 270 − 4 = 601.
    double x = workArea.maxX() - w - marginFromRightEdge;
    double y = workArea.maxY() - h - gapToItem;
    // An item frame on another screen is ignored, and the default corner stays.
    if (statusItemFrame && screenFrame.contains(statusItemFrame->origin)) {
        if (statusItemFrame->maxX() <= workArea.minX() || statusItemFrame->minX() >= workArea.maxX()) {
            // An item in an upright dock, which the work area leaves out: beside it.
            x = statusItemFrame->maxX() <= workArea.minX() ? statusItemFrame->maxX() + gapToItem
                                                           : statusItemFrame->minX() - gapToItem - w;
            y = statusItemFrame->midY() - h / 2;
        } else {
            x = statusItemFrame->midX() - w / 2;
            // y grows upwards: an item in the lower half has the overlay above it.
            const bool itemAtTop = statusItemFrame->midY() >= screenFrame.midY();
            y = itemAtTop ? statusItemFrame->minY() - gapToItem - h : statusItemFrame->maxY() + gapToItem;
        }
    }
    // The left and bottom edges win where the work area is smaller than the panel.
    x = std::max(std::min(x, workArea.maxX() - w), workArea.minX());
    y = std::max(std::min(y, workArea.maxY() - h), workArea.minY());
    return {x, y};
}

std::optional<Screen> RecordingOverlayCoordinator::screenShowing(const ContentFilter& content)
{
    const QList<Screen> screens = Screen::screens();
    const auto found = std::find_if(screens.begin(), screens.end(), [&](const Screen& screen) {
        // A display filter is matched by its ID alone; a window filter by the screen whose frame
        // holds the window's centre.
        if (content.display())
            return screen.displayNumber == content.display()->displayID;
        return content.window()
            && screen.frame.contains({content.window()->frame.midX(), content.window()->frame.midY()});
    });
    return found == screens.end() ? std::nullopt : std::optional(*found);
}

void RecordingOverlayCoordinator::show(RecorderViewModel* viewModel, const std::optional<Screen>& screen)
{
    // A second show only raises the existing panel; its viewModel and screen are not used.
    if (m_panel) {
        m_panel->raise();
        return;
    }
    std::optional<Screen> target = screen;
    if (!target)
        target = Screen::primary();
    if (!target) {
        m_logger.error("No screen to show the recording overlay on");
        return;
    }
    m_viewModel = viewModel;

    const Size size{panelWidth, panelHeight};
    const std::optional<Rect> itemFrame = m_statusItemLocator ? m_statusItemLocator->statusItemFrame() : std::nullopt;
    const QScreen* qScreen = target->qScreen();
    // Kept in Qt coordinates for keepClearOf; without a QScreen the whole screen frame is used
    // instead.
    m_workArea = qScreen ? DockWindows::read().workArea(qScreen) : Screen::toQt(target->frame).toRect();
    const Point origin = panelOrigin(target->frame, Screen::fromQt(QRectF(m_workArea)), itemFrame, size);
    const QRect geometry = Screen::toQt(Rect(origin, size)).toRect();

    // The callback runs hide from inside the panel's own button signal, which is why hide uses
    // deleteLater.
    auto* panel = new RecordingOverlayView(*viewModel, [this] { hide(); });
    panel->setGeometry(geometry);
    panel->show();
    m_panel = panel;
    emit shown();

    // Captured by the task and compared with m_showCount when it runs: a task from an earlier
    // overlay sees a larger count and starts nothing.
    const quint64 shown = ++m_showCount;
    MainThread::startTask([self = QPointer<RecordingOverlayCoordinator>(this), model = QPointer<RecorderViewModel>(viewModel),
                           shown]() -> QCoro::Task<> {
        // Hidden (or shown anew) before this ran: this overlay's preview is not wanted.
        if (!self || !self->m_panel || self->m_showCount != shown || !model
            || model->state() == RecorderViewModel::RecordingState::recording)
            co_return;
        // Tells a hide during the await to leave the stop to this task.
        self->m_previewStarting = true;
        co_await model->previewService().startPreview();
        // self is a QPointer, checked before any member is touched, since the coordinator may go
        // away during the await.
        if (!self)
            co_return;
        self->m_previewStarting = false;
        // Hidden while the preview was starting: the hide left the stop to this task.
        if (model && !self->m_panel)
            co_await model->previewService().stopPreview();
    });
}

void RecordingOverlayCoordinator::keepClearOf(const QRect& area)
{
    if (!m_panel || !m_panel->frameGeometry().intersects(area))
        return;
    constexpr int spacing = 8;
    // Left of the area first, 8 px apart: area left 500 and panel width 280 give x = 212.
    int x = area.left() - spacing - m_panel->width();
    if (x < m_workArea.left())
        x = std::min(area.right() + 1 + spacing, m_workArea.right() + 1 - m_panel->width());
    m_panel->move(x, m_panel->y());
}

void RecordingOverlayCoordinator::hide()
{
    if (!m_panel)
        return;
    m_panel->hide();
    m_panel->deleteLater();
    m_panel = nullptr;
    if (m_viewModel) {
        // The model is copied into the task before m_viewModel is cleared below.
        MainThread::startTask([self = QPointer<RecordingOverlayCoordinator>(this), model = m_viewModel]() -> QCoro::Task<> {
            // A stop now would come before the stream exists and leave it running once started.
            if (!model || (self && self->m_previewStarting))
                co_return;
            co_await model->previewService().stopPreview();
        });
    }
    m_viewModel = nullptr;
}

} // namespace ravelt
