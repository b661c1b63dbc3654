#pragma once

#include "windows/SettingsForm.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QUrl;

namespace ravelt {

class MiddleElidedLabel;
class SettingsStore;
class UlvinWindowPresenter;
class UpdaterService;
class Workspace;

// The settings window's General tab: where recordings are saved, the software-update
// settings and the About section.
class GeneralSettingsView : public SettingsForm {
    Q_OBJECT

public:
    GeneralSettingsView(SettingsStore& settings, UpdaterService& updaterService, std::shared_ptr<Workspace> workspace,
                        UlvinWindowPresenter& windowPresenter, QWidget* parent = nullptr);

    // The folder as the user reads it: "~" stands for the home folder when the folder is the
    // home folder or lies inside it.
    static QString displayPath(const QString& folderPath, const QString& homePath);

    MiddleElidedLabel* folderLabel() const { return m_folder; }
    QPushButton* changeButton() const { return m_change; }
    QPushButton* resetButton() const { return m_reset; }
    // Says why a chosen folder was not taken; hidden otherwise.
    QLabel* folderError() const { return m_folderError; }
    // Says why recordings do not go into the chosen folder, or will fail there; hidden otherwise.
    QLabel* folderNote() const { return m_folderNote; }
    QCheckBox* automaticChecksSwitch() const { return m_automaticChecks; }
    QPushButton* checkForUpdatesButton() const { return m_checkForUpdates; }

    // Asks for a folder (modal) and stores it when the user confirms one.
    void chooseOutputDirectory();
    // Stores the folder when ravelt may write into it, else says why not and keeps the old one.
    void storeOutputDirectory(const QUrl& folder);

protected:
    // The folder can go or change while the window is closed or in the background: what the
    // tab shows is read again whenever it is shown or the window is activated.
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the disk says of the chosen folder.
    struct FolderState {
        // Where the chosen folder is; nothing when it is gone.
        std::optional<QString> path;
        bool writable = false;
    };

    // Shows the chosen folder at once and asks the disk about it away from the interface, which
    // a folder on a network that stopped answering would freeze; the answer updates the tab.
    void refreshOutputLocation();
    QCoro::Task<> checkChosenFolder(QByteArray bookmark);
    void showOutputLocation(const QString& folder, const QString& note);
    // Where the folder dialog opens, known without asking the disk.
    QString dialogFolder() const;

    SettingsStore& m_settings;
    UpdaterService& m_updaterService;
    MiddleElidedLabel* m_folder;
    QPushButton* m_change;
    QPushButton* m_reset;
    QLabel* m_folderError;
    QLabel* m_folderNote;
    QCheckBox* m_automaticChecks;
    QPushButton* m_checkForUpdates;
    // The bookmark the tab shows; its folder is shown as chosen until the disk has answered.
    std::optional<QByteArray> m_shownBookmark;
    // The folder last asked about while its answer is awaited; asked about again meanwhile.
    std::optional<QByteArray> m_folderInQuestion;
    bool m_checkFolderAgain = false;
    // The chosen folder as its last check found it; nothing when it was gone or none is chosen.
    std::optional<QString> m_foundFolder;
};

} // namespace ravelt
