#pragma once

#include "platform/desktop/KeyCodeTable.h"
#include "platform/desktop/KeyboardLayout.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace ravelt {

class UserDefaults;

// System-wide keyboard shortcuts by name. Each name's combination is kept in the user
// defaults under defaultsKey(name) as the JSON text of KeyCombination; no value, no shortcut.
// A name with at least one handler and a stored combination is grabbed on the X server's root
// window (with every Caps Lock / Num Lock variant), and each release that follows a press of
// it calls every handler of the name, in order, on the main thread. A held key acts once.
//
// The grabs go through a connection of its own, so they neither depend on nor disturb the
// toolkit's keyboard handling, and a combination another client holds shows up as taken.
class GlobalShortcuts : public QObject {
    Q_OBJECT

public:
    enum class Status {
        none,        // no combination stored, or no handler yet
        active,      // grabbed
        taken,       // another client holds the combination
        refused,     // no Control, Alt or Super and not a function key, or an unknown key
        unavailable, // no X server, or the grabs are paused
    };
    Q_ENUM(Status)

    explicit GlobalShortcuts(UserDefaults& defaults, QObject* parent = nullptr);
    ~GlobalShortcuts() override;

    // The process's facility, over the standard user defaults.
    static GlobalShortcuts& shared();

    static QString defaultsKey(const QString& name);

    std::optional<KeyCombination> combination(const QString& name) const;
    // Stores the combination (none removes it) and grabs it in place of the old one.
    void setCombination(const QString& name, const std::optional<KeyCombination>& combination);

    // The combination as the user's keyboard labels it: "Ctrl+Q" for the US "A" position under
    // a French layout.
    QString displayText(const KeyCombination& combination) const;

    // Adds a handler; handlers are never replaced or removed.
    void onKeyUp(const QString& name, std::function<void()> handler);

    Status status(const QString& name) const;

    // The name, among those with handlers, whose stored combination this is; empty if none.
    QString nameUsing(const KeyCombination& combination) const;

    // True when another X client holds the combination. A combination one of this facility's
    // own active grabs holds is not "another client's".
    bool isTakenByAnotherClient(const KeyCombination& combination);

    // Releases every grab until the matching resume(), so that a key combination can reach a
    // window of this process (the shortcut recorder). Nests.
    void pause();
    void resume();

    // Reads the stored combinations again and re-grabs those that changed.
    void reload();

signals:
    void statusChanged(const QString& name, ravelt::GlobalShortcuts::Status status);
    // The combination stored for the name is held by another client and does not act.
    void shortcutTaken(const QString& name, const ravelt::KeyCombination& combination);
    // The keyboard layout changed: displayText() may name keys differently now.
    void keyNamesChanged();

private:
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0;
    };
    struct Entry {
        std::vector<std::function<void()>> handlers;
        std::optional<KeyCombination> grabbed; // what the grab or its attempt was made for
        std::optional<Grab> grab;              // set while active
        Status status = Status::none;
    };

    void connectToServer();
    void update(const QString& name, Entry& entry, bool force);
    void release(Entry& entry);
    void setStatus(const QString& name, Entry& entry, Status status);
    // Grabs every lock variant; false (and nothing kept) when another client holds one.
    bool grabVariants(const Grab& grab);
    void ungrabVariants(const Grab& grab);
    void processEvents();
    void keyPressed(quint8 keycode, quint16 state);
    void keyReleased(quint8 keycode);

    UserDefaults& m_defaults;
    KeyboardLayout m_layout;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<QString, Entry> m_entries;
    int m_pauseCount = 0;
    bool m_processingEvents = false;
    // The name whose combination is down, waiting for its release.
    std::optional<std::pair<QString, quint8>> m_pressed;
};

} // namespace ravelt
