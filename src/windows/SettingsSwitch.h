#pragma once

#include <QCheckBox>
#include <functional>

namespace ravelt {

// A settings switch bound to a value it does not own: it shows what `get` reads on every
// refresh and writes only through `set`, when the user turns it.
class SettingsSwitch : public QCheckBox {
    Q_OBJECT

public:
    SettingsSwitch(const QString& title, std::function<bool()> get, std::function<void(bool)> set,
                   QWidget* parent = nullptr);

    void refresh();

private:
    std::function<bool()> m_get;
};

} // namespace ravelt
