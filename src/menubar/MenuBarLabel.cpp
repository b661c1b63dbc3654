/*
 * Keeps the tray item's icon, tooltip and label in step with the recorder. State and duration
 * changes both run refresh(), which swaps the icon and tooltip only when recording starts or stops
 * and rewrites the label every time. The idle icon takes the tray's colour where the tray names
 * one, else the theme's, ringed in a contrasting colour.
 */
#include "menubar/MenuBarLabel.h"

#include "control/RecorderViewModel.h"
#include "menubar/MenuBarStyle.h"
#include "platform/desktop/TrayItem.h"
#include "platform/desktop/WindowTraits.h"
#include "resources/IconLibrary.h"

#include <QApplication>
#include <QPalette>

namespace ravelt {

MenuBarLabel::MenuBarLabel(RecorderViewModel& viewModel, TrayItem& item, QObject* parent)
    : QObject(parent)
    , m_viewModel(viewModel)
    , m_item(item)
{
    connect(&viewModel, &RecorderViewModel::stateChanged, this, &MenuBarLabel::refresh);
    connect(&viewModel, &RecorderViewModel::recordingDurationChanged, this, &MenuBarLabel::refresh);
    // Another tray may want another colour.
    connect(&item, &TrayItem::kindChanged, this, &MenuBarLabel::applyIcon);
    // The icon is set here because refresh() reapplies it only on a change of recording state, and
    // m_showsRecording starts false.
    applyIcon();
    m_item.setToolTip(QStringLiteral("ravelt"));
}

void MenuBarLabel::applyIcon()
{
    m_item.setIcon(m_showsRecording ? IconLibrary::icon(QStringLiteral("MenuBarRecordingIcon"), MenuBarStyle::red())
                                    : IconLibrary::icon(QStringLiteral("MenuBarIcon"), iconColor(), iconOutline()));
}

QString MenuBarLabel::widthTemplate(double recordingDuration)
{
    // At 3599 s the template is 00:00; at 3600 s it becomes 0:00:00, so the width steps up once.
    return recordingDuration < 3600 ? QStringLiteral("00:00") : QStringLiteral("0:00:00");
}

QColor MenuBarLabel::iconColor()
{
    if (const std::optional<QColor> trayColor = WindowTraits::systemTrayForeground())
        return *trayColor;
    return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

QColor MenuBarLabel::iconOutline()
{
    if (WindowTraits::systemTrayForeground())
        return {};
    // The theme's text colour is no clue to the tray's, which may be as dark as that text
    // (tint2's stock panel) or as light: ringed by its opposite, the icon shows on either.
    return iconColor().lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

void MenuBarLabel::refresh()
{
    const bool recording = m_viewModel.state() == RecorderViewModel::RecordingState::recording;
    if (recording != m_showsRecording) {
        m_showsRecording = recording;
        applyIcon();
        m_item.setToolTip(recording ? QStringLiteral("Recording") : QStringLiteral("ravelt"));
    }
    // The formatted duration goes out with its width template; while idle, the label is cleared.
    if (recording)
        m_item.setLabel(m_viewModel.formattedDuration(), widthTemplate(m_viewModel.recordingDuration()));
    else
        m_item.setLabel(QString());
}

} // namespace ravelt
