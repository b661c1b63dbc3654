#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace ravelt {

// The X server's active keyboard layout, for naming keys as the user's keyboard labels them:
// the stored key position of "A" on a US keyboard is "Q" under a French layout. It follows
// layout switches and new keyboard maps through a connection of its own.
class KeyboardLayout : public QObject {
    Q_OBJECT

public:
    explicit KeyboardLayout(QObject* parent = nullptr);
    ~KeyboardLayout() override;

    // What the key at the stored position types in the active group without modifiers, letters
    // upper-cased ("Q", "É", ";", "^" for a dead circumflex); empty when it types no visible
    // character (Space, F5, arrows), for an unknown position, or without an X server.
    QString keyName(int carbonKeyCode) const;

signals:
    void changed();

private:
    void connectToServer();
    void readKeymap();
    void processEvents();
    void disconnectFromServer();

    xcb_connection_t* m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint8 m_xkbEventBase = 0;
    qint32 m_deviceId = -1;
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
};

} // namespace ravelt
