/*
 * Tests GlobalShortcuts against a live X server. Each test gets a fresh UserDefaults in a
 * temporary folder and a GlobalShortcuts over it, counts the calls of the toggleRecording key-up
 * handler, and presses real keys with xdotool. The tests cover storing, replacing and clearing
 * combinations, acting once on release, lock keys, pausing, combinations refused for lacking
 * Control, Alt or Super, grabs another client holds, and an X connection lost inside a handler.
 */
#include "platform/desktop/DesktopTestSupport.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/socket.h>
#include <xcb/xcb.h>

namespace ravelt {
namespace {

using test::xdotool;

constexpr int controlShift = KeyCombination::controlModifier | KeyCombination::shiftModifier;
// Key codes in the Carbon numbering that the stored JSON uses; the tests press them as R and T.
// controlShift is stored as 4608, as the JSON expectation below shows.
const KeyCombination controlShiftR{0x0F, controlShift};
const KeyCombination controlAltT{0x11, KeyCombination::controlModifier | KeyCombination::optionModifier};

// Long enough for a key event that would act to have arrived.
void settle()
{
    // A fixed wait for tests that expect nothing to happen, where there is no event to wait for.
    QTest::qWait(300);
}

class GlobalShortcutsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    UserDefaults defaults{folder.path()};
    GlobalShortcuts shortcuts{defaults};
    int toggles = 0;

    // The handler is in place before any test stores a combination.
    void SetUp() override { shortcuts.onKeyUp(QStringLiteral("toggleRecording"), [this] { ++toggles; }); }

    bool togglesReach(int count)
    {
        // Waits up to five seconds for the count, then also demands no more than it: a jump from 0
        // to 2 when 1 is expected fails.
        return QTest::qWaitFor([&] { return toggles >= count; }, 5000) && toggles == count;
    }
};

TEST_F(GlobalShortcutsTest, NothingActsWithoutAStoredCombination)
{
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::none);
    xdotool({"key", "ctrl+shift+r"});
    settle();
    EXPECT_EQ(toggles, 0);
}

TEST_F(GlobalShortcutsTest, StoredCombinationActsOnReleaseOnceAndEveryHandlerRuns)
{
    int second = 0;
    shortcuts.onKeyUp(QStringLiteral("toggleRecording"), [&] { ++second; });
    shortcuts.setCombination(QStringLiteral("toggleRecording"), controlShiftR);
    EXPECT_EQ(defaults.string(GlobalShortcuts::defaultsKey(QStringLiteral("toggleRecording"))),
              QStringLiteral(R"({"carbonKeyCode":15,"carbonModifiers":4608})"));
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::active);

    // Held past the auto-repeat delay: nothing until the key comes up, then exactly once.
    xdotool({"keydown", "ctrl+shift+r"});
    // Longer than the auto-repeat delay, so repeated key presses arrive. The handler acts on key
    // up only, so the count stays 0.
    QTest::qWait(1200);
    EXPECT_EQ(toggles, 0);
    // R comes up before the modifiers, as when a user lets go of the key first.
    xdotool({"keyup", "r"});
    xdotool({"keyup", "ctrl+shift"});
    EXPECT_TRUE(togglesReach(1));
    settle();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(second, 1);

    // Other modifiers, or none, are other combinations.
    xdotool({"key", "ctrl+r", "ctrl+alt+shift+r"});
    settle();
    EXPECT_EQ(toggles, 1);

    // Num Lock and Caps Lock on do not change the combination.
    xdotool({"key", "Num_Lock", "ctrl+shift+r", "Num_Lock"});
    EXPECT_TRUE(togglesReach(2));
    xdotool({"key", "Caps_Lock", "ctrl+shift+r", "Caps_Lock"});
    EXPECT_TRUE(togglesReach(3));
}

TEST_F(GlobalShortcutsTest, ActsWhileAnotherWindowHasTheFocus)
{
    shortcuts.setCombination(QStringLiteral("toggleRecording"), controlShiftR);
    QLineEdit witness;
    witness.show();
    witness.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&witness));
    xdotool({"type", "a"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return witness.text() == "a"; }, 5000));

    xdotool({"key", "ctrl+shift+r"});
    EXPECT_TRUE(togglesReach(1));
    EXPECT_EQ(witness.text(), QStringLiteral("a"));
}

TEST_F(GlobalShortcutsTest, ChangingTheStoredCombinationMovesTheGrab)
{
    shortcuts.setCombination(QStringLiteral("toggleRecording"), controlShiftR);
    // The second combination replaces the first, so Control+Shift+R must no longer act.
    shortcuts.setCombination(QStringLiteral("toggleRecording"), controlAltT);
    xdotool({"key", "ctrl+shift+r"});
    settle();
    EXPECT_EQ(toggles, 0);
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_TRUE(togglesReach(1));

    // A value written behind the facility's back is picked up by a reload.
    defaults.setString(GlobalShortcuts::defaultsKey(QStringLiteral("toggleRecording")), controlShiftR.toJson());
    shortcuts.reload();
    // Control+Alt+T must not act any more, and togglesReach(2) demands exactly one more call, from
    // Control+Shift+R.
    xdotool({"key", "ctrl+alt+t", "ctrl+shift+r"});
    EXPECT_TRUE(togglesReach(2));

    shortcuts.setCombination(QStringLiteral("toggleRecording"), std::nullopt);
    EXPECT_FALSE(defaults.contains(GlobalShortcuts::defaultsKey(QStringLiteral("toggleRecording"))));
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::none);
    xdotool({"key", "ctrl+shift+r"});
    settle();
    EXPECT_EQ(toggles, 2);
}

