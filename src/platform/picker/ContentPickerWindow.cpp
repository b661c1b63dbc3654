#include "platform/picker/ContentPickerWindow.h"

#include "platform/capture/ScreenshotProvider.h"
#include "platform/core/MainThread.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ravelt {

namespace {

enum ItemRole { KindRole = Qt::UserRole + 1, IndexRole };
enum Kind { DisplayItem, WindowItem, ApplicationItem };
constexpr QSize kThumbnailSize(240, 150);
constexpr int kTileMargin = 16;
constexpr QSize kPreferredSize(820, 560);
constexpr QSize kFrameAllowance(8, 32);

bool offered(const std::optional<ShareableApplication>& application, const QStringList& excluded)
{
    return !application || !excluded.contains(application->bundleIdentifier);
}

// An application is something to record when it has an ordinary window: a tray host or a
// desktop with only dock or desktop windows is not.
bool hasOrdinaryWindow(const ShareableApplication& application, const QList<ShareableWindow>& windows)
{
    return std::any_of(windows.begin(), windows.end(), [&](const ShareableWindow& window) {
        return window.role == WindowRole::normal && window.owningApplication == application;
    });
}

} // namespace

ContentPickerWindow::ContentPickerWindow(const ShareableContent& content, const ContentPickerConfiguration& configuration,
                                         std::shared_ptr<ScreenshotProvider> screenshots, Outcome outcome)
    // A dialog, so that it is stacked above the window that opened it once it is made its
    // transient parent.
    : QWidget(nullptr, Qt::Dialog)
    , m_content(content)
    , m_screenshots(std::move(screenshots))
    , m_outcome(std::move(outcome))
{
    setObjectName(QStringLiteral("ContentPickerWindow"));
    setWindowTitle(QStringLiteral("Choose What to Record"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(kPreferredSize);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Choose a display, a window or an application to record."), this));
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    m_share = new QPushButton(QStringLiteral("Record"), this);
    m_share->setObjectName(QStringLiteral("share"));
    m_share->setDefault(true);
    m_share->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(m_share);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(nullptr); });
    connect(m_share, &QPushButton::clicked, this, [this] { choose(); });

    try {
        m_connection = std::make_unique<XcbConnection>();
        m_windowContents = std::make_unique<X11WindowContentKeeper>(*m_connection);
    } catch (const Error&) {
        m_connection.reset(); // thumbnails of covered windows may then show what covers them
    }
    ShareableWindow picker;
    picker.windowID = uint32_t(winId());

    const unsigned modes = configuration.allowedPickerModes;
    const QStringList& excluded = configuration.excludedBundleIDs;
    if (modes & ContentPickerModeSingleDisplay) {
        // A display's picture shows none of the windows the picker does not offer (ravelt's
        // panel that opened it among them), as a recording leaves them out.
        QList<ShareableApplication> unoffered;
        for (const QString& identifier : excluded)
            unoffered.append({identifier, identifier, 0});
        QListWidget* list = addList(QStringLiteral("Displays"), "displays");
        for (int i = 0; i < m_content.displays.size(); ++i) {
            const ShareableDisplay& display = m_content.displays[i];
            auto* item = new QListWidgetItem(QStringLiteral("%1 (%2 × %3)").arg(display.name).arg(display.width()).arg(display.height()), list);
            item->setData(KindRole, DisplayItem);
            item->setData(IndexRole, i);
            addThumbnail(item, ContentFilter::display(display, {picker}, unoffered));
        }
    }
    if (modes & (ContentPickerModeSingleWindow | ContentPickerModeMultipleWindows)) {
        QListWidget* list = addList(QStringLiteral("Windows"), "windows");
        for (int i = 0; i < m_content.windows.size(); ++i) {
            const ShareableWindow& window = m_content.windows[i];
            if (!window.isOnScreen || window.role != WindowRole::normal || !offered(window.owningApplication, excluded))
                continue;
            auto* item = new QListWidgetItem(window.title.value_or(QStringLiteral("Untitled")), list);
            item->setData(KindRole, WindowItem);
            item->setData(IndexRole, i);
            addThumbnail(item, filterOf(item));
        }
    }
    if (modes & (ContentPickerModeSingleApplication | ContentPickerModeMultipleApplications)) {
        QListWidget* list = addList(QStringLiteral("Applications"), "applications");
        for (int i = 0; i < m_content.applications.size(); ++i) {
            const ShareableApplication& application = m_content.applications[i];
            if (!offered(application, excluded) || !hasOrdinaryWindow(application, m_content.windows))
                continue;
            auto* item = new QListWidgetItem(application.applicationName, list);
            item->setData(KindRole, ApplicationItem);
            item->setData(IndexRole, i);
        }
    }
}

ContentPickerWindow::~ContentPickerWindow()
{
    *m_alive = false;
}

