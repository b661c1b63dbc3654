#include "menubar/MenuBarLabel.h"

#include "control/RecorderViewModel.h"
#include "menubar/MenuBarStyle.h"
#include "platform/desktop/TrayItem.h"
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
    m_item.setIcon(IconLibrary::icon(QStringLiteral("MenuBarIcon"), iconColor()));
    m_item.setToolTip(QStringLiteral("ravelt"));
}

QString MenuBarLabel::widthTemplate(double recordingDuration)
{
    return recordingDuration < 3600 ? QStringLiteral("00:00") : QStringLiteral("0:00:00");
}

QColor MenuBarLabel::iconColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

void MenuBarLabel::refresh()
{
    const bool recording = m_viewModel.state() == RecorderViewModel::RecordingState::recording;
    if (recording != m_showsRecording) {
        m_showsRecording = recording;
        m_item.setIcon(recording ? IconLibrary::icon(QStringLiteral("MenuBarRecordingIcon"), MenuBarStyle::red())
                                 : IconLibrary::icon(QStringLiteral("MenuBarIcon"), iconColor()));
        m_item.setToolTip(recording ? QStringLiteral("Recording") : QStringLiteral("ravelt"));
    }
    if (recording)
        m_item.setLabel(m_viewModel.formattedDuration(), widthTemplate(m_viewModel.recordingDuration()));
    else
        m_item.setLabel(QString());
}

} // namespace ravelt
