/*
 * Opens folders, links and the microphone's settings on an X11 desktop. showFolder first checks on
 * a detached worker whether the path is a directory, giving up after folderPatience. It then asks
 * the file manager over D-Bus through showFolderInFileManager, and falls back to QDesktopServices
 * when that returns false. openUrl hands any valid URL to QDesktopServices. openPrivacySettings
 * walks the sound settings table in order and starts the first program that the current desktop
 * allows, that is installed and that starts.
 */
#include "platform/desktop/LinuxWorkspace.h"

#include "platform/core/DetachedWork.h"
#include "platform/desktop/DBusNames.h"

#include <QCoro/QCoroDBus>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace ravelt {

namespace {

// Used both as the bus name and as the interface name in showFoldersCall.
const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

// One row of the table that openPrivacySettings walks in order: the program, its arguments, and
// the one desktop it is limited to.
struct SoundSettingsProgram {
    // Offered only on this desktop (a name of XDG_CURRENT_DESKTOP); empty: on every desktop.
    QString desktop;
    QString program;
    QStringList arguments;
};

// The desktop's own settings first, then the stand-alone mixers, on their input devices' tab.
const QList<SoundSettingsProgram> soundSettingsPrograms = {
    {QStringLiteral("GNOME"), QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
    {QStringLiteral("KDE"), QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
    {{}, QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},
    {{}, QStringLiteral("pavucontrol-qt"), {QStringLiteral("--tab=4")}},
};

// Built outside the coroutines: GCC 12 cannot compile QStringLiteral inside one.
QDBusMessage showFoldersCall(const QString& uri)
{
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, QStringLiteral("ShowFolders"));
    // ShowFolders gets a list holding just this one URI, and an empty second argument.
    call.setArguments({QStringList{uri}, QString()});
    return call;
}

} // namespace

LinuxWorkspace::LinuxWorkspace(QDBusConnection connection)
    : m_connection(std::move(connection))
    , m_logger(QStringLiteral("Workspace"))
{
}

QCoro::Task<bool> LinuxWorkspace::showFolder(QString path)
{
    // The lambda copies the path, so the worker does not depend on this coroutine's frame.
    DetachedWork<bool> isFolder([path] { return QFileInfo(path).isDir(); });
    isFolder.giveUpAfter(folderPatience);
    const std::optional<bool> answer = co_await isFolder;
    // An empty optional means the check did not finish in time; the folder is then not shown at
    // all, not even through xdg-open.
    if (!answer) {
        m_logger.error("The folder “%s” does not answer: it is not shown", qUtf8Printable(path));
        co_return false;
    }
    // A path that is a file or does not exist returns false without a log line.
    if (!*answer)
        co_return false;
    const QUrl url = QUrl::fromLocalFile(path);
    if (co_await showFolderInFileManager(url.toString(QUrl::FullyEncoded)))
        co_return true;
    // Qt hands the URL to xdg-open percent-encoded, so no character of the path reaches a
    // command line as such.
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> LinuxWorkspace::showFolderInFileManager(QString uri)
{
    try {
        // A missing service gives false, so showFolder falls back to QDesktopServices; a failed
        // lookup is caught here for the same fallback.
        if (!co_await DBusNames::isServiceAvailable(m_connection, fileManagerService))
            co_return false;
    } catch (const Error& error) {
        m_logger.error("Cannot reach the session bus: %s", qUtf8Printable(error.localizedDescription()));
        co_return false;
    }
    const QDBusPendingCall pending = m_connection.asyncCall(showFoldersCall(uri));
    const QDBusMessage reply = co_await pending;
    // Any error reply is logged and gives false, which also leads showFolder to the fallback.
    if (reply.type() == QDBusMessage::ReplyMessage)
        co_return true;
    m_logger.error("The file manager did not show the folder: %s", qUtf8Printable(QDBusError(reply).message()));
    co_return false;
}

bool LinuxWorkspace::openUrl(const QUrl& url)
{
    // An invalid URL is refused before it reaches the desktop services.
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

bool LinuxWorkspace::openPrivacySettings(PrivacySettingsPane pane)
{
    // The screen recording pane returns false without starting anything; every other pane opens
    // sound settings.
    if (pane == PrivacySettingsPane::screenRecording) {
        m_logger.info("There are no screen recording settings to open: an X11 desktop lets every program read the screen");
        return false;
    }
    // XDG_CURRENT_DESKTOP may hold several names split by colons: "ubuntu:GNOME" gives ["ubuntu",
    // "GNOME"], and the case-insensitive match then selects the GNOME row.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    for (const SoundSettingsProgram& candidate : soundSettingsPrograms) {
        if (!candidate.desktop.isEmpty() && !desktops.contains(candidate.desktop, Qt::CaseInsensitive))
            continue;
        const QString program = QStandardPaths::findExecutable(candidate.program);
        if (program.isEmpty())
            continue;
        // A program that is found but does not start is logged, and the next candidate is tried.
        if (QProcess::startDetached(program, candidate.arguments))
            return true;
        m_logger.error("Could not start %s", qUtf8Printable(program));
    }
    m_logger.info("No sound settings program is installed");
    return false;
}

} // namespace ravelt
