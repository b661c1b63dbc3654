/*
 * Drives the shortcuts settings view with real input on an X server. The fixture builds defaults
 * in a temporary folder, the global shortcut registry over those defaults and the view over the
 * registry, and counts key-up callbacks for the toggle-recording shortcut. Tests click a recorder
 * field with xdotool to start recording, send key combinations, and then read the stored defaults
 * string and the field's text. One test checks that a recorded combination is saved and fires its
 * callback only after the view closes. The other checks that combinations without a strong
 * modifier, or grabbed by another X client, are not stored.
 */
#include "engine/ShortcutName.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/ShortcutRecorder.h"
#include "windows/ShortcutsSettingsView.h"

#include <QFormLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace ravelt {
namespace {

using test::xdotool;

class ShortcutsSettingsViewTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // Each test gets its own temporary folder, so stored shortcuts never carry over between tests;
    // the members are declared in dependency order because C++ constructs them top to bottom.
    UserDefaults defaults{folder.path()};
    GlobalShortcuts shortcuts{defaults};
    ShortcutsSettingsView view{shortcuts};
    // Counts key-up events delivered for the toggle-recording shortcut; the first test expects it
    // to stay 0 while the view is open.
    int toggles = 0;

    void SetUp() override
    {
        // Registered before any combination is recorded, so the first test can see whether
        // recording alone fires the handler.
        shortcuts.onKeyUp(ShortcutName::toggleRecording().name, [this] { ++toggles; });
        view.resize(500, 380);
        view.show();
        view.activateWindow();
        // xdotool's clicks and keys go to the focused window, so the test stops here if the view
        // never becomes active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    }

    // Indexes follow the view's row order, as the first test checks: 0 toggle recording, 1 select
    // content, 2 select area.
    ShortcutRecorder* recorder(int index) const { return view.recorders().at(index); }

    // A real click on the field, as the user starts recording.
    void startRecording(ShortcutRecorder* field)
    {
        // Global coordinates, because xdotool moves the pointer in screen space, not widget space.
        const QPoint centre = field->mapToGlobal(field->rect().center());
        xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->isRecording(); }, 5000));
    }

    // Reads the raw value stored under the registry's key for this name; an empty optional means
    // nothing was saved.
    std::optional<QString> stored(const ShortcutName& name) const
    {
        return defaults.string(GlobalShortcuts::defaultsKey(name.name));
    }
};

TEST_F(ShortcutsSettingsViewTest, RecordedCombinationIsStoredAndActsOnceTheWindowIsClosed)
{
    // Expected title and shortcut name for each row, in the order the view creates its recorders.
    const struct {
        const char* title;
        const ShortcutName& name;
    } rows[] = {{"Toggle Recording", ShortcutName::toggleRecording()},
                {"Select Content", ShortcutName::selectContent()},
                {"Select Area", ShortcutName::selectArea()}};
    ASSERT_EQ(view.recorders().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recorder(i)->name(), rows[i].name.name);
        // The label is found through the form layout that holds the field, so this also checks
        // that each recorder sits in a QFormLayout row.
        auto* form = qobject_cast<QFormLayout*>(recorder(i)->parentWidget()->layout());
        ASSERT_TRUE(form);
        auto* label = qobject_cast<QLabel*>(form->labelForField(recorder(i)));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), rows[i].title);
        EXPECT_EQ(recorder(i)->text(), "Record Shortcut"); // no default combination
    }

    startRecording(recorder(0));
    xdotool({"key", "ctrl+shift+r"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder(0)->isRecording(); }, 5000));
    // The stored form is a JSON object of key code and modifiers, not the displayed text.
    EXPECT_EQ(stored(ShortcutName::toggleRecording()), R"({"carbonKeyCode":15,"carbonModifiers":4608})");
    EXPECT_EQ(recorder(0)->text(), "Ctrl+Shift+R");
    // Recording a combination must not trigger the action while the view is open.
    EXPECT_EQ(toggles, 0);

    // Once the view is closed, the same keys reach the global shortcut and fire the callback once.
    view.close();
    xdotool({"key", "ctrl+shift+r"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggles == 1; }, 5000));
}

TEST_F(ShortcutsSettingsViewTest, CombinationsWithoutModifierOrHeldElsewhereAreNotStored)
{
    startRecording(recorder(2));
    xdotool({"key", "shift+t"});
    // Shift alone is not accepted; the field shows a hint and nothing is saved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder(2)->text() == "Add Control, Alt or Super"; }, 5000));
    EXPECT_FALSE(stored(ShortcutName::selectArea()));

    // Another X client holds Control+Alt+K.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // Converts the Control and Alt flags to X modifier bits, so the grab matches exactly this
    // combination.
    const quint16 controlAlt = KeyCodeTable::xModifiers(KeyCombination::controlModifier | KeyCombination::optionModifier);
    // A checked grab on the root window; the test stops if the server refused it, because the
    // in-use case depends on this client holding the key first.
    ASSERT_FALSE(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, controlAlt,
                                                               xcb_keycode_t(*KeyCodeTable::xKeycode(0x28)),
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    xdotool({"key", "ctrl+alt+k"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder(2)->text() == "In use by another application"; }, 5000));
    EXPECT_FALSE(stored(ShortcutName::selectArea()));
    // Escape ends recording without storing anything.
    xdotool({"key", "Escape"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder(2)->isRecording(); }, 5000));
    EXPECT_FALSE(stored(ShortcutName::selectArea()));
    // Closing the connection releases its grab.
    xcb_disconnect(other);
}

} // namespace
} // namespace ravelt
