/*
 * Tells which character a stored key position types under the keyboard layout active on the X
 * server, and signals when that may have changed. The constructor opens a connection of its own,
 * sets up the XKB extension, asks for new-keyboard, map and group-switch events, compiles a keymap
 * and state, and watches the socket. processEvents drains those events, recompiling or moving the
 * state, and emits changed() once per burst. Any failure disconnects and leaves the state null,
 * after which keyName returns empty and keys keep their US names.
 */
#include "platform/desktop/KeyboardLayout.h"

#include "platform/core/Logger.h"
#include "platform/desktop/KeyCodeTable.h"

#include <QSocketNotifier>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace ravelt {

namespace {

// Built once, on first use.
const Logger& log()
{
    static const Logger logger("KeyboardLayout");
    return logger;
}

// A dead key types nothing by itself; it is labelled with the accent it puts on the next letter.
char32_t deadKeyAccent(xkb_keysym_t keysym)
{
    // Spacing forms of the accents; 0 for any other keysym, which sends keyName on to the plain
    // character lookup.
    switch (keysym) {
    case XKB_KEY_dead_grave: return U'`';
    case XKB_KEY_dead_acute: return U'\u00B4';
    case XKB_KEY_dead_circumflex: return U'^';
    case XKB_KEY_dead_tilde: return U'~';
    case XKB_KEY_dead_diaeresis: return U'\u00A8';
    case XKB_KEY_dead_abovering: return U'\u02DA';
    case XKB_KEY_dead_cedilla: return U'\u00B8';
    case XKB_KEY_dead_caron: return U'\u02C7';
    default: return 0;
    }
}

} // namespace

KeyboardLayout::KeyboardLayout(QObject* parent)
    : QObject(parent)
{
    connectToServer();
}

KeyboardLayout::~KeyboardLayout()
{
    disconnectFromServer();
}

void KeyboardLayout::connectToServer()
{
    // xcb_connect returns a connection object even on failure, so the error is checked and the
    // object still freed.
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection)) {
        log().error("No X server to read the keyboard layout from; keys are named as on a US keyboard");
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    // Short-circuiting reads the device id only after the extension is set up; a negative id
    // counts as failure.
    if (!xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &m_xkbEventBase,
                                     nullptr) ||
        (m_deviceId = xkb_x11_get_core_keyboard_device_id(m_connection)) < 0) {
        log().error("The X server has no usable keyboard extension; keys are named as on a US keyboard");
        return disconnectFromServer();
    }
    m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);

    // A new keyboard or map (setxkbmap) and a switch of the active group change the names.
    constexpr quint16 events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                               XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    // The same parts serve as both the affected and the selected set, so a change to any of them
    // sends a map notify.
    constexpr quint16 mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                 XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                 XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                 XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // Only keycode changes of a new keyboard and group changes of the state are selected, so
    // ordinary modifier presses never wake the notifier.
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
    // Events are selected before the keymap is read, so a change made after the read still arrives
    // as an event.
    xcb_xkb_select_events_aux(m_connection, quint16(m_deviceId), events, 0, 0, mapParts, mapParts, &details);
    readKeymap();
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &KeyboardLayout::processEvents);
}

void KeyboardLayout::readKeymap()
{
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    m_state = nullptr;
    m_keymap = xkb_x11_keymap_new_from_device(m_context, m_connection, m_deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (m_keymap)
        m_state = xkb_x11_state_new_from_device(m_keymap, m_connection, m_deviceId);
    if (!m_state)
        log().error("Reading the keyboard layout failed; keys are named as on a US keyboard");
}

void KeyboardLayout::processEvents()
{
    // The several events of one switch are read as one. A new keyboard or map is compiled
    // anew, which takes several round trips; a switch of the group only moves the state.
    // Reading the keymap waits for replies, which may queue further events without waking the
    // notifier: they are read in turn.
    bool changedLayout = false;
    for (;;) {
        bool newKeymap = false;
        bool newState = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // The high bit marks events sent through SendEvent and is masked off.
            if ((event->response_type & 0x7f) == m_xkbEventBase) {
                // Every XKB event has its kind in the byte after the response type.
                const auto* any = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
                if (any->xkbType == XCB_XKB_STATE_NOTIFY) {
                    // When a new keymap is already due in this batch, the state is rebuilt from
                    // the server anyway, so updating the old one is skipped.
                    if (m_state && !newKeymap)
                        xkb_state_update_mask(m_state, any->baseMods, any->latchedMods, any->lockedMods,
                                              xkb_layout_index_t(any->baseGroup),
                                              xkb_layout_index_t(any->latchedGroup),
                                              xkb_layout_index_t(any->lockedGroup));
                    newState = true;
                } else {
                    newKeymap = true;
                }
            }
            free(event);
        }
        // A pass with no XKB event, or a broken connection, ends the loop.
        if (xcb_connection_has_error(m_connection) || !(newKeymap || newState))
            break;
        if (newKeymap)
            readKeymap();
        changedLayout = true;
    }
    // changed() is emitted here too, so displayed names fall back to the US ones.
    if (xcb_connection_has_error(m_connection)) {
        log().error("The connection to the X server broke; keys are named as on a US keyboard");
        disconnectFromServer();
        changedLayout = true;
    }
    if (changedLayout)
        emit changed();
}

void KeyboardLayout::disconnectFromServer()
{
    // The notifier goes first so it cannot fire on the closed socket.
    m_notifier.reset();
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
    m_state = nullptr;
    m_keymap = nullptr;
    m_context = nullptr;
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

QString KeyboardLayout::keyName(int carbonKeyCode) const
{
    const auto keycode = KeyCodeTable::xKeycode(carbonKeyCode);
    if (!m_state || !keycode)
        return {};
    // The group in effect for this key under the current state.
    const xkb_layout_index_t group = xkb_state_key_get_layout(m_state, xkb_keycode_t(*keycode));
    if (group == XKB_LAYOUT_INVALID)
        return {};
    const xkb_keysym_t* keysyms = nullptr;
    // Level 0 is the unshifted symbol; fewer than one symbol means the key types nothing.
    if (xkb_keymap_key_get_syms_by_level(m_keymap, xkb_keycode_t(*keycode), group, 0, &keysyms) < 1)
        return {};
    char32_t character = deadKeyAccent(keysyms[0]);
    // Uppercased so a letter key is labelled as on the keycap: q becomes Q. A keysym with no
    // character gives 0.
    if (!character)
        character = xkb_keysym_to_utf32(xkb_keysym_to_upper(keysyms[0]));
    // Rejects 0, space and control characters, which have no printable label, so the US name is
    // used instead.
    if (character <= U' ' || (character >= 0x7F && character <= 0x9F))
        return {};
    return QString::fromUcs4(&character, 1);
}

} // namespace ravelt
