#include "control/AreaSelectionOverlay.h"

#include "control/AreaSelectionView.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/WindowTraits.h"

#include <QCoro/QCoroTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <coroutine>

namespace ravelt {

namespace {
constexpr int repaintTimeMs = 150;
} // namespace

struct AreaSelectionOverlay::PendingSelection {
    std::coroutine_handle<> awaiting;
    std::optional<AreaSelectionResult> result;
    bool finished = false;
};

class AreaSelectionOverlay::PendingSelectionAwaiter {
public:
    explicit PendingSelectionAwaiter(std::shared_ptr<PendingSelection> pending)
        : m_pending(std::move(pending))
    {
    }
    bool await_ready() const noexcept { return m_pending->finished; }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept { m_pending->awaiting = awaiting; }
    std::optional<AreaSelectionResult> await_resume() { return std::move(m_pending->result); }

private:
    std::shared_ptr<PendingSelection> m_pending;
};

AreaSelectionOverlay::AreaSelectionOverlay(QObject* parent)
    : QObject(parent)
{
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, &AreaSelectionOverlay::screenRemoved);
}

AreaSelectionOverlay::~AreaSelectionOverlay()
{
    finish(std::nullopt);
}

// The coroutine touches nothing of the overlay after it suspends, so that its caller is
// resumed even when the overlay is gone by then.
QCoro::Task<std::optional<AreaSelectionResult>> AreaSelectionOverlay::present()
{
    const QList<Screen> screens = Screen::screens();
    if (screens.isEmpty()) {
        m_logger.error("No screens available");
        co_return std::nullopt;
    }
    // The pictures under the earlier panels are the screens' own: once those panels go, the
    // server shows what they drew until the windows below have repainted.
    QHash<QString, QPixmap> pictures;
    if (m_pending) {
        m_logger.info("An area selection is already showing; it ends without a result");
        for (const AreaSelectionView* view : std::as_const(m_overlayViews))
            pictures.insert(view->screen().name, view->frozenScreen());
        finish(std::nullopt);
    }
    if (pictures.isEmpty() && !WindowTraits::compositorRunning()) {
        // The panels will show a picture of each screen. A window of ravelt's closed just
        // before (the tray panel) stays in what the server shows until the windows it
        // uncovered have repainted: they are given that time.
        const quint64 call = ++m_presentCount;
        const QPointer<AreaSelectionOverlay> self(this);
        co_await QCoro::sleepFor(std::chrono::milliseconds(repaintTimeMs));
        if (!self || self->m_presentCount != call)
            co_return std::nullopt;
        co_return co_await self->showAndAwait(Screen::screens(), {});
    }
    ++m_presentCount;
    co_return co_await showAndAwait(screens, pictures);
}

QCoro::Task<std::optional<AreaSelectionResult>> AreaSelectionOverlay::showAndAwait(const QList<Screen>& screens,
                                                                                  QHash<QString, QPixmap> pictures)
{
    if (screens.isEmpty()) {
        m_logger.error("No screens available");
        co_return std::nullopt;
    }
    m_logger.info("Presenting area selection on %ld screen(s)", long(screens.size()));
    auto pending = std::make_shared<PendingSelection>();
    m_pending = pending;
    showSelectionPanels(screens, pictures);
    co_return co_await PendingSelectionAwaiter(pending);
}

void AreaSelectionOverlay::showSelectionPanels(const QList<Screen>& screens, QHash<QString, QPixmap> pictures)
{
    // Without a compositing manager a translucent window shows black, so each panel shows a
    // picture of its screen taken before any panel covers it.
    const bool translucent = WindowTraits::compositorRunning();
    for (const Screen& screen : screens) {
        if (translucent)
            pictures[screen.name] = QPixmap();
        else if (pictures.value(screen.name).isNull())
            pictures[screen.name] = WindowTraits::screenPicture(screen.qScreen());
    }

    for (qsizetype i = 0; i < screens.size(); ++i) {
        auto* view = new AreaSelectionView(screens[i], pictures.value(screens[i].name));
        view->setAttribute(Qt::WA_DeleteOnClose);
        WindowTraits::makeScreenSaverLevel(view);
        if (QScreen* qScreen = screens[i].qScreen())
            view->setScreen(qScreen);
        view->setGeometry(Screen::toQt(screens[i].frame).toAlignedRect());
        connect(view, &AreaSelectionView::areaSelectionViewDidSelect, this,
                &AreaSelectionOverlay::areaSelectionViewDidSelect);
        connect(view, &AreaSelectionView::areaSelectionViewDidCancel, this,
                &AreaSelectionOverlay::areaSelectionViewDidCancel);
        connect(view, &AreaSelectionView::areaSelectionViewDidBeginSelection, this,
                &AreaSelectionOverlay::areaSelectionViewDidBeginSelection);
        view->show();
        if (QScreen* qScreen = screens[i].qScreen())
            WindowTraits::coverPixels(view, Screen::pixelGeometry(qScreen));
        view->raise();
        m_overlayViews.append(view);
    }

    // The panels are never focused by the window manager; they take the keys by a grab, the
    // last screen's panel first, as a press moves it to the pressed panel.
    AreaSelectionView* keyView = m_overlayViews.last();
    keyView->grabKeyboard();
    if (!keyView->windowHandle()->setKeyboardGrabEnabled(true))
        m_logger.error("The keyboard is held by another application; Return and Escape will not reach the selection");
    if (!WindowTraits::grabPointer(keyView))
        m_logger.error("The pointer is held by another application; clicks may reach other windows");
}

void AreaSelectionOverlay::dismiss()
{
    if (m_overlayViews.isEmpty())
        return;
    WindowTraits::releasePointer();
    for (AreaSelectionView* view : std::as_const(m_overlayViews)) {
        view->disconnect(this);
        if (QWidget::keyboardGrabber() == view)
            view->releaseKeyboard();
        view->hide();
        view->close();
    }
    m_overlayViews.clear();
}

void AreaSelectionOverlay::finish(std::optional<AreaSelectionResult> result)
{
    dismiss();
    const std::shared_ptr<PendingSelection> pending = std::move(m_pending);
    m_pending.reset();
    if (!pending)
        return;
    pending->result = std::move(result);
    pending->finished = true;
    // The caller resumes from the event loop, never inside the event handler that ended the
    // selection or inside a newer present().
    MainThread::post([pending] {
        if (pending->awaiting)
            std::exchange(pending->awaiting, nullptr).resume();
    });
}

void AreaSelectionOverlay::areaSelectionViewDidSelect(const Screen& screen, const Rect& globalRect)
{
    m_logger.info("Area selected: %f,%f %fx%f", globalRect.x(), globalRect.y(), globalRect.width(),
                  globalRect.height());
    finish(AreaSelectionResult{globalRect, screen});
}

void AreaSelectionOverlay::areaSelectionViewDidCancel()
{
    m_logger.info("Area selection cancelled");
    finish(std::nullopt);
}

void AreaSelectionOverlay::areaSelectionViewDidBeginSelection(AreaSelectionView* view)
{
    for (AreaSelectionView* other : std::as_const(m_overlayViews)) {
        if (other != view)
            other->reset();
    }
}

void AreaSelectionOverlay::screenRemoved(QScreen* screen)
{
    if (!m_pending)
        return;
    m_logger.info("Screen %s was removed; the area selection ends without a result", qPrintable(screen->name()));
    finish(std::nullopt);
}

} // namespace ravelt
