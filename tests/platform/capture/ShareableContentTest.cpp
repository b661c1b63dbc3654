#include "StreamHarness.h"
#include "platform/capture/X11ShareableContentProvider.h"
#include "platform/core/AppInfo.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace ravelt;
using namespace ravelt::test;

namespace {

ShareableContent currentContent()
{
    return listContent();
}

// A window of another program: made on a connection of its own, with its own WM_CLASS and
// window type, and no _NET_WM_PID.
class ForeignWindow {
public:
    ForeignWindow(const QByteArray& title, const QByteArray& windowType, int x, int y, int width, int height)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {screen->black_pixel};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(x), int16_t(y),
                          uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(title.size()), title.constData());
        const QByteArray wmClass("raveltprobe\0RaveltProbe\0", 24);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wmClass.size()), wmClass.constData());
        // Position and size as the user asked, so the window manager keeps them.
        uint32_t sizeHints[18] = {1 | 2, uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
        if (!windowType.isEmpty()) {
            const xcb_atom_t type = atom(windowType.constData());
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                                32, 1, &type);
        }
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
        if (!QTest::qWaitFor([&] { return windowTitled(listContent(), QString::fromUtf8(title)).has_value(); }, 10000))
            ADD_FAILURE() << "the window " << title.constData() << " was never listed";
    }
    ~ForeignWindow() { xcb_disconnect(m_connection); }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply->atom;
        free(reply);
        return value;
    }
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
};

} // namespace

TEST(ShareableContent, listsTheDisplayWithItsSizeAndTheDesktopBackground)
{
    const ShareableContent content = currentContent();
    ASSERT_EQ(content.displays.size(), 1);
    const ShareableDisplay display = content.displays.first();
    EXPECT_EQ(display.frame, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(display.width(), 1920);
    EXPECT_EQ(display.height(), 1080);
    EXPECT_EQ(display.scaleFactor, 1.0);
    EXPECT_NE(display.displayID, 0u);
    ASSERT_FALSE(content.windows.isEmpty());
    EXPECT_EQ(content.windows.last().role, WindowRole::desktop);
    EXPECT_FALSE(content.windows.last().owningApplication.has_value());
}

TEST(ShareableContent, ownWindowAppearsWithTitleIdentifierAndFrameThenLeaves)
{
    auto window = std::make_unique<ColourWindow>("Probe Window", QRect(200, 150, 300, 200), Qt::darkCyan);
    window->showAndWait();
    const std::optional<ShareableWindow> listed = windowTitled(currentContent(), "Probe Window");
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->isOnScreen);
    EXPECT_EQ(listed->role, WindowRole::normal);
    ASSERT_TRUE(listed->owningApplication.has_value());
    EXPECT_EQ(listed->owningApplication->bundleIdentifier, AppInfo::bundleIdentifier().value());
    EXPECT_EQ(listed->owningApplication->processID, QCoreApplication::applicationPid());
    // Model coordinates: bottom-left origin, so y = 1080 - 150 - 200.
    EXPECT_EQ(listed->frame, Rect(200, 730, 300, 200));

    window->hide();
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            const std::optional<ShareableWindow> hidden = windowTitled(currentContent(), "Probe Window");
            return !hidden || !hidden->isOnScreen;
        },
        10000));

    window.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return !windowTitled(currentContent(), "Probe Window").has_value(); }, 10000));
}

TEST(ShareableContent, foreignWindowsCarryTheirClassAndTheirRoleFromTheWindowType)
{
    struct Case {
        const char* title;
        const char* type;
        QRect geometry;
        WindowRole role;
    };
    const Case cases[] = {
        {"Plain Foreign", "", {600, 300, 200, 100}, WindowRole::normal},
        {"Foreign Desktop", "_NET_WM_WINDOW_TYPE_DESKTOP", {0, 0, 1920, 1080}, WindowRole::desktop},
        {"Foreign Dock", "_NET_WM_WINDOW_TYPE_DOCK", {0, 1000, 64, 80}, WindowRole::dock},
        {"Foreign Top Panel", "_NET_WM_WINDOW_TYPE_DOCK", {0, 0, 1920, 28}, WindowRole::menuBar},
    };
    std::vector<std::unique_ptr<ForeignWindow>> windows;
    for (const Case& c : cases)
        windows.push_back(std::make_unique<ForeignWindow>(c.title, c.type, c.geometry.x(), c.geometry.y(),
                                                          c.geometry.width(), c.geometry.height()));
    const ShareableContent content = currentContent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::optional<ShareableWindow> window = windowTitled(content, c.title);
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(window->role, c.role) << window->frame.x() << "," << window->frame.y() << " " << window->frame.width() << "x" << window->frame.height();
        ASSERT_TRUE(window->owningApplication.has_value());
        EXPECT_EQ(window->owningApplication->bundleIdentifier, "RaveltProbe");
    }
    const ShareableApplication probe{"RaveltProbe", "RaveltProbe", 0};
    EXPECT_TRUE(content.applications.contains(probe));
}

// Displays and windows are in the points of Qt's screens, so that a rectangle drawn on a screen
// and a display's frame agree on a scaled desktop and on a second monitor.
TEST(ShareableContent, displaysAndWindowsAreInThePointsOfTheirScreens)
{
    const QList<Screen> screens = Screen::screens();
    const ShareableContent content = currentContent();
    ASSERT_EQ(content.displays.size(), screens.size());
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name.toStdString());
        const std::optional<ShareableDisplay> display = content.displayWithID(screen.displayNumber);
        ASSERT_TRUE(display.has_value());
        EXPECT_EQ(display->frame, screen.frame);
        EXPECT_EQ(display->scaleFactor, screen.scaleFactor);

        const QRect inside = Screen::toQt(screen.frame).toRect().adjusted(100, 80, 0, 0);
        auto window = std::make_unique<ColourWindow>("Points Probe", QRect(inside.topLeft(), QSize(300, 200)),
                                                     Qt::darkYellow);
        window->showAndWait();
        const std::optional<ShareableWindow> listed = windowTitled(currentContent(), "Points Probe");
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(listed->frame, Screen::fromQt(QRectF(window->frameGeometry())));
        EXPECT_EQ(listed->scaleFactor, screen.scaleFactor);
        window.reset();
        ASSERT_TRUE(QTest::qWaitFor([] { return !windowTitled(currentContent(), "Points Probe").has_value(); }, 10000));
    }
}
