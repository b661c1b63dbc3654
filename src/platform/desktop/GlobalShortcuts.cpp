/*
 * Registers global keyboard shortcuts as passive key grabs on the X root window, through an xcb
 * connection of its own, and runs a shortcut's handlers when its key is released. Each name's
 * combination is stored in UserDefaults. update reads it, releases any old grab, checks the new
 * combination and grabs its key once under each lock variant. It records a Status and signals any
 * change. Events come through a socket notifier into processEvents, which pairs a press of a
 * grabbed combination with the release of the same key. pause drops every grab until the matching
 * resume.
 */
#include "platform/desktop/GlobalShortcuts.h"

#include "platform/core/Logger.h"
#include "platform/core/UserDefaults.h"

#include <QSocketNotifier>
#include <array>
#include <xcb/xcb.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace ravelt {

namespace {

const Logger& log()
{
    // A function-local static, created on first use.
    static const Logger logger("GlobalShortcuts");
    return logger;
}

constexpr quint16 lockMask = XCB_MOD_MASK_LOCK;
constexpr quint16 numLockMask = XCB_MOD_MASK_2;
// X matches modifiers exactly, so each shortcut is grabbed once per on/off state of the lock and
// Mod2 masks. That makes four grabs per shortcut.
constexpr std::array<quint16, 4> lockVariants{0, lockMask, numLockMask, lockMask | numLockMask};
// Only Shift, Control, Mod1 and Mod4 are compared when a key is pressed, so lock states cannot
// keep a press from matching.
constexpr quint16 relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// The X protocol's BadAccess code, which the server returns when another client already grabs the
// key.
constexpr quint8 badAccess = 10;

} // namespace

GlobalShortcuts::GlobalShortcuts(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    connect(&m_layout, &KeyboardLayout::changed, this, &GlobalShortcuts::keyNamesChanged);
    connectToServer();
}

GlobalShortcuts::~GlobalShortcuts()
{
    if (!m_connection)
        return;
    // Grabs are released while the connection still exists, since ungrabbing needs it.
    for (auto& entry : m_entries)
        release(entry);
    xcb_disconnect(m_connection);
}

GlobalShortcuts& GlobalShortcuts::shared()
{
    // Created on first use with the standard defaults and kept from then on.
    static GlobalShortcuts* facility = new GlobalShortcuts(UserDefaults::standard());
    return *facility;
}

QString GlobalShortcuts::defaultsKey(const QString& name)
{
    // For a name "show", the key is ravelt.shortcut.show.
    return QStringLiteral("ravelt.shortcut.") + name;
}

