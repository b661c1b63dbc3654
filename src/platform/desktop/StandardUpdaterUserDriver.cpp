/*
 * Shows the updater's messages as message boxes built by present(), which closes the box still
 * open and keeps the new one in m_dialog. showUpToDate, showDownloaded and showError show their
 * box and return at once, and each of those boxes deletes itself when closed. showUpdateFound
 * instead awaits the box's finished signal and reports whether Download was clicked. The Show in
 * Folder button hands the download's folder to the Workspace in a main-thread task.
 */
#include "platform/desktop/StandardUpdaterUserDriver.h"

#include "platform/core/MainThread.h"
#include "platform/desktop/Workspace.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

namespace ravelt {

StandardUpdaterUserDriver::StandardUpdaterUserDriver(std::shared_ptr<Workspace> workspace)
    : m_workspace(std::move(workspace))
{
}

StandardUpdaterUserDriver::~StandardUpdaterUserDriver()
{
    // The QPointer is null once the box has been deleted, so only a box that is still alive is
    // deleted here.
    delete m_dialog.data();
}

QMessageBox* StandardUpdaterUserDriver::present(const QString& text, const QString& informativeText)
{
    // A box that has WA_DeleteOnClose set is deleted by this close.
    if (m_dialog)
        m_dialog->close();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QObject::tr("Software Update"));
    box->setTextFormat(Qt::PlainText);
    if (!QApplication::windowIcon().isNull())
        box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    // The heading in bold, the explanation under it in the normal font.
    if (auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        // These labels are looked up by QMessageBox's own object names; when one is not found, the
        // box keeps its default font and text format.
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
    }
    box->setInformativeText(informativeText);
    // The explanation may quote the server (an HTTP reason phrase): never as markup or links.
    if (auto* explanation = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        explanation->setTextFormat(Qt::PlainText);
        explanation->setOpenExternalLinks(false);
    }
    // The minimum width keeps a short explanation from giving a narrow box.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
    m_dialog = box;
    return box;
}

void StandardUpdaterUserDriver::showUpToDate(const QString& currentVersion)
{
    QMessageBox* box = present(QObject::tr("You're up to date!"),
                               QObject::tr("ravelt %1 is currently the newest version available.").arg(currentVersion));
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
    box->raise();
    box->activateWindow();
}

QCoro::Task<bool> StandardUpdaterUserDriver::showUpdateFound(AppcastItem item, QString currentVersion)
{
    QMessageBox* box =
        present(QObject::tr("A new version of ravelt is available!"),
                QObject::tr("ravelt %1 is now available — you have %2. Would you like to download it now?")
                    .arg(item.displayVersion, currentVersion));
    // The details join the plain-text notes and the link with a blank line: notes "<p>Fixes</p>"
    // plus a link give "Fixes", an empty line, then "Release notes: " and the link.
    QString details;
    if (!item.releaseNotes.isEmpty()) {
        // The notes may be HTML; the details pane shows plain text.
        QTextDocument notes;
        notes.setHtml(item.releaseNotes);
        details = notes.toPlainText();
    }
    if (item.releaseNotesLink.isValid())
        details += (details.isEmpty() ? QString() : QStringLiteral("\n\n")) +
                   QObject::tr("Release notes: %1").arg(item.releaseNotesLink.toDisplayString());
    if (!details.isEmpty())
        box->setDetailedText(details);
    QPushButton* download = box->addButton(QObject::tr("Download"), QMessageBox::AcceptRole);
    box->addButton(QObject::tr("Later"), QMessageBox::RejectRole);
    // Download is the default button, so Return accepts the update.
    box->setDefaultButton(download);
    box->show();
    box->raise();
    box->activateWindow();

    // Closing the window in any way counts as "Later". The box outlives the close: the
    // awaited signal reaches this coroutine through the event loop.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    // If the box has been deleted by the time finished arrives, the answer is false and the box is
    // not touched.
    QPointer<QMessageBox> guard(box);
    QAbstractButton* clicked = nullptr;
    // buttonClicked comes before finished, so clicked holds the pressed button by the time the
    // await resumes.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [&clicked](QAbstractButton* button) { clicked = button; });
    co_await qCoro(box, &QDialog::finished);
    if (!guard)
        co_return false;
    // The box is deleted here because WA_DeleteOnClose was turned off for it.
    box->deleteLater();
    co_return clicked == download;
}

void StandardUpdaterUserDriver::showDownloaded(const AppcastItem& item, const QString& path)
{
    QMessageBox* box = present(QObject::tr("ravelt %1 is downloaded").arg(item.displayVersion),
                               QObject::tr("Its signature was verified. The file is %1; install it the way you "
                                           "installed ravelt, then restart ravelt.")
                                   .arg(path));
    QPushButton* show = box->addButton(QObject::tr("Show in Folder"), QMessageBox::ActionRole);
    box->addButton(QMessageBox::Close);
    // The path is copied into the lambda, and the task holds its own copy of the shared Workspace,
    // keeping it alive while showFolder runs.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [this, show, path](QAbstractButton* clicked) {
        if (clicked == show)
            MainThread::startTask([workspace = m_workspace, folder = QFileInfo(path).absolutePath()]() -> QCoro::Task<> {
                co_await workspace->showFolder(folder);
            });
    });
    box->show();
    box->raise();
    box->activateWindow();
}

void StandardUpdaterUserDriver::showError(const QString& message)
{
    QMessageBox* box = present(QObject::tr("Update Error!"), message);
    // The warning icon replaces the application icon that present() set.
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace ravelt
