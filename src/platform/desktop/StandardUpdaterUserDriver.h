#pragma once

#include "platform/desktop/UpdaterUserDriver.h"

#include <QMessageBox>
#include <QPointer>
#include <memory>



namespace ravelt {

class Workspace;

// The updater's dialogs: "up to date", "update available" with the release notes and a
// Download button, the verified download with a button that shows its folder, and errors.
// Each is a non-modal window; a new one replaces the one still open.
class StandardUpdaterUserDriver : public UpdaterUserDriver {
public:
    explicit StandardUpdaterUserDriver(std::shared_ptr<Workspace> workspace);
    ~StandardUpdaterUserDriver() override;

    void showUpToDate(const QString& currentVersion) override;
    QCoro::Task<bool> showUpdateFound(AppcastItem item, QString currentVersion) override;
    void showDownloaded(const AppcastItem& item, const QString& path) override;
    void showError(const QString& message) override;

    // The dialog on screen, if any (for tests).
    QMessageBox* currentDialog() const { return m_dialog; }

private:
    // A new dialog with the heading and, under it, the explanation.
    QMessageBox* present(const QString& text, const QString& informativeText);

    std::shared_ptr<Workspace> m_workspace;
    QPointer<QMessageBox> m_dialog;
};

} // namespace ravelt
