/*
 * Wraps a content widget in a top-level window that it owns through a unique_ptr, with one slot
 * for the welcome window and one for the about window. A second request for either raises the
 * existing window instead of making another. The welcome window is dropped only through its
 * completion callback, which records completion in the first-run store before releasing and
 * deleting the window. The about window, once made, lasts as long as the presenter.
 */
#include "windows/UlvinWindowPresenter.h"

#include "platform/core/UserDefaults.h"
#include "windows/UlvinAboutView.h"
#include "windows/UlvinFirstRunStore.h"
#include "windows/UlvinFirstRunWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace ravelt {

UlvinWindowPresenter::UlvinWindowPresenter(UserDefaults& defaults, std::shared_ptr<Workspace> workspace)
    : m_defaults(defaults)
    , m_workspace(std::move(workspace))
{
}

UlvinWindowPresenter::~UlvinWindowPresenter() = default;

bool UlvinWindowPresenter::showOnboardingIfNeeded(const UlvinAccessConfiguration& configuration)
{
    // A temporary store is enough here, since it only reads the key built from the slug.
    if (UlvinFirstRunStore(configuration.productSlug, m_defaults).hasCompleted())
        return false;
    showOnboarding(configuration);
    return true;
}

void UlvinWindowPresenter::showOnboarding(const UlvinAccessConfiguration& configuration)
{
    // While a welcome window exists, the configuration passed to a later call is ignored.
    if (m_onboardingWindow) {
        bringToFront(*m_onboardingWindow);
        return;
    }
    // The store is shared so that the callback held by the content widget keeps it alive after
    // this function returns.
    auto store = std::make_shared<UlvinFirstRunStore>(configuration.productSlug, m_defaults);
    // QPointer lets the callback check whether the presenter has been destroyed before it touches
    // m_onboardingWindow.
    auto* content = new UlvinFirstRunWindow(configuration, [store, self = QPointer(this)] {
        store->markCompleted();
        // Completion is recorded even when there is no window left to close.
        if (!self || !self->m_onboardingWindow)
            return;
        // The call comes from a button inside the window: let the click finish first.
        QWidget* window = self->m_onboardingWindow.release();
        window->close();
        // Deleting later, instead of resetting the unique_ptr, keeps the window and its buttons
        // alive until control returns to the event loop. The slot is already empty, so a later
        // showOnboarding builds a fresh window.
        window->deleteLater();
    });
    m_onboardingWindow = makeWindow(content, tr("Welcome to %1").arg(configuration.productName));
    bringToFront(*m_onboardingWindow);
}

void UlvinWindowPresenter::showAbout(const UlvinAccessConfiguration& configuration)
{
    // The window is built on the first call only. Later calls with another configuration bring
    // back the first one.
    if (!m_aboutWindow)
        m_aboutWindow = makeWindow(new UlvinAboutView(configuration, m_workspace),
                                   tr("About %1").arg(configuration.productName));
    bringToFront(*m_aboutWindow);
}

std::unique_ptr<QWidget> UlvinWindowPresenter::makeWindow(QWidget* content, const QString& title)
{
    // CustomizeWindowHint with only the title and close hints leaves out the minimise and maximise
    // buttons.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                         Qt::CustomizeWindowHint);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    content->setParent(window.get());
    // Room for the window manager's title bar, whose height is known only once shown.
    constexpr int titleBarAllowance = 32;
    // This is the content's own size grown to its minimum; for the welcome content it is 520 ×
    // 560.
    QSize size = content->size().expandedTo(content->minimumSize());
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        const int room = screen->availableGeometry().height() - titleBarAllowance;
        // The height is capped to the screen's available height less the allowance, but never
        // below the content's minimum size hint. For example, an available height of 500 gives a
        // room of 468, so a 560-high content shrinks to 468 unless its hint needs more.
        size.setHeight(std::max(std::min(size.height(), room), content->minimumSizeHint().height()));
    }
    window->setFixedSize(size);
    if (screen) {
        // The frame includes the allowed title bar, so the whole window is centred and not only
        // its client area.
        QRect frame(QPoint(), size + QSize(0, titleBarAllowance));
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    return window;
}

void UlvinWindowPresenter::bringToFront(QWidget& window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace ravelt
