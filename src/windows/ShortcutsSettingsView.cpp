/*
 * Fills the Shortcuts page with one ShortcutRecorder per named shortcut, grouped into a Recording
 * section and a Content Selection section and followed by a note. Each recorder is also kept in
 * m_recorders, in the order it was added.
 */
#include "windows/ShortcutsSettingsView.h"

#include "engine/ShortcutName.h"
#include "platform/desktop/ShortcutRecorder.h"

#include <QFormLayout>

namespace ravelt {

ShortcutsSettingsView::ShortcutsSettingsView(GlobalShortcuts& shortcuts, QWidget* parent)
    : SettingsForm(parent)
{
    auto addRecorder = [&](QFormLayout* section, const QString& title, const ShortcutName& name) {
        auto* recorder = new ShortcutRecorder(shortcuts, name.name);
        // The shortcut's name serves as the object name, and the translated title serves as the
        // accessible name.
        recorder->setObjectName(name.name);
        recorder->setAccessibleName(title);
        addRow(section, title, recorder);
        m_recorders.append(recorder);
    };
    addRecorder(addSection(tr("Recording")), tr("Toggle Recording"), ShortcutName::toggleRecording());
    QFormLayout* contentSelection = addSection(tr("Content Selection"));
    addRecorder(contentSelection, tr("Select Content"), ShortcutName::selectContent());
    addRecorder(contentSelection, tr("Select Area"), ShortcutName::selectArea());

    addNote(tr("Shortcuts work globally, even when ravelt is not focused."));
}

} // namespace ravelt
