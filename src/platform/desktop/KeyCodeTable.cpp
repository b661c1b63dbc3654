/*
 * Translates between stored key combinations and what the desktop side needs. One table of key
 * positions links each stored key code to its evdev code and its Qt key, and the lookups walk it
 * linearly, so the first matching row wins. X keycodes are the evdev codes plus 8, and the stored
 * modifier bits map one to one onto four core X masks. KeyCombination writes itself as compact
 * JSON, parses that form back with strict integer checks, decides whether it may be grabbed
 * globally, and renders itself through QKeySequence, optionally with the layout's own name for the
 * key.
 */
#include "platform/desktop/KeyCodeTable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <array>
#include <cmath>
#include <limits>

namespace ravelt {

namespace {

// One physical key: its stored code, its Linux evdev code and the Qt key used only to name it on
// screen. Several rows share a Qt key, such as the main and keypad forms of a digit, so the Qt
// column is never searched.
struct KeyPosition {
    int carbon;
    int evdev;
    Qt::Key qt;
};

// Every position of the US-ANSI keyboard with a stored code, plus the ISO and JIS extras.
constexpr std::array keyPositions{
    KeyPosition{0x00, 30, Qt::Key_A}, KeyPosition{0x01, 31, Qt::Key_S},
    KeyPosition{0x02, 32, Qt::Key_D}, KeyPosition{0x03, 33, Qt::Key_F},
    KeyPosition{0x04, 35, Qt::Key_H}, KeyPosition{0x05, 34, Qt::Key_G},
    KeyPosition{0x06, 44, Qt::Key_Z}, KeyPosition{0x07, 45, Qt::Key_X},
    KeyPosition{0x08, 46, Qt::Key_C}, KeyPosition{0x09, 47, Qt::Key_V},
    KeyPosition{0x0A, 86, Qt::Key_section}, KeyPosition{0x0B, 48, Qt::Key_B},
    KeyPosition{0x0C, 16, Qt::Key_Q}, KeyPosition{0x0D, 17, Qt::Key_W},
    KeyPosition{0x0E, 18, Qt::Key_E}, KeyPosition{0x0F, 19, Qt::Key_R},
    KeyPosition{0x10, 21, Qt::Key_Y}, KeyPosition{0x11, 20, Qt::Key_T},
    KeyPosition{0x12, 2, Qt::Key_1}, KeyPosition{0x13, 3, Qt::Key_2},
    KeyPosition{0x14, 4, Qt::Key_3}, KeyPosition{0x15, 5, Qt::Key_4},
    KeyPosition{0x16, 7, Qt::Key_6}, KeyPosition{0x17, 6, Qt::Key_5},
    KeyPosition{0x18, 13, Qt::Key_Equal}, KeyPosition{0x19, 10, Qt::Key_9},
    KeyPosition{0x1A, 8, Qt::Key_7}, KeyPosition{0x1B, 12, Qt::Key_Minus},
    KeyPosition{0x1C, 9, Qt::Key_8}, KeyPosition{0x1D, 11, Qt::Key_0},
    KeyPosition{0x1E, 27, Qt::Key_BracketRight}, KeyPosition{0x1F, 24, Qt::Key_O},
    KeyPosition{0x20, 22, Qt::Key_U}, KeyPosition{0x21, 26, Qt::Key_BracketLeft},
    KeyPosition{0x22, 23, Qt::Key_I}, KeyPosition{0x23, 25, Qt::Key_P},
    KeyPosition{0x24, 28, Qt::Key_Return}, KeyPosition{0x25, 38, Qt::Key_L},
    KeyPosition{0x26, 36, Qt::Key_J}, KeyPosition{0x27, 40, Qt::Key_Apostrophe},
    KeyPosition{0x28, 37, Qt::Key_K}, KeyPosition{0x29, 39, Qt::Key_Semicolon},
    KeyPosition{0x2A, 43, Qt::Key_Backslash}, KeyPosition{0x2B, 51, Qt::Key_Comma},
    KeyPosition{0x2C, 53, Qt::Key_Slash}, KeyPosition{0x2D, 49, Qt::Key_N},
    KeyPosition{0x2E, 50, Qt::Key_M}, KeyPosition{0x2F, 52, Qt::Key_Period},
    KeyPosition{0x30, 15, Qt::Key_Tab}, KeyPosition{0x31, 57, Qt::Key_Space},
    KeyPosition{0x32, 41, Qt::Key_QuoteLeft}, KeyPosition{0x33, 14, Qt::Key_Backspace},
    KeyPosition{0x35, 1, Qt::Key_Escape}, KeyPosition{0x40, 187, Qt::Key_F17},
    KeyPosition{0x41, 83, Qt::Key_Period}, KeyPosition{0x43, 55, Qt::Key_Asterisk},
    KeyPosition{0x45, 78, Qt::Key_Plus}, KeyPosition{0x47, 69, Qt::Key_Clear},
    KeyPosition{0x48, 115, Qt::Key_VolumeUp}, KeyPosition{0x49, 114, Qt::Key_VolumeDown},
    KeyPosition{0x4A, 113, Qt::Key_VolumeMute}, KeyPosition{0x4B, 98, Qt::Key_Slash},
    KeyPosition{0x4C, 96, Qt::Key_Enter}, KeyPosition{0x4E, 74, Qt::Key_Minus},
    KeyPosition{0x4F, 188, Qt::Key_F18}, KeyPosition{0x50, 189, Qt::Key_F19},
    KeyPosition{0x51, 117, Qt::Key_Equal}, KeyPosition{0x52, 82, Qt::Key_0},
    KeyPosition{0x53, 79, Qt::Key_1}, KeyPosition{0x54, 80, Qt::Key_2},
    KeyPosition{0x55, 81, Qt::Key_3}, KeyPosition{0x56, 75, Qt::Key_4},
    KeyPosition{0x57, 76, Qt::Key_5}, KeyPosition{0x58, 77, Qt::Key_6},
    KeyPosition{0x59, 71, Qt::Key_7}, KeyPosition{0x5A, 190, Qt::Key_F20},
    KeyPosition{0x5B, 72, Qt::Key_8}, KeyPosition{0x5C, 73, Qt::Key_9},
    KeyPosition{0x5D, 124, Qt::Key_yen}, KeyPosition{0x5E, 89, Qt::Key_Underscore},
    KeyPosition{0x5F, 121, Qt::Key_Comma}, KeyPosition{0x60, 63, Qt::Key_F5},
    KeyPosition{0x61, 64, Qt::Key_F6}, KeyPosition{0x62, 65, Qt::Key_F7},
    KeyPosition{0x63, 61, Qt::Key_F3}, KeyPosition{0x64, 66, Qt::Key_F8},
    KeyPosition{0x65, 67, Qt::Key_F9}, KeyPosition{0x66, 123, Qt::Key_Eisu_toggle},
    KeyPosition{0x67, 87, Qt::Key_F11}, KeyPosition{0x68, 122, Qt::Key_Kana_Shift},
    KeyPosition{0x69, 183, Qt::Key_F13}, KeyPosition{0x6A, 186, Qt::Key_F16},
    KeyPosition{0x6B, 184, Qt::Key_F14}, KeyPosition{0x6D, 68, Qt::Key_F10},
    KeyPosition{0x6F, 88, Qt::Key_F12}, KeyPosition{0x71, 185, Qt::Key_F15},
    KeyPosition{0x72, 110, Qt::Key_Insert}, KeyPosition{0x73, 102, Qt::Key_Home},
    KeyPosition{0x74, 104, Qt::Key_PageUp}, KeyPosition{0x75, 111, Qt::Key_Delete},
    KeyPosition{0x76, 62, Qt::Key_F4}, KeyPosition{0x77, 107, Qt::Key_End},
    KeyPosition{0x78, 60, Qt::Key_F2}, KeyPosition{0x79, 109, Qt::Key_PageDown},
    KeyPosition{0x7A, 59, Qt::Key_F1}, KeyPosition{0x7B, 105, Qt::Key_Left},
    KeyPosition{0x7C, 106, Qt::Key_Right}, KeyPosition{0x7D, 108, Qt::Key_Down},
    KeyPosition{0x7E, 103, Qt::Key_Up},
};

// The core X protocol's ShiftMask, ControlMask, Mod1Mask and Mod4Mask bits. Lock and the other Mod
// masks have no constant, so they never enter or leave a stored combination.
constexpr quint16 xShiftMask = 1 << 0;
constexpr quint16 xControlMask = 1 << 2;
constexpr quint16 xMod1Mask = 1 << 3;
constexpr quint16 xMod4Mask = 1 << 6;

// Null for a code with no row, which every caller here turns into an empty or unknown result.
const KeyPosition* byCarbon(int carbon)
{
    for (const auto& key : keyPositions)
        if (key.carbon == carbon)
            return &key;
    return nullptr;
}

} // namespace

namespace KeyCodeTable {

std::optional<int> evdevCode(int carbonKeyCode)
{
    if (const auto* key = byCarbon(carbonKeyCode))
        return key->evdev;
    return std::nullopt;
}

// Reverse lookup used for keycodes coming back from X; the first row with the evdev code wins.
std::optional<int> carbonKeyCode(int evdevCode)
{
    for (const auto& key : keyPositions)
        if (key.evdev == evdevCode)
            return key.carbon;
    return std::nullopt;
}

// Example: stored code 0x00 has evdev 30 in the table, giving X keycode 38.
std::optional<int> xKeycode(int carbonKeyCode)
{
    if (auto evdev = evdevCode(carbonKeyCode))
        return *evdev + 8;
    return std::nullopt;
}

// Inverse of xKeycode: 38 goes back to evdev 30 and then to stored code 0x00. Keycodes below 8
// give negative evdev codes, which match no row.
std::optional<int> carbonKeyCodeForXKeycode(int xKeycode)
{
    return carbonKeyCode(xKeycode - 8);
}

Qt::Key qtKey(int carbonKeyCode)
{
    if (const auto* key = byCarbon(carbonKeyCode))
        return key->qt;
    return Qt::Key_unknown;
}

// Relies on Qt::Key_F1 to Qt::Key_F20 being consecutive enum values; an unknown code gives
// Key_unknown, which lies outside that range.
bool isFunctionKey(int carbonKeyCode)
{
    const Qt::Key key = qtKey(carbonKeyCode);
    return key >= Qt::Key_F1 && key <= Qt::Key_F20;
}

// Example: Control plus Shift (1 << 12 | 1 << 9, 4608) becomes ControlMask | ShiftMask, 5.
// capsLockModifier has no X counterpart here and is dropped.
quint16 xModifiers(int carbonModifiers)
{
    quint16 mask = 0;
    if (carbonModifiers & KeyCombination::shiftModifier)
        mask |= xShiftMask;
    if (carbonModifiers & KeyCombination::controlModifier)
        mask |= xControlMask;
    if (carbonModifiers & KeyCombination::optionModifier)
        mask |= xMod1Mask;
    if (carbonModifiers & KeyCombination::commandModifier)
        mask |= xMod4Mask;
    return mask;
}

// Only the four known masks come back, so a state that also carries Lock maps to the same bits as
// without it: 5 | Lock still gives 4608.
int carbonModifiers(quint16 xModifiers)
{
    int bits = 0;
    if (xModifiers & xShiftMask)
        bits |= KeyCombination::shiftModifier;
    if (xModifiers & xControlMask)
        bits |= KeyCombination::controlModifier;
    if (xModifiers & xMod1Mask)
        bits |= KeyCombination::optionModifier;
    if (xModifiers & xMod4Mask)
        bits |= KeyCombination::commandModifier;
    return bits;
}

} // namespace KeyCodeTable

QString KeyCombination::toJson() const
{
    // Compact output keeps the stored text on one line with no spaces.
    const QJsonObject object{{QStringLiteral("carbonKeyCode"), carbonKeyCode},
                             {QStringLiteral("carbonModifiers"), carbonModifiers}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<KeyCombination> KeyCombination::fromJson(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue key = object.value(QStringLiteral("carbonKeyCode"));
    const QJsonValue modifiers = object.value(QStringLiteral("carbonModifiers"));
    // JSON numbers all arrive as doubles; strings, booleans or missing members fail here.
    if (!key.isDouble() || !modifiers.isDouble())
        return std::nullopt;
    const double keyNumber = key.toDouble();
    const double modifierNumber = modifiers.toDouble();
    // Converting a double outside int's range to int is undefined behaviour, so range and
    // wholeness are checked first: 15.0 passes, 15.5 and 1e10 do not.
    const auto isInt = [](double number) {
        return number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max() &&
               number == std::trunc(number);
    };
    if (!isInt(keyNumber) || !isInt(modifierNumber))
        return std::nullopt;
    return KeyCombination{int(keyNumber), int(modifierNumber)};
}

bool KeyCombination::isAllowedGlobally() const
{
    // Shift alone does not count, so Shift+A is refused while Shift+F5 passes through the
    // function-key test.
    constexpr int required = controlModifier | optionModifier | commandModifier;
    return (carbonModifiers & required) != 0 || KeyCodeTable::isFunctionKey(carbonKeyCode);
}

QString KeyCombination::displayText(const QString& keyName) const
{
    const Qt::Key key = KeyCodeTable::qtKey(carbonKeyCode);
    if (key == Qt::Key_unknown)
        return {};
    // The order of these bits does not matter, since QKeySequence decides the order of the text.
    int modifiers = 0;
    if (carbonModifiers & controlModifier)
        modifiers |= Qt::ControlModifier;
    if (carbonModifiers & optionModifier)
        modifiers |= Qt::AltModifier;
    if (carbonModifiers & shiftModifier)
        modifiers |= Qt::ShiftModifier;
    if (carbonModifiers & commandModifier)
        modifiers |= Qt::MetaModifier;
    // Example: Control on the stored A position renders Ctrl+A. With keyName Q, the length of the
    // key's own rendering (A, one character) is chopped and Q appended, giving Ctrl+Q. Chopping by
    // that length keeps the modifier prefix intact for longer key names such as F5.
    QString text = QKeySequence(modifiers | key).toString(QKeySequence::NativeText);
    if (!keyName.isEmpty()) {
        text.chop(QKeySequence(key).toString(QKeySequence::NativeText).size());
        text += keyName;
    }
    return text;
}

} // namespace ravelt
