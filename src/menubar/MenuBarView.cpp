/*
 * Builds the tray panel's widget tree once, in the constructor, and keeps it in step through
 * refresh. refresh is connected to each state signal it reads from the view model, the permission
 * service, the settings store and the preview service. From top to bottom the panel holds the
 * permission block, the record block, the scroll area, and then the fixed action rows. The scroll
 * area holds the content selection, the preview block and the quick settings. Buttons start
 * coroutine tasks with MainThread::startTask and capture the model through QPointer, so a task
 * that runs after the model has gone does nothing. Only the record row is ever rebuilt; the other
 * blocks are just shown, hidden or disabled.
 */
#include "menubar/MenuBarView.h"

#include "control/PermissionService.h"
#include "control/RecorderViewModel.h"
#include "engine/PreviewService.h"
#include "engine/SettingsStore.h"
#include "menubar/AudioSettingsSection.h"
#include "menubar/ContentSelectionButton.h"
#include "menubar/DeviceRow.h"
#include "menubar/MenuBarActionButton.h"
#include "menubar/MenuBarDivider.h"
#include "menubar/MenuBarScrollArea.h"
#include "menubar/MenuBarStyle.h"
#include "menubar/PermissionStatusBanner.h"
#include "menubar/PresenterOverlaySettingsSection.h"
#include "menubar/PreviewThumbnailView.h"
#include "menubar/RecordingButton.h"
#include "menubar/VideoSettingsSection.h"
#include "platform/core/DetachedWork.h"
#include "platform/core/FolderBookmark.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/Workspace.h"

#include <QDir>
#include <QPushButton>
#include <QVBoxLayout>

namespace ravelt {

namespace {

using State = RecorderViewModel::RecordingState;
using PermissionState = PermissionService::PermissionState;

// The new layout is installed on `widget` itself, with no spacing between items, so the dividers
// alone separate the rows.
QVBoxLayout* stack(QWidget* widget, QMargins margins = {})
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    return layout;
}

// Makes every Actions member optional: an empty function is skipped instead of throwing
// bad_function_call.
void call(const std::function<void()>& action)
{
    if (action)
        action();
}

} // namespace

