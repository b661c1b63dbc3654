#include "windows/GeneralSettingsView.h"

#include "engine/SettingsStore.h"
#include "platform/core/DetachedWork.h"
#include "platform/core/FolderBookmark.h"
#include "platform/core/MainThread.h"
#include "platform/desktop/Updater.h"
#include "resources/IconLibrary.h"
#include "windows/AboutSection.h"
#include "windows/MiddleElidedLabel.h"
#include "windows/UlvinWindowStyle.h"
#include "windows/UpdaterService.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace ravelt {

namespace {

// The file dialog has no place for a message of its own: the line goes above its rows.
void addMessage(QFileDialog& dialog, const QString& message)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("message"));
    if (!grid) {
        dialog.layout()->addWidget(label);
        return;
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> placed;
    while (grid->count() > 0) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        p.item = grid->takeAt(0);
        placed.append(p);
    }
    int columns = 1;
    for (const Placed& p : placed) {
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
        columns = qMax(columns, p.column + p.columnSpan);
    }
    grid->addWidget(label, 0, 0, 1, columns);
}

} // namespace

GeneralSettingsView::GeneralSettingsView(SettingsStore& settings, UpdaterService& updaterService,
                                         std::shared_ptr<Workspace> workspace, UlvinWindowPresenter& windowPresenter,
                                         QWidget* parent)
    : SettingsForm(parent)
    , m_settings(settings)
    , m_updaterService(updaterService)
{
    QFormLayout* outputLocation = addSection(tr("Output Location"));
    auto* folderRow = new QHBoxLayout;
    auto* icon = new QLabel;
    const int iconSize = fontMetrics().height();
    icon->setPixmap(IconLibrary::pixmap(QStringLiteral("folder"), QSize(iconSize, iconSize),
                                        palette().color(QPalette::WindowText), devicePixelRatioF()));
    m_folder = new MiddleElidedLabel;
    m_folder->setObjectName(QStringLiteral("folder"));
    UlvinWindowStyle::setTextColour(*m_folder, UlvinWindowStyle::secondaryText(*this));
    m_change = new QPushButton(tr("Change..."));
    m_change->setObjectName(QStringLiteral("change"));
    m_reset = new QPushButton(tr("Reset"));
    m_reset->setObjectName(QStringLiteral("reset"));
    // Destructive: the choice is forgotten.
    UlvinWindowStyle::setTextColour(*m_reset, QColor(0xd0, 0x30, 0x30));
    folderRow->addWidget(icon);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(m_change);
    folderRow->addWidget(m_reset);
    outputLocation->addRow(folderRow);
    m_folderError = new QLabel;
    m_folderError->setObjectName(QStringLiteral("folderError"));
    m_folderError->setWordWrap(true);
    m_folderError->setTextFormat(Qt::PlainText);
    UlvinWindowStyle::setTextColour(*m_folderError, QColor(0xd0, 0x30, 0x30));
    m_folderError->hide();
    outputLocation->addRow(m_folderError);
    m_folderNote = new QLabel;
    m_folderNote->setObjectName(QStringLiteral("folderNote"));
    m_folderNote->setWordWrap(true);
    m_folderNote->setTextFormat(Qt::PlainText);
    UlvinWindowStyle::setTextColour(*m_folderNote, UlvinWindowStyle::secondaryText(*this));
    m_folderNote->hide();
    outputLocation->addRow(m_folderNote);
    connect(m_change, &QPushButton::clicked, this, &GeneralSettingsView::chooseOutputDirectory);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        m_folderError->hide();
        m_settings.setCustomOutputDirectoryBookmark(std::nullopt);
    });
    connect(&m_settings, &SettingsStore::customOutputDirectoryBookmarkChanged, this,
            &GeneralSettingsView::refreshOutputLocation);
    refreshOutputLocation();

    QFormLayout* updates = addSection(tr("Software Updates"));
    m_automaticChecks = new QCheckBox(tr("Automatically check for updates"));
    m_automaticChecks->setObjectName(QStringLiteral("automaticChecks"));
    // Read once: the switch is the tab's own state from here on, and only its changes are written.
    m_automaticChecks->setChecked(updaterService.controller().automaticallyChecksForUpdates());
    connect(m_automaticChecks, &QCheckBox::toggled, this,
            [this](bool on) { m_updaterService.controller().setAutomaticallyChecksForUpdates(on); });
    updates->addRow(m_automaticChecks);
    m_checkForUpdates = new QPushButton(tr("Check for Update"));
    m_checkForUpdates->setObjectName(QStringLiteral("checkForUpdates"));
    m_checkForUpdates->setEnabled(updaterService.canCheckForUpdates());
    connect(&updaterService, &UpdaterService::canCheckForUpdatesChanged, m_checkForUpdates, &QWidget::setEnabled);
    connect(m_checkForUpdates, &QPushButton::clicked, this,
            [this] { m_updaterService.controller().checkForUpdates(); });
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(m_checkForUpdates);
    checkRow->addStretch();
    addRow(updates, tr("Updates"), checkRow);

    addSection(new AboutSection(*this, std::move(workspace), windowPresenter));
}

