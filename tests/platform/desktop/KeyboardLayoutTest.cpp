#include "platform/desktop/DesktopTestSupport.h"
#include "platform/desktop/KeyboardLayout.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace ravelt {
namespace {

// Sets the X server's layouts for one test and gives the desktop back its US layout.
class KeyboardLayoutTest : public ::testing::Test {
protected:
    KeyboardLayout layout;

    void TearDown() override { test::runTool("setxkbmap", {"-layout", "us"}); }

    // Switches as a user does, and waits until the layout has followed.
    void switchTo(const QStringList& setxkbmapArguments)
    {
        QSignalSpy changed(&layout, &KeyboardLayout::changed);
        test::runTool("setxkbmap", setxkbmapArguments);
        ASSERT_TRUE(changed.wait(5000));
        // setxkbmap makes several changes; let them all arrive.
        while (changed.wait(300)) {
        }
    }
};

TEST_F(KeyboardLayoutTest, KeysAreNamedAsTheActiveLayoutLabelsThem)
{
    struct Case {
        int carbonKeyCode;
        QString us, fr, de;
    };
    // Positions by their US names: A, Q, W, Z, Y, M's right neighbour ";", ",", "[", "2", and
    // keys that type no visible character.
    const Case cases[] = {
        {0x00, "A", "Q", "A"},
        {0x0C, "Q", "A", "Q"},
        {0x0D, "W", "Z", "W"},
        {0x06, "Z", "W", "Y"},
        {0x10, "Y", "Y", "Z"},
        {0x29, ";", "M", "Ö"},
        {0x2B, ",", ";", ","},
        {0x21, "[", "^", "Ü"}, // a dead circumflex under the French layout
        {0x13, "2", "É", "2"},
        {0x31, "", "", ""},  // Space
        {0x60, "", "", ""},  // F5
        {0x34, "", "", ""},  // no such position
    };
    const auto check = [&](const char* which, QString Case::*name) {
        for (const Case& c : cases)
            EXPECT_EQ(layout.keyName(c.carbonKeyCode), c.*name) << which << " " << c.carbonKeyCode;
    };
    test::runTool("setxkbmap", {"-layout", "us"});
    QTest::qWait(300);
    check("us", &Case::us);
    switchTo({"-layout", "fr"});
    check("fr", &Case::fr);
    switchTo({"-layout", "de"});
    check("de", &Case::de);
}

TEST_F(KeyboardLayoutTest, FollowsTheActiveGroup)
{
    switchTo({"-layout", "us,fr"});
    EXPECT_EQ(layout.keyName(0x00), "A");

    // Locks the second group, as a layout switcher does.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    free(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    // A switch of the group moves the state alone, there and back.
    for (const auto& [group, name] : {std::pair{XCB_XKB_GROUP_2, "Q"}, std::pair{XCB_XKB_GROUP_1, "A"}}) {
        QSignalSpy changed(&layout, &KeyboardLayout::changed);
        xcb_xkb_latch_lock_state(connection, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        xcb_flush(connection);
        EXPECT_TRUE(changed.wait(5000));
        EXPECT_EQ(layout.keyName(0x00), name);
    }
    xcb_disconnect(connection);
}

} // namespace
} // namespace ravelt