MenuBarView::MenuBarView(RecorderViewModel& viewModel, std::shared_ptr<Workspace> workspace, Actions actions,
                         QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_workspace(std::move(workspace))
    , m_actions(std::move(actions))
{
    setFixedWidth(panelWidth);
    QVBoxLayout* layout = stack(this);
    // A raw pointer, so that the task lambdas can wrap it in a QPointer.
    RecorderViewModel* model = &viewModel;

    m_permissionBlock = new QWidget(this);
    QVBoxLayout* permissionLayout = stack(m_permissionBlock);
    m_banner = new PermissionStatusBanner(viewModel.permissionService(), viewModel.settings().captureMicrophone(),
                                          m_permissionBlock);
    permissionLayout->addWidget(m_banner);
    permissionLayout->addWidget(new MenuBarDivider(m_permissionBlock));
    layout->addWidget(m_permissionBlock);

    auto* recordBlock = new QWidget(this);
    m_recordLayout = stack(recordBlock, QMargins(0, 8, 0, 0));
    layout->addWidget(recordBlock);
    layout->addWidget(new MenuBarDivider(this));

    // Between the record row and the action rows, what scrolls when the panel cannot show it all.
    auto* middle = new QWidget;
    QVBoxLayout* middleLayout = stack(middle);
    m_scrollArea = new MenuBarScrollArea(middle, this);
    m_scrollArea->setObjectName(QStringLiteral("panelScrollArea"));
    // A stretch of 1 makes the scroll area the only item that gains or loses height when the panel
    // is not at its natural height.
    layout->addWidget(m_scrollArea, 1);

    // dismiss goes through call, so an empty dismiss action is harmless.
    m_contentSelectionButton = new ContentSelectionButton(viewModel, [this] { call(m_actions.dismiss); }, middle);
    m_contentSelectionButton->header()->setObjectName(QStringLiteral("contentSelection"));
    const QList<DeviceRow*> modeRows = m_contentSelectionButton->modeRows();
    // The mode rows are named only when there are exactly two; any other count leaves them
    // unnamed.
    if (modeRows.size() == 2) {
        modeRows[0]->setObjectName(QStringLiteral("pickContentMode"));
        modeRows[1]->setObjectName(QStringLiteral("selectAreaMode"));
    }
    middleLayout->addWidget(m_contentSelectionButton);

    m_previewBlock = new QWidget(middle);
    QVBoxLayout* previewLayout = stack(m_previewBlock);
    m_thumbnail = new PreviewThumbnailView(
        [model] {
            // The recording state is checked when the task runs, not when the thumbnail asks.
            MainThread::startTask([model = QPointer<RecorderViewModel>(model)]() -> QCoro::Task<> {
                // A recording that began meanwhile keeps the preview off.
                if (model && model->state() != State::recording)
                    co_await model->previewService().startPreview();
            });
        },
        [model] {
            MainThread::startTask([model = QPointer<RecorderViewModel>(model)]() -> QCoro::Task<> {
                if (model)
                    co_await model->previewService().stopPreview();
            });
        },
        m_previewBlock);
    previewLayout->addWidget(m_thumbnail);
    auto* resetRow = new QWidget(m_previewBlock);
    QVBoxLayout* resetLayout = stack(resetRow, QMargins(MenuBarStyle::horizontalInset, 0, MenuBarStyle::horizontalInset, 0));
    m_resetButton = new QPushButton(QStringLiteral("Reset Selection"), resetRow);
    m_resetButton->setObjectName(QStringLiteral("resetSelection"));
    // TabFocus: the button takes focus from the keyboard but not from a click, so a click draws no
    // focus border.
    m_resetButton->setFocusPolicy(Qt::TabFocus);
    m_resetButton->setFont(MenuBarStyle::font(13, QFont::Medium));
    // On focus, the 2-pixel border takes the place of 2 pixels of the 6-pixel vertical padding, so
    // the button's height does not change.
    m_resetButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: rgba(142, 142, 147, 38);"
                                                " border: none; border-radius: 6px; padding: 6px 0px; }"
                                                "QPushButton:focus { border: 2px solid rgba(0, 122, 255, 204);"
                                                " padding: 4px 0px; }"
                                                "QPushButton:disabled { color: rgba(142, 142, 147, 128); }")
                                     .arg(MenuBarStyle::red().name()));
    resetLayout->addWidget(m_resetButton);
    previewLayout->addWidget(resetRow);
    connect(m_resetButton, &QPushButton::clicked, this, [model] {
        MainThread::startTask([model = QPointer<RecorderViewModel>(model)]() -> QCoro::Task<> {
            if (model)
                co_await model->clearSelection();
        });
    });
    middleLayout->addWidget(m_previewBlock);
    middleLayout->addWidget(new MenuBarDivider(middle));

    m_quickSettings = new QWidget(middle);
    QVBoxLayout* settingsLayout = stack(m_quickSettings);
    SettingsStore& settings = viewModel.settings();
    settingsLayout->addWidget(new VideoSettingsSection(settings, m_quickSettings));
    settingsLayout->addWidget(
        new PresenterOverlaySettingsSection(settings, viewModel.cameraDeviceService(), m_quickSettings));
    settingsLayout->addWidget(new AudioSettingsSection(settings, viewModel.audioDeviceService(), m_quickSettings));
    middleLayout->addWidget(m_quickSettings);
    // This divider is added to the outer layout, below the scroll area, not inside it.
    layout->addWidget(new MenuBarDivider(this));

    struct Row {
        const char* objectName;
        QString title;
        QString symbol;
        std::function<void()> action;
    };
    // Listed in display order. The lambdas capture `this`, and each button is a child of the view,
    // so a button never outlives the view it calls.
    const Row rows[] = {
        {"openOutputFolder", QStringLiteral("Open Output Folder"), QStringLiteral("folder"),
         [this] { openOutputFolder(); }},
        {"settings", QStringLiteral("Settings..."), QStringLiteral("gear"), [this] { call(m_actions.openSettings); }},
        {"welcome", QStringLiteral("Welcome to ravelt"), QStringLiteral("sparkles"),
         [this] { call(m_actions.showOnboarding); }},
        {"about", QStringLiteral("About ravelt"), QStringLiteral("info.circle"), [this] { call(m_actions.showAbout); }},
        {"quit", QStringLiteral("Quit..."), QStringLiteral("power"), [this] { call(m_actions.quit); }},
    };
    for (const Row& row : rows) {
        auto* button = new MenuBarActionButton(row.title, row.symbol, MenuBarStyle::primary(this), false, row.action, this);
        button->setObjectName(QString::fromLatin1(row.objectName));
        layout->addWidget(button);
        m_actionRows.append(button);
    }
    // Space below the last action row.
    layout->addSpacing(8);

    connect(&viewModel, &RecorderViewModel::stateChanged, this, &MenuBarView::refresh);
    connect(&viewModel, &RecorderViewModel::selectedContentFilterChanged, this, &MenuBarView::refresh);
    // Only the stop row's text changes on each tick; no full refresh is run.
    connect(&viewModel, &RecorderViewModel::recordingDurationChanged, this, [this] {
        if (m_stopButton)
            m_stopButton->setDuration(m_viewModel.formattedDuration());
    });
    PermissionService& permissions = viewModel.permissionService();
    connect(&permissions, &PermissionService::screenRecordingStateChanged, this, &MenuBarView::refresh);
    connect(&permissions, &PermissionService::microphoneStateChanged, this, &MenuBarView::refresh);
    connect(&settings, &SettingsStore::captureMicrophoneChanged, this, &MenuBarView::refresh);
    PreviewService& preview = viewModel.previewService();
    connect(&preview, &PreviewService::isCapturingChanged, this, &MenuBarView::refresh);
    // A new image reaches only the thumbnail and m_currentPreview; the blocks stay as they are.
    connect(&preview, &PreviewService::previewImageChanged, this,
            [this] { setCurrentPreview(m_viewModel.previewService().previewImage()); });

    // The first refresh also creates the record row, which stays empty until then.
    refresh();
}