void ContentPickerWindow::centreIn(const QRect& area)
{
    // Window managers differ in whether they take the position of a window with a native
    // handle as that of its frame or of the window inside it: half the frame's allowance off
    // centre, the frame is on the area either way.
    resize(kPreferredSize.boundedTo(area.size() - 2 * kFrameAllowance).expandedTo(minimumSizeHint()));
    const QSize frame = size() + kFrameAllowance;
    move(area.center() + QPoint(1, 1) - QPoint(frame.width() / 2, frame.height() / 2)
         + QPoint(kFrameAllowance.width() / 2, kFrameAllowance.height() / 2));
}

QListWidget* ContentPickerWindow::addList(const QString& title, const char* name)
{
    auto* list = new QListWidget(m_tabs);
    list->setObjectName(QString::fromLatin1(name));
    list->setViewMode(QListView::IconMode);
    list->setMovement(QListView::Static);
    list->setIconSize(kThumbnailSize);
    list->setResizeMode(QListView::Adjust);
    list->setSpacing(8);
    list->setWordWrap(true);
    m_tabs->addTab(list, title);
    connect(list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) { m_share->setEnabled(current); });
    connect(list, &QListWidget::itemActivated, this, [this] { choose(); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        auto* current = qobject_cast<QListWidget*>(m_tabs->currentWidget());
        m_share->setEnabled(current && current->currentItem());
    });
    return list;
}

void ContentPickerWindow::addThumbnail(QListWidgetItem* item, ContentFilterRef filter)
{
    // The list lays its items out before their pictures arrive: each takes the room of its
    // picture with two lines of its name below from the start, so that none overlaps another
    // when its picture comes.
    const QFontMetrics metrics(item->listWidget()->font());
    item->setSizeHint(kThumbnailSize + QSize(kTileMargin, kTileMargin + 2 * metrics.lineSpacing()));
    if (!m_screenshots || !filter)
        return;
    // As many pixels as the icon covers on this window's screen, so that it is sharp when scaled.
    const double ratio = devicePixelRatioF();
    StreamConfiguration configuration;
    configuration.width = int(std::lround(kThumbnailSize.width() * ratio));
    configuration.height = int(std::lround(kThumbnailSize.height() * ratio));
    configuration.showsCursor = false;
    // The items belong to this window; the task checks that it still exists before using one.
    MainThread::startTask([screenshots = m_screenshots, alive = std::weak_ptr<bool>(m_alive), item, filter,
                           configuration, ratio]() -> QCoro::Task<> {
        PixelBufferRef image;
        try {
            image = co_await screenshots->captureImage(filter, configuration);
        } catch (const Error&) {
            co_return; // the item keeps its name without a picture
        }
        const std::shared_ptr<bool> windowAlive = alive.lock();
        if (!windowAlive || !*windowAlive || !image)
            co_return;
        const QImage picture(image->plane(0).data, image->width(), image->height(), image->plane(0).bytesPerRow,
                             QImage::Format_ARGB32);
        QPixmap pixmap = QPixmap::fromImage(picture.copy());
        pixmap.setDevicePixelRatio(ratio);
        item->setIcon(QIcon(pixmap));
    });
}

std::optional<ShareableDisplay> ContentPickerWindow::displayUnder(const Rect& frame) const
{
    std::optional<ShareableDisplay> best;
    double bestArea = -1;
    for (const ShareableDisplay& display : m_content.displays) {
        const Rect overlap = display.frame.intersected(frame);
        const double area = overlap.width() * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = display;
        }
    }
    return best;
}

ContentFilterRef ContentPickerWindow::filterOf(QListWidgetItem* item) const
{
    const int index = item->data(IndexRole).toInt();
    switch (item->data(KindRole).toInt()) {
    case DisplayItem:
        return ContentFilter::display(m_content.displays.at(index));
    case WindowItem: {
        const ShareableWindow& window = m_content.windows.at(index);
        const std::optional<ShareableDisplay> display = displayUnder(window.frame);
        return display ? ContentFilter::window(window, *display) : ContentFilter::window(window);
    }
    case ApplicationItem: {
        // The display under the application's front-most window.
        const ShareableApplication& application = m_content.applications.at(index);
        Rect front;
        for (const ShareableWindow& window : m_content.windows)
            if (front.isEmpty() && window.isOnScreen && window.owningApplication == application)
                front = window.frame;
        const std::optional<ShareableDisplay> display = displayUnder(front);
        if (!display)
            return nullptr;
        return ContentFilter::application(*display, {application});
    }
    }
    return nullptr;
}

void ContentPickerWindow::choose()
{
    auto* list = qobject_cast<QListWidget*>(m_tabs->currentWidget());
    if (!list || !list->currentItem())
        return;
    finish(filterOf(list->currentItem()));
}

void ContentPickerWindow::finish(ContentFilterRef filter)
{
    if (m_finished)
        return;
    m_finished = true;
    const Outcome outcome = m_outcome;
    close();
    outcome(std::move(filter));
}

void ContentPickerWindow::closeEvent(QCloseEvent* event)
{
    if (!m_finished) {
        m_finished = true;
        m_outcome(nullptr);
    }
    QWidget::closeEvent(event);
}

} // namespace ravelt
