#pragma once

#include <QString>
#include <Qt>
#include <optional>

namespace ravelt {

// A key combination in its stored form: "carbonKeyCode" is a key position on the US-ANSI
// keyboard (not a character, so it survives layout changes) and "carbonModifiers" the modifier
// bits below.
struct KeyCombination {
    int carbonKeyCode = 0;
    int carbonModifiers = 0;

    static constexpr int commandModifier = 1 << 8; // Super
    static constexpr int shiftModifier = 1 << 9;
    static constexpr int capsLockModifier = 1 << 10; // ignored
    static constexpr int optionModifier = 1 << 11; // Alt
    static constexpr int controlModifier = 1 << 12;

    bool operator==(const KeyCombination&) const = default;

    // {"carbonKeyCode":15,"carbonModifiers":4608}; nothing for a text that is not an object
    // with both integer members.
    QString toJson() const;
    static std::optional<KeyCombination> fromJson(const QString& text);

    // True when it holds Control, Alt or Super, or its key is a function key: anything else
    // grabbed globally would take an ordinary key from every application.
    bool isAllowedGlobally() const;
    // "Ctrl+Shift+R" and the like, with keyName (what the key types under the active layout)
    // in place of its US name when one is given; empty for a key position the table does not know.
    QString displayText(const QString& keyName = {}) const;
};

// Maps key positions between the stored key codes, Linux evdev codes (X keycode = evdev + 8
// under the evdev keycodes every current X server uses) and Qt keys (for display), and the
// stored modifier bits to and from X modifier masks.
namespace KeyCodeTable {

std::optional<int> evdevCode(int carbonKeyCode);
std::optional<int> carbonKeyCode(int evdevCode);
std::optional<int> xKeycode(int carbonKeyCode);
std::optional<int> carbonKeyCodeForXKeycode(int xKeycode);
Qt::Key qtKey(int carbonKeyCode);
bool isFunctionKey(int carbonKeyCode);

// Shift, Control, Mod1 (Alt) and Mod4 (Super); Lock, NumLock and the rest are dropped.
quint16 xModifiers(int carbonModifiers);
int carbonModifiers(quint16 xModifiers);

} // namespace KeyCodeTable

} // namespace ravelt