TEST_F(GlobalShortcutsTest, PausedGrabsLetTheKeysThrough)
{
    shortcuts.setCombination(QStringLiteral("toggleRecording"), controlShiftR);
    // Pauses nest: after two pauses one resume leaves the grab unavailable, and the second one
    // restores it.
    shortcuts.pause();
    shortcuts.pause();
    shortcuts.resume();
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::unavailable);
    xdotool({"key", "ctrl+shift+r"});
    settle();
    EXPECT_EQ(toggles, 0);
    shortcuts.resume();
    xdotool({"key", "ctrl+shift+r"});
    EXPECT_TRUE(togglesReach(1));
}

TEST_F(GlobalShortcutsTest, CombinationsWithoutControlAltOrSuperAreNotGrabbed)
{
    shortcuts.setCombination(QStringLiteral("toggleRecording"), KeyCombination{0x0F, KeyCombination::shiftModifier});
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::refused);
    xdotool({"key", "shift+r"});
    settle();
    EXPECT_EQ(toggles, 0);

    // F5 is accepted without any modifier, unlike Shift+R.
    shortcuts.setCombination(QStringLiteral("toggleRecording"), KeyCombination{0x60, 0}); // F5
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::active);
    xdotool({"key", "F5"});
    EXPECT_TRUE(togglesReach(1));
}

TEST_F(GlobalShortcutsTest, ACombinationAnotherClientHoldsIsReportedTaken)
{
    // Another X client holds Control+Alt+T.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const auto keycode = KeyCodeTable::xKeycode(controlAltT.carbonKeyCode);
    // The grab on the root window uses T's keycode and modifiers. xcb_request_check returns no
    // error when the grab succeeded.
    ASSERT_FALSE(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, KeyCodeTable::xModifiers(controlAltT.carbonModifiers),
                                                               xcb_keycode_t(*keycode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));

    QSignalSpy taken(&shortcuts, &GlobalShortcuts::shortcutTaken);
    EXPECT_TRUE(shortcuts.isTakenByAnotherClient(controlAltT));
    EXPECT_FALSE(shortcuts.isTakenByAnotherClient(controlShiftR));
    shortcuts.setCombination(QStringLiteral("toggleRecording"), controlAltT);
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::taken);
    EXPECT_EQ(taken.count(), 1);

    // Once the other client is gone the combination can be had.
    xcb_disconnect(other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shortcuts.isTakenByAnotherClient(controlAltT); }, 5000));
    // The same value set again through setCombination retries the grab, which now succeeds.
    shortcuts.reload(); // the stored value did not change: nothing happens
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::taken);
    shortcuts.setCombination(QStringLiteral("toggleRecording"), controlAltT);
    EXPECT_EQ(shortcuts.status(QStringLiteral("toggleRecording")), GlobalShortcuts::Status::active);
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_TRUE(togglesReach(1));
}

// The file descriptors of this process whose /proc link points at a socket. An entry whose link
// cannot be read gives an empty path and is skipped.
std::set<int> openSockets()
{
    std::set<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:"))
            sockets.insert(std::stoi(entry.path().filename().string()));
    }
    return sockets;
}

// A grab made again from within the event loop, as for a new keyboard map, when the connection
// has just broken. (A new map itself does not reach a client that uses the keyboard extension:
// the server sends such a client no core MappingNotify.)
TEST_F(GlobalShortcutsTest, ConnectionLostWhileAGrabIsMadeAgainFromWithinTheEventLoop)
{
    // Only the sockets that appear while the second facility is built count as its connections to
    // the X server.
    const std::set<int> before = openSockets();
    QTemporaryDir otherFolder;
    UserDefaults otherDefaults{otherFolder.path()};
    GlobalShortcuts lost(otherDefaults);
    std::vector<int> connection;
    for (int socket : openSockets())
        if (!before.count(socket))
            connection.push_back(socket);
    ASSERT_EQ(connection.size(), 2u) << "the facility's own connections to the X server: its grabs' and its layout's";
    int acted = 0;
    // Inside the handler, both connections stop writing, and then a new grab is tried from within
    // the event loop.
    lost.onKeyUp(QStringLiteral("selectArea"), [&] {
        ++acted;
        for (int socket : connection)
            shutdown(socket, SHUT_WR);
        lost.setCombination(QStringLiteral("selectArea"), controlAltT);
    });
    lost.setCombination(QStringLiteral("selectArea"), controlAltT);
    ASSERT_EQ(lost.status(QStringLiteral("selectArea")), GlobalShortcuts::Status::active);

    // Writing to a socket that was shut down raises SIGPIPE, which would end the process. It is
    // ignored until the status changes and then restored.
    const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
    xdotool({"key", "ctrl+alt+t"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return lost.status(QStringLiteral("selectArea")) == GlobalShortcuts::Status::unavailable; }, 5000));
    std::signal(SIGPIPE, previousHandler);
    // The handler ran once, so the failed grab did not make it act again.
    EXPECT_EQ(acted, 1);

    // The facility of the process is not touched.
    shortcuts.setCombination(QStringLiteral("toggleRecording"), controlShiftR);
    xdotool({"key", "ctrl+shift+r"});
    EXPECT_TRUE(togglesReach(1));
}

} // namespace
} // namespace ravelt
