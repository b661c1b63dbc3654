#pragma once

#include <QList>
#include "windows/SettingsForm.h"

namespace ravelt {

class GlobalShortcuts;
class ShortcutRecorder;

// The settings window's Shortcuts tab: a recorder for each of ravelt's global shortcuts. A
// combination recorded there is stored at once and acts system-wide.
class ShortcutsSettingsView : public SettingsForm {
    Q_OBJECT

public:
    explicit ShortcutsSettingsView(GlobalShortcuts& shortcuts, QWidget* parent = nullptr);

    // Toggle Recording, Select Content, Select Area.
    const QList<ShortcutRecorder*>& recorders() const { return m_recorders; }

private:
    QList<ShortcutRecorder*> m_recorders;
};

} // namespace ravelt