void GlobalShortcuts::connectToServer()
{
    // Events on this connection are read only by processEvents.
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection)) {
        log().error("No X server to register global shortcuts with");
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    // The first screen's root window receives every grab.
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;

    // Without this a held key repeats release events, and each would act.
    auto useXkb = xcb_xkb_use_extension_reply(
        m_connection, xcb_xkb_use_extension(m_connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr);
    // Detectable auto-repeat makes the server send only presses while a key is held, so one
    // release ends one press. Without the extension, the shortcuts still work.
    if (useXkb && useXkb->supported) {
        auto flags = xcb_xkb_per_client_flags_reply(
            m_connection,
            xcb_xkb_per_client_flags(m_connection, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr);
        if (!flags || !(flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT))
            log().error("The X server does not support detectable key repeat; a held shortcut may act more than once");
        free(flags);
    } else {
        log().error("The X server has no keyboard extension; a held shortcut may act more than once");
    }
    free(useXkb);

    // Created only after a successful connection. Until then nothing reads events.
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &GlobalShortcuts::processEvents);
}

std::optional<KeyCombination> GlobalShortcuts::combination(const QString& name) const
{
    const auto text = m_defaults.string(defaultsKey(name));
    // No stored text means no combination.
    if (!text)
        return std::nullopt;
    return KeyCombination::fromJson(*text);
}

void GlobalShortcuts::setCombination(const QString& name, const std::optional<KeyCombination>& combination)
{
    if (combination)
        m_defaults.setString(defaultsKey(name), combination->toJson());
    else
        m_defaults.removeObject(defaultsKey(name));
    // Storing the same value again also retries a grab that another client had refused.
    if (auto it = m_entries.find(name); it != m_entries.end())
        update(name, *it, true);
}

QString GlobalShortcuts::displayText(const KeyCombination& combination) const
{
    return combination.displayText(m_layout.keyName(combination.carbonKeyCode));
}

void GlobalShortcuts::onKeyUp(const QString& name, std::function<void()> handler)
{
    // operator[] creates the entry on first use. Only the first handler triggers a grab; later
    // handlers join it.
    Entry& entry = m_entries[name];
    entry.handlers.push_back(std::move(handler));
    if (entry.handlers.size() == 1)
        update(name, entry, true);
}

GlobalShortcuts::Status GlobalShortcuts::status(const QString& name) const
{
    const auto it = m_entries.constFind(name);
    return it == m_entries.cend() ? Status::none : it->status;
}

QString GlobalShortcuts::nameUsing(const KeyCombination& combination) const
{
    // Compares the stored combination of every name, whether it is grabbed or not. An empty string
    // means no name uses it. When two names use it, whichever the hash yields first is returned.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        if (this->combination(it.key()) == combination)
            return it.key();
    return {};
}

void GlobalShortcuts::reload()
{
    // Without force, only names whose stored combination differs from the one last taken up are
    // redone.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        update(it.key(), *it, false);
}

void GlobalShortcuts::pause()
{
    // Pauses nest, and only the first one acts. Its update releases each grab and marks it
    // unavailable, because m_pauseCount is already above zero.
    if (m_pauseCount++ > 0)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        update(it.key(), *it, true);
}

void GlobalShortcuts::resume()
{
    // A resume without a pause is ignored. Only the last of nested resumes grabs again.
    if (m_pauseCount == 0 || --m_pauseCount > 0)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        update(it.key(), *it, true);
}

void GlobalShortcuts::update(const QString& name, Entry& entry, bool force)
{
    const auto stored = combination(name);
    // entry.grabbed holds the combination last read, whether its grab succeeded or not. A refused
    // or taken combination is therefore retried only when forced.
    if (!force && stored == entry.grabbed)
        return;
    release(entry);
    entry.grabbed = stored;
    if (!stored)
        return setStatus(name, entry, Status::none);
    const auto keycode = KeyCodeTable::xKeycode(stored->carbonKeyCode);
    // A combination is checked before availability, so a bad one shows as refused even without a
    // server.
    if (!keycode || !stored->isAllowedGlobally()) {
        log().error("The shortcut %s is not registered: %s is not a combination with Control, Alt or Super",
                    qUtf8Printable(name), qUtf8Printable(stored->toJson()));
        return setStatus(name, entry, Status::refused);
    }
    if (!m_connection || m_pauseCount > 0)
        return setStatus(name, entry, Status::unavailable);
    const Grab grab{quint8(*keycode), KeyCodeTable::xModifiers(stored->carbonModifiers)};
    const bool grabbed = grabVariants(grab);
    // grabVariants runs processEvents, which may find the connection broken and drop it. The
    // status is then unavailable rather than taken.
    if (!m_connection)
        return setStatus(name, entry, Status::unavailable);
    if (!grabbed) {
        log().error("The shortcut %s (%s) is held by another application", qUtf8Printable(name),
                    qUtf8Printable(displayText(*stored)));
        setStatus(name, entry, Status::taken);
        // The signal carries the combination, so a listener can name what was taken.
        emit shortcutTaken(name, *stored);
        return;
    }
    entry.grab = grab;
    setStatus(name, entry, Status::active);
}

void GlobalShortcuts::release(Entry& entry)
{
    if (!entry.grab)
        return;
    ungrabVariants(*entry.grab);
    // A key that was pressed under this grab no longer fires when it is released.
    if (m_pressed && m_pressed->second == entry.grab->keycode)
        m_pressed.reset();
    entry.grab.reset();
}

void GlobalShortcuts::setStatus(const QString& name, Entry& entry, Status status)
{
    // Signals only on a real change.
    if (entry.status == status)
        return;
    entry.status = status;
    emit statusChanged(name, status);
}

bool GlobalShortcuts::grabVariants(const Grab& grab)
{
    // All four checked grabs are sent before the first is checked, so their errors come back
    // together.
    std::array<xcb_void_cookie_t, lockVariants.size()> cookies{};
    for (size_t i = 0; i < lockVariants.size(); ++i)
        cookies[i] = xcb_grab_key_checked(m_connection, 1, m_root, grab.modifiers | lockVariants[i], grab.keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool taken = false;
    for (auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            // Any BadAccess means another client holds a variant. All variants are then ungrabbed,
            // so no partial grab is left. Other errors are logged but do not mark the key taken.
            taken = taken || error->error_code == badAccess;
            if (error->error_code != badAccess)
                log().error("Grabbing a shortcut failed with X error %d", int(error->error_code));
            free(error);
        }
    }
    if (taken)
        ungrabVariants(grab);
    // Replies may have pulled key events into the queue without waking the notifier.
    processEvents();
    return !taken;
}

void GlobalShortcuts::ungrabVariants(const Grab& grab)
{
    if (!m_connection)
        return;
    for (quint16 variant : lockVariants)
        xcb_ungrab_key(m_connection, grab.keycode, m_root, grab.modifiers | variant);
    // Ungrab requests are unchecked, so they are flushed here to reach the server now.
    xcb_flush(m_connection);
}

bool GlobalShortcuts::isTakenByAnotherClient(const KeyCombination& combination)
{
    const auto keycode = KeyCodeTable::xKeycode(combination.carbonKeyCode);
    if (!m_connection || !keycode)
        return false;
    const Grab probe{quint8(*keycode), KeyCodeTable::xModifiers(combination.carbonModifiers)};
    // A combination this object holds itself is not another client's, and it answers false without
    // probing.
    for (const auto& entry : std::as_const(m_entries))
        if (entry.grab && entry.grab->keycode == probe.keycode && entry.grab->modifiers == probe.modifiers)
            return false;
    // Probes by grabbing. Success means the key was free, and the probe grab is released at once.
    if (!grabVariants(probe))
        return true;
    ungrabVariants(probe);
    return false;
}

void GlobalShortcuts::processEvents()
{
    // Grabbing again for a new keyboard map comes back here; the call below it reads on.
    if (!m_connection || m_processingEvents)
        return;
    // Marks the loop as running, so that calls from update inside it return at once.
    m_processingEvents = true;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The high bit marks events sent by another client; masking it treats them like the
        // server's own.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            keyPressed(press->detail, press->state);
            break;
        }
        case XCB_KEY_RELEASE:
            keyReleased(reinterpret_cast<xcb_key_release_event_t*>(event)->detail);
            break;
        case XCB_MAPPING_NOTIFY:
            // A new keyboard map can invalidate passive grabs: make them again.
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->grab)
                    update(it.key(), *it, true);
            break;
        default:
            break;
        }
        free(event);
    }
    m_processingEvents = false;
    // Checked after the loop, because polling returns null both when the queue is empty and when
    // the connection breaks. The grabs are then forgotten without ungrabbing, since the server
    // drops a closed client's grabs.
    if (xcb_connection_has_error(m_connection)) {
        log().error("The connection to the X server broke; global shortcuts no longer act");
        m_notifier.reset();
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            it->grab.reset();
            // Only names with a stored combination become unavailable; the others keep their
            // status.
            if (it->grabbed)
                setStatus(it.key(), *it, Status::unavailable);
        }
    }
}

void GlobalShortcuts::keyPressed(quint8 keycode, quint16 state)
{
    // For example, Control with Caps Lock gives state 4 | 2, which masks to 4. That matches a
    // Control grab made under the Lock variant.
    const quint16 modifiers = state & relevantModifiers;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->grab && it->grab->keycode == keycode && it->grab->modifiers == modifiers) {
            // The first matching entry wins, and emplace replaces any earlier unreleased press.
            m_pressed.emplace(it.key(), keycode);
            return;
        }
    }
}

void GlobalShortcuts::keyReleased(quint8 keycode)
{
    // A release of another key, or one with no recorded press, does nothing.
    if (!m_pressed || m_pressed->second != keycode)
        return;
    const QString name = m_pressed->first;
    // Cleared before the handlers run, so each press fires at most once even when a handler
    // re-enters.
    m_pressed.reset();
    const auto it = m_entries.constFind(name);
    if (it == m_entries.cend())
        return;
    // A handler may add handlers; call the ones there were at the release.
    const auto handlers = it->handlers;
    for (const auto& handler : handlers)
        handler();
}

} // namespace ravelt