MenuBarView::~MenuBarView() = default;

void MenuBarView::refresh()
{
    const State state = m_viewModel.state();
    const bool recording = state == State::recording;
    const SettingsStore& settings = m_viewModel.settings();
    const PermissionService& permissions = m_viewModel.permissionService();

    const bool microphone = settings.captureMicrophone();
    // Missing when screen recording is not granted, or when microphone capture is on and the
    // microphone is not granted. With capture off, a denied microphone does not count.
    const bool permissionMissing = permissions.screenRecordingState() != PermissionState::granted
        || (microphone && permissions.microphoneState() != PermissionState::granted);
    m_banner->setShowMicrophonePermission(microphone);
    // Hidden during a recording even when a permission is missing.
    m_permissionBlock->setVisible(!recording && permissionMissing);

    rebuildRecordBlock();
    // The start row is disabled with no content chosen or in any state other than idle.
    if (m_startButton)
        m_startButton->setRowDisabled(m_viewModel.selectedContentFilter() == nullptr || state != State::idle);

    m_contentSelectionButton->setEnabled(!recording);

    const bool hasContent = m_viewModel.selectedContentFilter() != nullptr;
    // The current image is pushed only as the block goes from hidden to shown. While the block
    // stays shown, previewImageChanged keeps it up to date.
    if (hasContent && !m_previewBlockShown)
        setCurrentPreview(m_viewModel.previewService().previewImage()); // the thumbnail comes into view
    m_previewBlockShown = hasContent;
    m_previewBlock->setVisible(hasContent);
    // The live flag follows whether the preview service is capturing now.
    m_thumbnail->setLivePreviewActive(m_viewModel.previewService().isCapturing());
    // The preview cannot start during a recording: no play button then.
    m_thumbnail->setEnabled(!recording);
    m_resetButton->setEnabled(!recording);

    m_quickSettings->setEnabled(!recording);
}

