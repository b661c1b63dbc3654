/*
 * Drives ShortcutRecorder end to end on a live X display. xdotool clicks the field and types keys,
 * and setxkbmap switches layouts. The tests check the field's text, the JSON stored in
 * UserDefaults and the status GlobalShortcuts reports. Each test gets fresh defaults in a
 * temporary folder, a GlobalShortcuts on them, and a window holding the recorder for
 * toggleRecording, whose key-up handler counts presses in toggles. Members are built in
 * declaration order, so defaults exist before shortcuts and shortcuts before the recorder.
 */
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/ShortcutRecorder.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace ravelt {
namespace {

using test::xdotool;

const QString toggle = QStringLiteral("toggleRecording");

class ShortcutRecorderTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    UserDefaults defaults{folder.path()};
    GlobalShortcuts shortcuts{defaults};
    QWidget window;
    // The window is the recorder's parent, so the recorder is deleted with it.
    ShortcutRecorder* recorder = new ShortcutRecorder(shortcuts, toggle, &window);
    int toggles = 0;

    void SetUp() override
    {
        // A press that reaches the handler instead of the field shows up as a change in toggles.
        shortcuts.onKeyUp(toggle, [this] { ++toggles; });
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(recorder);
        window.show();
        // xdotool keys go to the focused window, so the window must be active before any typing.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // A real click on the field, as the user starts recording.
    void clickRecorder()
    {
        // xdotool moves the pointer in screen coordinates, hence the global position of the
        // field's centre.
        const QPoint centre = recorder->mapToGlobal(recorder->rect().center());
        xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
        // The click travels through the X server, so recording starts only some time after xdotool
        // returns.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->isRecording(); }, 5000));
    }

    // Switches the X server's layout as a user does and waits until the names have followed.
    void setLayout(const QString& name)
    {
        // The spy exists before setxkbmap runs, so no signal is missed; the loop below drains the
        // burst of changes.
        QSignalSpy changed(&shortcuts, &GlobalShortcuts::keyNamesChanged);
        test::runTool("setxkbmap", {"-layout", name});
        ASSERT_TRUE(changed.wait(5000));
        while (changed.wait(300)) {
        }
    }

    // Reads the JSON stored for the action; empty when nothing is stored.
    std::optional<QString> stored() const { return defaults.string(GlobalShortcuts::defaultsKey(toggle)); }
};

TEST_F(ShortcutRecorderTest, RecordedCombinationIsStoredAndActsGloballyAfterwards)
{
    EXPECT_EQ(recorder->text(), QStringLiteral("Record Shortcut"));
    clickRecorder();
    EXPECT_EQ(recorder->text(), QStringLiteral("Press shortcut…"));
    xdotool({"key", "ctrl+shift+r"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, 5000));
    // The same stored form as KeyCodeTable's test: position 15 with Ctrl+Shift as 4608.
    EXPECT_EQ(stored(), QStringLiteral(R"({"carbonKeyCode":15,"carbonModifiers":4608})"));
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Shift+R"));
    if (qEnvironmentVariableIsSet("RAVELT_SCREENSHOT")) {
        QTest::qWait(200);
        test::runTool("import", {"-window", "root", qEnvironmentVariable("RAVELT_SCREENSHOT")});
    }
    EXPECT_EQ(toggles, 0); // the recorded press went to the field, not to a handler
    QTest::qWait(200);
    // Closing the window ends the field's hold on keys, so the next press must reach the handler
    // through the global grab.
    window.close();
    EXPECT_EQ(shortcuts.status(toggle), GlobalShortcuts::Status::active);
    xdotool({"key", "ctrl+shift+r"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggles == 1; }, 5000));
}

TEST_F(ShortcutRecorderTest, RefusedAndCancelledCombinationsLeaveTheStoredOne)
{
    // Stores a combination first, so the test can show that refusing and cancelling leave it
    // untouched.
    shortcuts.setCombination(toggle, KeyCombination{0x0F, KeyCombination::controlModifier | KeyCombination::shiftModifier});
    const auto before = stored();

    clickRecorder();
    // While recording, the global shortcut is paused, so the press reaches the field instead of
    // the handler.
    EXPECT_EQ(shortcuts.status(toggle), GlobalShortcuts::Status::unavailable); // paused while recording
    xdotool({"key", "shift+t"});
    // Shift alone is refused; the field keeps recording and shows a hint.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->text() == "Add Control, Alt or Super"; }, 5000));
    EXPECT_TRUE(recorder->isRecording());
    // Escape cancels: the stored value stays and the shortcut becomes active again.
    xdotool({"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, 5000));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(shortcuts.status(toggle), GlobalShortcuts::Status::active);

    clickRecorder();
    // BackSpace clears: the stored value is removed, the status becomes none, and the field shows
    // its prompt again.
    xdotool({"key", "BackSpace"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, 5000));
    EXPECT_FALSE(stored());
    EXPECT_EQ(shortcuts.status(toggle), GlobalShortcuts::Status::none);
    EXPECT_EQ(recorder->text(), QStringLiteral("Record Shortcut"));
}

TEST_F(ShortcutRecorderTest, CombinationInUseElsewhereIsReportedAndNotStored)
{
    // A second X connection grabs Ctrl+Alt on position 0x28 at the root window, so the recorder's
    // own grab of the combination typed next fails.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const quint16 controlAlt = KeyCodeTable::xModifiers(KeyCombination::controlModifier | KeyCombination::optionModifier);
    // A null reply from xcb_request_check means the grab succeeded; it uses exactly the Ctrl+Alt
    // mask.
    ASSERT_FALSE(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, controlAlt, xcb_keycode_t(*KeyCodeTable::xKeycode(0x28)),
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    clickRecorder();
    xdotool({"key", "ctrl+alt+k"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->text() == "In use by another application"; }, 5000));
    EXPECT_FALSE(stored());
    // A refused combination keeps the field recording, so the same session can go on to the next
    // case.
    EXPECT_TRUE(recorder->isRecording());
    // Disconnecting releases the other connection's grab.
    xcb_disconnect(other);

    // Nor is one that another of ravelt's shortcuts already acts on.
    const KeyCombination controlShiftA{0x00, KeyCombination::controlModifier | KeyCombination::shiftModifier};
    // The recorder is still recording, so the next press tries to take Ctrl+Shift+A, which
    // selectArea already holds.
    shortcuts.onKeyUp(QStringLiteral("selectArea"), [] {});
    shortcuts.setCombination(QStringLiteral("selectArea"), controlShiftA);
    xdotool({"key", "ctrl+shift+a"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->text() == "Used by another shortcut"; }, 5000));
    EXPECT_FALSE(stored());
}

TEST_F(ShortcutRecorderTest, KeysShowAsTheActiveLayoutLabelsThemAndAreStoredByPosition)
{
    // The guard restores the US layout even when an assertion leaves the test early.
    const auto usLayout = qScopeGuard([] { test::runTool("setxkbmap", {"-layout", "us"}); });
    setLayout("fr");
    clickRecorder();
    // The combination is stored by position: the French A sits at position 12, and Control alone
    // is 4096.
    xdotool({"key", "ctrl+a"}); // the key labelled A on a French keyboard: Q's position on a US one
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, 5000));
    const QString qPosition = QStringLiteral(R"({"carbonKeyCode":12,"carbonModifiers":4096})");
    EXPECT_EQ(stored(), qPosition);
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+A"));
    if (qEnvironmentVariableIsSet("RAVELT_SCREENSHOT_FR")) {
        QTest::qWait(200);
        test::runTool("import", {"-window", "root", qEnvironmentVariable("RAVELT_SCREENSHOT_FR")});
    }

    // Switching back renames the same position Q while the stored value stays the same.
    setLayout("us");
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Q"));
    EXPECT_EQ(stored(), qPosition);
}

} // namespace
} // namespace ravelt