QString GeneralSettingsView::displayPath(const QString& folderPath, const QString& homePath)
{
    QString home = homePath;
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (home.isEmpty() || home == QStringLiteral("/"))
        return folderPath;
    if (folderPath == home)
        return QStringLiteral("~");
    // A sibling such as /home/anna for /home/ann is not inside the home folder.
    if (folderPath.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + folderPath.mid(home.size());
    return folderPath;
}

void GeneralSettingsView::chooseOutputDirectory()
{
    QFileDialog dialog(window(), tr("Select Output Directory"));
    dialog.setObjectName(QStringLiteral("outputDirectoryDialog"));
    // Qt's own dialog: it can show the message and behaves alike on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(dialogFolder());
    addMessage(dialog, tr("Choose where recordings will be saved"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return;
    storeOutputDirectory(dialog.selectedUrls().constFirst());
}

QString GeneralSettingsView::dialogFolder() const
{
    // The dialog reads the folder it opens in on the main thread, which a folder on a network
    // that stopped answering would freeze: the chosen folder is opened only as its last check
    // found it, and the home folder while a check has not answered.
    if (m_folderInQuestion && m_folderInQuestion == m_settings.customOutputDirectoryBookmark())
        return QDir::homePath();
    QString start = QDir::cleanPath(m_foundFolder.value_or(SettingsStore::defaultOutputDirectory().toLocalFile()));
    // The default folder may not exist yet: open in its nearest existing parent.
    if (!m_foundFolder)
        while (!QFileInfo(start).isDir() && QFileInfo(start).path() != start)
            start = QFileInfo(start).path();
    return start;
}

void GeneralSettingsView::storeOutputDirectory(const QUrl& folder)
{
    const QString chosen = QDir::cleanPath(folder.toLocalFile());
    // The store keeps the earlier choice for a folder it may not write into, even when the
    // earlier choice is this very folder.
    if (m_settings.setOutputDirectory(folder)) {
        m_folderError->hide();
        refreshOutputLocation();
        return;
    }
    m_folderError->setText(
        tr("Recordings cannot be saved in “%1”: it is not a folder ravelt can write to. Choose another folder.")
            .arg(displayPath(chosen, QDir::homePath())));
    m_folderError->show();
}

void GeneralSettingsView::refreshOutputLocation()
{
    const std::optional<QByteArray> bookmark = m_settings.customOutputDirectoryBookmark();
    const std::optional<QString> chosen = m_settings.chosenOutputDirectoryPath();
    m_reset->setVisible(chosen.has_value());
    if (!chosen) {
        m_shownBookmark.reset();
        m_foundFolder.reset();
        showOutputLocation(SettingsStore::defaultOutputDirectory().toLocalFile(), QString());
        return;
    }
    if (bookmark != m_shownBookmark) {
        m_shownBookmark = bookmark;
        showOutputLocation(*chosen, QString());
    }
    // The same folder is asked about once at a time; asked again meanwhile, it is asked once
    // more when it answers.
    if (bookmark == m_folderInQuestion) {
        m_checkFolderAgain = true;
        return;
    }
    m_folderInQuestion = bookmark;
    m_checkFolderAgain = false;
    MainThread::startTask([self = QPointer<GeneralSettingsView>(this), bookmark = *bookmark]() -> QCoro::Task<> {
        if (self)
            co_await self->checkChosenFolder(bookmark);
    });
}

QCoro::Task<> GeneralSettingsView::checkChosenFolder(QByteArray bookmark)
{
    const QPointer<GeneralSettingsView> self(this);
    // On a thread of its own: a folder that hangs holds up neither a folder chosen after it
    // nor quitting.
    DetachedWork<FolderState> question([bookmark] {
        FolderState state;
        if (const std::optional<FolderBookmark::Resolved> resolved = FolderBookmark::resolve(bookmark)) {
            state.path = resolved->path;
            state.writable = FolderBookmark::startAccessing(resolved->path);
            if (state.writable)
                FolderBookmark::stopAccessing(resolved->path);
        }
        return state;
    });
    const std::optional<FolderState> state = co_await question;
    if (!self || !state)
        co_return;
    bool askAgain = false;
    if (m_folderInQuestion == bookmark) {
        m_folderInQuestion.reset();
        askAgain = std::exchange(m_checkFolderAgain, false);
    }
    // A folder chosen meanwhile has its own question.
    const std::optional<QString> chosen = FolderBookmark::recordedPath(bookmark);
    if (m_settings.customOutputDirectoryBookmark() != bookmark || !chosen)
        co_return;
    m_foundFolder = state->path;
    // Recordings go to the default folder while the chosen one is gone.
    if (!state->path)
        showOutputLocation(SettingsStore::defaultOutputDirectory().toLocalFile(),
                           tr("The folder you chose, “%1”, is no longer there: recordings are saved in the "
                              "folder above until it is back or you choose another.")
                               .arg(displayPath(*chosen, QDir::homePath())));
    else if (!state->writable)
        showOutputLocation(*state->path,
                           tr("ravelt can no longer write to this folder: recordings cannot start until you "
                              "choose another folder or make this one writable."));
    else
        showOutputLocation(*state->path, QString());
    if (askAgain)
        refreshOutputLocation();
}

void GeneralSettingsView::showOutputLocation(const QString& folder, const QString& note)
{
    m_folder->setText(displayPath(QDir::cleanPath(folder), QDir::homePath()));
    m_folderNote->setText(note);
    m_folderNote->setVisible(!note.isEmpty());
}

void GeneralSettingsView::showEvent(QShowEvent* event)
{
    SettingsForm::showEvent(event);
    refreshOutputLocation();
}

void GeneralSettingsView::changeEvent(QEvent* event)
{
    SettingsForm::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refreshOutputLocation();
}

} // namespace ravelt