void MenuBarView::rebuildRecordBlock()
{
    const bool recording = m_viewModel.state() == State::recording;
    // Returns when the existing row already matches the state. It rebuilds when neither row exists
    // yet, or when the row is of the wrong kind.
    if (recording == (m_stopButton != nullptr) && (m_stopButton || m_startButton))
        return;
    // Each row starts un-hovered when it comes in: the other one is replaced, not hidden.
    delete m_startButton;
    // Deleting a null QPointer does nothing, and each QPointer clears itself when its widget is
    // destroyed. Afterwards exactly one of the two is set.
    delete m_stopButton;
    RecorderViewModel* model = &m_viewModel;
    // The record block, which owns the new row.
    QWidget* block = m_recordLayout->parentWidget();
    if (recording) {
        // The duration text starts from the model's value and then follows
        // recordingDurationChanged.
        m_stopButton = new RecordingButton(
            m_viewModel.formattedDuration(),
            [model] {
                MainThread::startTask([model = QPointer<RecorderViewModel>(model)]() -> QCoro::Task<> {
                    if (model)
                        co_await model->stopRecording();
                });
            },
            block);
        m_stopButton->setObjectName(QStringLiteral("stopRecording"));
        m_recordLayout->addWidget(m_stopButton);
    } else {
        m_startButton = new MenuBarActionButton(
            QStringLiteral("Start Recording"), QStringLiteral("record.circle"), MenuBarStyle::green(), true,
            [this, model] {
                MainThread::startTask(
                    [model = QPointer<RecorderViewModel>(model), view = QPointer<MenuBarView>(this)]() -> QCoro::Task<> {
                        if (!model)
                            co_return;
                        // The view may be destroyed while startRecording runs, so the panel is
                        // dismissed only if the QPointer still holds it afterwards.
                        co_await model->startRecording();
                        if (view)
                            call(view->m_actions.dismiss);
                    });
            },
            block);
        m_startButton->setObjectName(QStringLiteral("startRecording"));
        m_recordLayout->addWidget(m_startButton);
    }
}

void MenuBarView::setCurrentPreview(const QImage& image)
{
    // Kept so that currentPreview() can return the image last given to the thumbnail.
    m_currentPreview = image;
    m_thumbnail->setPreviewImage(image);
}

void MenuBarView::openOutputFolder()
{
    // The folder may be on a network whose server has gone: the disk is asked away from the
    // interface, and a folder that does not answer is not shown.
    SettingsStore& settings = m_viewModel.settings();
    const QString defaultFolder = SettingsStore::defaultOutputDirectory().toLocalFile();
    // `named` is used only in the log message when the folder does not answer.
    const QString named = settings.chosenOutputDirectoryPath().value_or(defaultFolder);
    // Every value is captured by value, including copies of the logger and the shared workspace,
    // so the task never touches the view.
    MainThread::startTask([workspace = m_workspace, logger = m_logger, defaultFolder, named,
                           bookmark = settings.customOutputDirectoryBookmark()]() -> QCoro::Task<> {
        DetachedWork<QString> making([bookmark, defaultFolder, logger] {
            // Without a bookmark, or with one that does not resolve, the default folder is used.
            const auto resolved = bookmark ? FolderBookmark::resolve(*bookmark) : std::nullopt;
            const QString path = resolved ? resolved->path : defaultFolder;
            // Access is started only for a resolved bookmark and stopped only if it was started.
            const bool accessStarted = resolved && FolderBookmark::startAccessing(path);
            // The recordings' folder: a missing one is made, so that there is something to show.
            if (!QDir().mkpath(path))
                logger.error("Could not create the output folder %s", qPrintable(path));
            if (accessStarted)
                FolderBookmark::stopAccessing(path);
            return path;
        });
        // If the work takes longer than Workspace::folderPatience, the awaited result is empty,
        // which the next lines treat as a folder that does not answer.
        making.giveUpAfter(Workspace::folderPatience);
        const std::optional<QString> path = co_await making;
        if (!path)
            logger.error("The output folder “%s” does not answer: it is not shown", qUtf8Printable(named));
        else if (workspace)
            co_await workspace->showFolder(*path);
    });
}

} // namespace ravelt
