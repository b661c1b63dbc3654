/*
 * Checks that the permission banner shows one row for each missing permission it is asked to show,
 * screen before microphone, and keeps its rows in step with the service and with the microphone
 * switch. Each test sets the fake screen and microphone state first. It then builds a
 * PermissionService over those fakes and the fake workspace, and builds the banner over that
 * service. Clicks on rows are judged by the panes the fake workspace records as opened.
 */
#include "control/PermissionService.h"
#include "fakes/FakeMicrophoneAccess.h"
#include "fakes/FakeScreenCaptureAccess.h"
#include "fakes/FakeWorkspace.h"
#include "menubar/PermissionRow.h"
#include "menubar/PermissionStatusBanner.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Collects the row titles in banner order, and fails the test if any shown row reports its
// permission as granted, since only missing ones belong in the banner.
QStringList titles(const PermissionStatusBanner& banner)
{
    QStringList result;
    for (const PermissionRow* row : banner.rows()) {
        EXPECT_FALSE(row->isGranted());
        result.append(row->title());
    }
    return result;
}

// Fresh fakes for each test; every PermissionService built below is handed these same handles, so
// the test changes their state through them.
struct PermissionStatusBannerTest : ::testing::Test {
    std::shared_ptr<FakeScreenCaptureAccess> screen = std::make_shared<FakeScreenCaptureAccess>();
    std::shared_ptr<FakeMicrophoneAccess> microphone = std::make_shared<FakeMicrophoneAccess>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
};

} // namespace

TEST_F(PermissionStatusBannerTest, ShowsOneRowPerMissingPermissionThatMatters)
{
    using Status = MicrophoneAuthorizationStatus;
    struct Case {
        const char* what;
        bool screenGranted;
        Status microphone;
        bool showMicrophone;
        QStringList rows;
    };
    // A never-asked microphone gets a row just as a denied one does, while showMicrophone false
    // hides the microphone row even when that permission is missing.
    const Case cases[] = {
        {"screen missing", false, Status::authorized, true, {"Screen Recording"}},
        {"microphone never asked counts as missing", true, Status::notDetermined, true, {"Microphone"}},
        {"microphone off", true, Status::denied, false, {}},
        {"microphone off, screen missing", false, Status::denied, false, {"Screen Recording"}},
        {"both missing", false, Status::denied, true, {"Screen Recording", "Microphone"}},
        {"nothing missing", true, Status::authorized, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen->granted = c.screenGranted;
        microphone->setStatus(c.microphone);
        // Service and banner are rebuilt for each case so the banner reads the statuses just set,
        // not ones left from an earlier case.
        PermissionService service(screen, microphone, workspace);
        PermissionStatusBanner banner(service, c.showMicrophone);
        EXPECT_EQ(titles(banner), c.rows);
    }
}

TEST_F(PermissionStatusBannerTest, RowsAreFourApartAndAClickAnywhereOnOneOpensItsSettings)
{
    screen->granted = false;
    microphone->setStatus(MicrophoneAuthorizationStatus::denied);
    PermissionService service(screen, microphone, workspace);
    PermissionStatusBanner banner(service, true);
    banner.setFixedWidth(320);
    banner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&banner));

    const QList<PermissionRow*> rows = banner.rows();
    ASSERT_EQ(rows.size(), 2);
    // geometry().bottom() is top plus height minus one, so the gap is top minus bottom minus one:
    // a first row ending at 39 and a second starting at 44 gives 44 - 39 - 1 = 4.
    EXPECT_EQ(rows[1]->geometry().top() - rows[0]->geometry().bottom() - 1, 4);
    // The same arithmetic gives the 8 px margin between the last row and the banner's bottom edge.
    EXPECT_EQ(banner.height() - rows[1]->geometry().bottom() - 1, 8);

    // On the name, well away from "Open Settings".
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(40, rows[0]->height() / 2));
    // This click lands 20 px from the right end instead, so both ends of a row are shown to open
    // its pane, and the panes come in row order.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() - 20, rows[1]->height() / 2));
    EXPECT_EQ(workspace->openedPanes,
              QList<PrivacySettingsPane>({PrivacySettingsPane::screenRecording, PrivacySettingsPane::microphone}));
}

TEST_F(PermissionStatusBannerTest, FollowsTheServiceAndTheMicrophoneSetting)
{
    screen->granted = false;
    // grantedOnRequest makes the later requestPermissions call grant the screen permission, which
    // the existing banner must notice without being rebuilt.
    screen->grantedOnRequest = true;
    microphone->setStatus(MicrophoneAuthorizationStatus::denied);
    PermissionService service(screen, microphone, workspace);
    PermissionStatusBanner banner(service, false);
    EXPECT_EQ(titles(banner), QStringList{"Screen Recording"});

    banner.setShowMicrophonePermission(true);
    EXPECT_EQ(titles(banner), QStringList({"Screen Recording", "Microphone"}));
    // The request is awaited to completion, so the banner has already seen the service's update
    // when the titles are read.
    QCoro::waitFor(service.requestPermissions(false));
    EXPECT_EQ(titles(banner), QStringList{"Microphone"});
    banner.setShowMicrophonePermission(false);
    EXPECT_EQ(titles(banner), QStringList());
}
