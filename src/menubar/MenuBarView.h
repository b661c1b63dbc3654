#pragma once

#include "menubar/MenuBarActionButton.h"
#include "menubar/RecordingButton.h"
#include "platform/core/Logger.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QPushButton;
class QVBoxLayout;

namespace ravelt {

class ContentSelectionButton;
class MenuBarScrollArea;
class PermissionStatusBanner;
class PreviewThumbnailView;
class RecorderViewModel;
class Workspace;

// The content of the tray panel: the permission banner, the record or stop row, the
// content-selection button, the preview of the chosen content with "Reset Selection", the
// quick settings and the action rows. Given less than its natural height, the rows from the
// content selection to the quick settings scroll; the rows above and below them stay. It only
// forwards: each button starts one operation of the view model, of its preview service, or one
// of the actions it is given. Main thread.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    // What the panel cannot do by itself. An empty action does nothing.
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> showOnboarding;
        std::function<void()> showAbout;
        std::function<void()> quit;
        // Closes the panel.
        std::function<void()> dismiss;
    };

    MenuBarView(RecorderViewModel& viewModel, std::shared_ptr<Workspace> workspace, Actions actions,
                QWidget* parent = nullptr);
    ~MenuBarView() override;

    // Shows the output folder, made first when it is missing.
    void openOutputFolder();

    // The blocks as they are now; hidden blocks are not visible.
    PermissionStatusBanner* permissionBanner() const { return m_banner; }
    // The start row while no recording runs, else null.
    MenuBarActionButton* startButton() const { return m_startButton; }
    // The stop row while a recording runs, else null.
    RecordingButton* stopButton() const { return m_stopButton; }
    ContentSelectionButton* contentSelectionButton() const { return m_contentSelectionButton; }
    QWidget* previewBlock() const { return m_previewBlock; }
    PreviewThumbnailView* thumbnail() const { return m_thumbnail; }
    QPushButton* resetSelectionButton() const { return m_resetButton; }
    QWidget* quickSettings() const { return m_quickSettings; }
    // Holds the rows from the content selection to the quick settings.
    MenuBarScrollArea* scrollArea() const { return m_scrollArea; }
    QList<MenuBarActionButton*> actionRows() const { return m_actionRows; }
    QImage currentPreview() const { return m_currentPreview; }

    void refresh();

private:
    void rebuildRecordBlock();
    void setCurrentPreview(const QImage& image);

    RecorderViewModel& m_viewModel;
    std::shared_ptr<Workspace> m_workspace;
    Actions m_actions;
    QImage m_currentPreview;
    bool m_previewBlockShown = false;

    QWidget* m_permissionBlock;
    PermissionStatusBanner* m_banner;
    QVBoxLayout* m_recordLayout;
    QPointer<MenuBarActionButton> m_startButton;
    QPointer<RecordingButton> m_stopButton;
    MenuBarScrollArea* m_scrollArea;
    ContentSelectionButton* m_contentSelectionButton;
    QWidget* m_previewBlock;
    PreviewThumbnailView* m_thumbnail;
    QPushButton* m_resetButton;
    QWidget* m_quickSettings;
    QList<MenuBarActionButton*> m_actionRows;
    Logger m_logger{QStringLiteral("MenuBarView")};
};

} // namespace ravelt
