#include "windows/SettingsSwitch.h"

namespace ravelt {

SettingsSwitch::SettingsSwitch(const QString& title, std::function<bool()> get, std::function<void(bool)> set,
                               QWidget* parent)
    : QCheckBox(title, parent)
    , m_get(std::move(get))
{
    setObjectName(title);
    connect(this, &QCheckBox::clicked, this, [this, set = std::move(set)](bool on) {
        set(on);
        // A coupling rule may have stored something else than asked for.
        refresh();
    });
    refresh();
}

void SettingsSwitch::refresh()
{
    setChecked(m_get());
}

} // namespace ravelt
