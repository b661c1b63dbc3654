/*
 * Builds the settings window's content: four tab pages, each made with the collaborators it needs,
 * inside a tab widget in document mode. The tab widget and the view are both fixed at frameSize,
 * so the window cannot be resized. The tab icons are drawn in the window-text colour, read once
 * from the palette at construction.
 */
#include "windows/SettingsView.h"

#include "resources/IconLibrary.h"
#include "windows/AudioSettingsView.h"
#include "windows/GeneralSettingsView.h"
#include "windows/ShortcutsSettingsView.h"
#include "windows/VideoSettingsView.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace ravelt {

SettingsView::SettingsView(SettingsStore& settings, UpdaterService& updaterService, GlobalShortcuts& shortcuts,
                           std::shared_ptr<Workspace> workspace, UlvinWindowPresenter& windowPresenter,
                           QWidget* parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
    , m_general(new GeneralSettingsView(settings, updaterService, std::move(workspace), windowPresenter))
    , m_video(new VideoSettingsView(settings))
    , m_audio(new AudioSettingsView(settings))
    , m_shortcuts(new ShortcutsSettingsView(shortcuts))
{
    const QColor symbolColour = palette().color(QPalette::WindowText);
    m_tabs->addTab(m_general, IconLibrary::icon(QStringLiteral("gearshape"), symbolColour), tr("General"));
    m_tabs->addTab(m_video, IconLibrary::icon(QStringLiteral("video"), symbolColour), tr("Video"));
    m_tabs->addTab(m_audio, IconLibrary::icon(QStringLiteral("waveform"), symbolColour), tr("Audio"));
    m_tabs->addTab(m_shortcuts, IconLibrary::icon(QStringLiteral("keyboard"), symbolColour), tr("Shortcuts"));
    m_tabs->setDocumentMode(true);
    m_tabs->setFixedSize(frameSize);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs, 0, Qt::AlignCenter);
    setFixedSize(frameSize);
}

} // namespace ravelt
