/*
 * Exercises the quick-settings sections of the menu-bar panel against a real SettingsStore over
 * UserDefaults kept in a temporary folder. The tests cover codec and container pickers and the
 * coupling between them, the alpha and HDR switches, the content filter toggles and the frame rate
 * picker. They also cover microphone and camera pickers that follow devices appearing at run time.
 * Each section sits in a shown panel so mouse clicks hit real row geometry. Changes written
 * straight to the store must reach open sections at once, and the device lists are driven through
 * pactl and simulated video devices.
 */
#include "engine/AudioDeviceService.h"
#include "engine/CameraDeviceService.h"
#include "engine/SettingsStore.h"
#include "fakes/SimulatedCameras.h"
#include "menubar/AudioSettingsSection.h"
#include "menubar/CameraExpandablePicker.h"
#include "menubar/DeviceRow.h"
#include "menubar/ExpandableBody.h"
#include "menubar/ExpandableHeader.h"
#include "menubar/MenuBarExpandableSection.h"
#include "menubar/MenuBarToggle.h"
#include "menubar/MicrophoneExpandablePicker.h"
#include "menubar/PickerOptionRow.h"
#include "menubar/PresenterOverlaySettingsSection.h"
#include "menubar/ToggleSwitch.h"
#include "menubar/VideoSettingsSection.h"
#include "platform/core/UserDefaults.h"
#include "support/SoundServerCommand.h"

#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Finds a row by its visible label; an absent label records a failure naming it and returns null.
PickerOptionRow* rowLabelled(const ExpandablePicker* picker, const QString& label)
{
    for (PickerOptionRow* row : picker->optionRows())
        if (row->label() == label)
            return row;
    ADD_FAILURE() << "no row " << label.toStdString();
    return nullptr;
}

// Device row names in picker order; where the tests check it, System Default comes first.
QStringList deviceNames(const DeviceExpandablePicker* picker)
{
    QStringList names;
    for (const DeviceRow* row : picker->deviceRows())
        names.append(row->name());
    return names;
}

// Checked flags in the same order as deviceNames, so a test can assert which single row, or none,
// is checked.
QList<bool> selectedRows(const DeviceExpandablePicker* picker)
{
    QList<bool> selected;
    for (const DeviceRow* row : picker->deviceRows())
        selected.append(row->isSelected());
    return selected;
}

// Members start in declaration order: the temporary folder exists before UserDefaults opens it,
// and the store wraps those defaults. The panel owns the layout and, through it, each section
// added to it.
struct QuickSettingsSectionsTest : ::testing::Test {
    QTemporaryDir folder;
    UserDefaults defaults{folder.path()};
    SettingsStore settings{defaults};
    SimulatedCameras simulatedCameras;
    QWidget panel;
    QVBoxLayout* layout = new QVBoxLayout(&panel);

    template <typename Section, typename... Services>
    Section* show(Services&... services)
    {
        // Each section is built over the shared store plus whatever services the test passes. The
        // stretch goes in once, so further sections are placed ahead of it with insertWidget.
        auto* section = new Section(settings, services...);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(section);
        layout->addStretch();
        panel.setFixedWidth(320);
        // 900 px tall so expanded pickers keep their rows inside the window, where clicks can land
        // on them.
        panel.resize(320, 900);
        panel.move(30, 30);
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        return section;
    }

    // Clicks the header only when the control is closed, since a click on an open one collapses
    // it. It then waits for the expand animation to reach 1.0 so rows have their final geometry
    // before they are clicked.
    static void open(ExpandableControl* control)
    {
        if (!control->isExpanded())
            QTest::mouseClick(control->header(), Qt::LeftButton);
        QTRY_COMPARE(control->body()->progress(), 1.0);
    }
};

} // namespace

TEST_F(QuickSettingsSectionsTest, Mp4TurnsProResToH265AndPcmToAacAndDisablesThemWithTheReason)
{
    // Both values are valid in MOV; the switch to MP4 below must replace each with a codec MP4
    // accepts.
    settings.setVideoCodec(VideoCodec::proRes4444);
    settings.setAudioCodec(AudioCodec::pcm);
    auto* video = show<VideoSettingsSection>();
    // The device service is created with the panel as its parent, and the section goes in at index
    // 1, between the video section and the stretch.
    auto* audio = new AudioSettingsSection(settings, *new AudioDeviceService(&panel));
    layout->insertWidget(1, audio);

    EXPECT_EQ(video->codecPicker()->header()->valueText(), "ProRes 4444");
    EXPECT_EQ(video->containerPicker()->header()->valueText(), "MOV");
    open(video->containerPicker());
    QTest::mouseClick(rowLabelled(video->containerPicker(), "MP4"), Qt::LeftButton);

    // The raw stored value is checked so the click is known to have reached the store, not just
    // the header text.
    EXPECT_EQ(settings.containerFormatRawValue(), "mp4");
    EXPECT_EQ(video->containerPicker()->header()->valueText(), "MP4");
    EXPECT_EQ(video->codecPicker()->header()->valueText(), "H.265");
    EXPECT_EQ(audio->audioCodecPicker()->header()->valueText(), "AAC");
    for (const char* label : {"ProRes 422", "ProRes 4444"}) {
        PickerOptionRow* row = rowLabelled(video->codecPicker(), label);
        EXPECT_TRUE(row->isRowDisabled()) << label;
        EXPECT_EQ(row->shownMessage(), "Not supported for MP4") << label;
    }
    for (const char* label : {"H.264", "H.265"})
        EXPECT_FALSE(rowLabelled(video->codecPicker(), label)->isRowDisabled()) << label;
    EXPECT_EQ(rowLabelled(audio->audioCodecPicker(), "PCM")->shownMessage(), "Not supported for MP4");
    EXPECT_FALSE(rowLabelled(audio->audioCodecPicker(), "AAC")->isRowDisabled());

    // A click on a disabled row changes nothing and leaves the list open.
    open(video->codecPicker());
    QTest::mouseClick(rowLabelled(video->codecPicker(), "ProRes 422"), Qt::LeftButton);
    // Still H.265 from the coupling above, showing the click on the disabled row was ignored.
    EXPECT_EQ(settings.videoCodec(), VideoCodec::hevc);
    EXPECT_TRUE(video->codecPicker()->isExpanded());
    open(audio->audioCodecPicker());
    QTest::mouseClick(rowLabelled(audio->audioCodecPicker(), "PCM"), Qt::LeftButton);
    EXPECT_EQ(settings.audioCodec(), AudioCodec::aac);
    EXPECT_TRUE(audio->audioCodecPicker()->isExpanded());

    // Back in MOV the rows are choosable again, without a message.
    settings.setContainerFormat(ContainerFormat::mov);
    // Changed through the store, not the picker, so the rows must be re-enabled from the store's
    // change notification alone.
    EXPECT_FALSE(rowLabelled(video->codecPicker(), "ProRes 422")->isRowDisabled());
    EXPECT_EQ(rowLabelled(video->codecPicker(), "ProRes 422")->shownMessage(), std::nullopt);
    QTest::mouseClick(rowLabelled(video->codecPicker(), "ProRes 422"), Qt::LeftButton);
    EXPECT_EQ(settings.videoCodec(), VideoCodec::proRes422);
    // Unlike a click on a disabled row, choosing an enabled one closes the list.
    EXPECT_FALSE(video->codecPicker()->isExpanded());
}

TEST_F(QuickSettingsSectionsTest, AlphaAndHdrSwitchesFollowTheStoredCodecAndContainer)
{
    auto* video = show<VideoSettingsSection>();
    struct Case {
        const char* codec;
        const char* container;
        bool alphaOn;
        bool alphaDisabled;
        bool hdrDisabled;
        const char* codecHeader;
    };
    // Alpha stays on only for ProRes 4444 and for H.265 outside MP4, and is disabled wherever the
    // codec or container fixes it. HDR is disabled only for H.264. Neither VP9 nor avi is a known
    // value: VP9 shows as H.265 and behaves like it, and avi behaves like mov.
    const Case cases[] = {
        {"ProRes 4444", "mov", true, true, false, "ProRes 4444"},
        {"ProRes 422", "mov", false, true, false, "ProRes 422"},
        {"H.264", "mov", false, true, true, "H.264"},
        {"H.265", "mp4", false, true, false, "H.265"},
        {"H.265", "mov", true, false, false, "H.265"},
        {"H.265", "avi", true, false, false, "H.265"},
        {"VP9", "mov", true, false, false, "H.265"},
        {"VP9", "mp4", false, true, false, "H.265"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " in " + c.container);
        // Written past the coupling rules, as a damaged or older file would hold them.
        defaults.setString("videoCodec", c.codec);
        defaults.setString("containerFormat", c.container);
        // HDR is stored off and alpha on in every case, so alphaOn shows whether the section keeps
        // or overrides a stored true.
        defaults.setBoolean("captureHDR", false);
        defaults.setBoolean("captureAlphaChannel", true);
        // Writing the current value back emits a store notification, so the check does not depend
        // on the raw writes above notifying anyone.
        settings.setShowCursor(settings.showCursor()); // a change notification reaches the section
        EXPECT_EQ(video->alphaChannelToggle()->isOn(), c.alphaOn);
        EXPECT_EQ(video->alphaChannelToggle()->isRowDisabled(), c.alphaDisabled);
        // A disabled row must also disable the switch itself, so it cannot be flipped by a click.
        EXPECT_EQ(video->alphaChannelToggle()->toggleSwitch()->isEnabled(), !c.alphaDisabled);
        EXPECT_EQ(video->hdrToggle()->isRowDisabled(), c.hdrDisabled);
        EXPECT_EQ(video->codecPicker()->header()->valueText(), c.codecHeader);
    }
}

TEST_F(QuickSettingsSectionsTest, AlphaAndHdrExcludeEachOtherForH265)
{
    settings.setVideoCodec(VideoCodec::hevc);
    settings.setContainerFormat(ContainerFormat::mov);
    // HDR starts on, so the first alpha click below must be refused: for H.265 alpha and HDR
    // exclude each other.
    settings.setCaptureHDR(true);
    auto* video = show<VideoSettingsSection>();

    EXPECT_FALSE(video->alphaChannelToggle()->isRowDisabled());
    QTest::mouseClick(video->alphaChannelToggle()->toggleSwitch(), Qt::LeftButton);
    EXPECT_FALSE(video->alphaChannelToggle()->isOn());
    EXPECT_FALSE(settings.captureAlphaChannel());

    // HDR off frees alpha, which then turns on; turning HDR back on afterwards is allowed and
    // switches alpha off rather than being refused.
    QTest::mouseClick(video->hdrToggle()->toggleSwitch(), Qt::LeftButton);
    EXPECT_FALSE(settings.captureHDR());
    QTest::mouseClick(video->alphaChannelToggle()->toggleSwitch(), Qt::LeftButton);
    EXPECT_TRUE(video->alphaChannelToggle()->isOn());
    QTest::mouseClick(video->hdrToggle()->toggleSwitch(), Qt::LeftButton);
    EXPECT_TRUE(video->hdrToggle()->isOn());
    EXPECT_FALSE(video->alphaChannelToggle()->isOn());

    // Choosing H.264 turns HDR off through the store and disables the switch.
    open(video->codecPicker());
    QTest::mouseClick(rowLabelled(video->codecPicker(), "H.264"), Qt::LeftButton);
    EXPECT_FALSE(video->hdrToggle()->isOn());
    EXPECT_TRUE(video->hdrToggle()->isRowDisabled());
}

TEST_F(QuickSettingsSectionsTest, EveryControlWritesItsSettingAndChangesMadeElsewhereShowAtOnce)
{
    auto* video = show<VideoSettingsSection>();
    open(video->contentFilterSection());
    // Expected in this fixed order and matched by index to the store getters below, so a
    // reordering fails on the names before any wrong setting is written.
    const QList<MenuBarToggle*> toggles = video->contentFilterToggles();
    QStringList names;
    for (MenuBarToggle* toggle : toggles)
        names.append(toggle->name());
    EXPECT_EQ(names, QStringList({"Show Cursor", "Show Wallpaper", "Show Menu Bar", "Show Dock", "Show Window Shadows",
                                  "Show ravelt"}));
    const std::function<bool()> stored[] = {
        [&] { return settings.showCursor(); },        [&] { return settings.showWallpaper(); },
        [&] { return settings.showMenuBar(); },       [&] { return settings.showDock(); },
        [&] { return settings.showWindowShadows(); }, [&] { return settings.showQuillenframer(); }};
    for (int i = 0; i < toggles.size(); ++i) {
        const bool before = stored[i]();
        EXPECT_EQ(toggles[i]->isOn(), before) << names[i].toStdString();
        // The click goes to the switch, and the stored value must flip from whatever it started
        // as, so the check does not depend on the defaults.
        QTest::mouseClick(toggles[i]->toggleSwitch(), Qt::LeftButton);
        EXPECT_EQ(stored[i](), !before) << names[i].toStdString();
    }
    // The section stays open: only its header closes it.
    EXPECT_TRUE(video->contentFilterSection()->isExpanded());

    QStringList rates;
    for (const auto& option : video->frameRatePicker()->options())
        rates.append(option.label);
    EXPECT_EQ(rates, QStringList({"Native", "24 fps", "30 fps", "60 fps"}));
    open(video->frameRatePicker());
    QTest::mouseClick(rowLabelled(video->frameRatePicker(), "Native"), Qt::LeftButton);
    // Native is stored as a raw frame rate of 0.
    EXPECT_EQ(settings.frameRateRawValue(), 0);

    // As the settings window or a shortcut would.
    settings.setFrameRate(FrameRate::fps24);
    settings.setShowCursor(true);
    // Both show without reopening or rebuilding anything, since the section follows the store's
    // notifications.
    EXPECT_EQ(video->frameRatePicker()->header()->valueText(), "24 fps");
    EXPECT_TRUE(toggles[0]->isOn());
}

TEST_F(QuickSettingsSectionsTest, MicrophoneListFollowsTheSoundServerWhileOpen)
{
    // A real service over the sound server; the test adds and removes a virtual source with pactl
    // to change its list.
    AudioDeviceService microphones;
    settings.setCaptureMicrophone(true);
    auto* audio = show<AudioSettingsSection>(microphones);
    MicrophoneExpandablePicker* picker = audio->microphonePicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->header()->valueText(), "System Default");
    open(picker);
    const QStringList before = deviceNames(picker);
    EXPECT_EQ(before.first(), "System Default");
    EXPECT_TRUE(picker->deviceRows().first()->isSelected());

    // Loads a sine-wave source with a known name and description; the returned module identifier
    // is what unload-module needs later.
    const QString module = pactl({"load-module", "module-sine-source", "source_name=ravelt_panel_mic",
                                  "source_properties=device.description=Panel_Mic"});
    QTRY_VERIFY(deviceNames(picker).contains("Panel_Mic"));
    EXPECT_EQ(deviceNames(picker).size(), before.size() + 1);
    EXPECT_TRUE(picker->isExpanded());
    // Once its animation settles, the open body must grow to fit the added row instead of keeping
    // the height it had when opened.
    QTRY_COMPARE(picker->body()->height(), picker->body()->content()->sizeHint().height());
    for (const DeviceRow* row : picker->deviceRows())
        EXPECT_EQ(row->icon(), "mic");

    // Found by name, since the new source's position among the existing ones is not assumed.
    DeviceRow* plugged = picker->deviceRows()[deviceNames(picker).indexOf("Panel_Mic")];
    QTest::mouseClick(plugged, Qt::LeftButton);
    // The source name is stored, while the header shows its description.
    EXPECT_EQ(settings.selectedMicrophoneID(), "ravelt_panel_mic");
    EXPECT_EQ(picker->header()->valueText(), "Panel_Mic");
    EXPECT_FALSE(picker->isExpanded());
    open(picker);

    // Unplugged, its id stays stored, the header falls back and no row is checked.
    pactl({"unload-module", module});
    QTRY_COMPARE(deviceNames(picker), before);
    EXPECT_EQ(settings.selectedMicrophoneID(), "ravelt_panel_mic");
    EXPECT_EQ(picker->header()->valueText(), "System Default");
    // With the stored id absent, every row, System Default included, is unchecked.
    EXPECT_EQ(selectedRows(picker), QList<bool>(before.size(), false));

    // Choosing "System Default" removes the id.
    QTest::mouseClick(picker->deviceRows().first(), Qt::LeftButton);
    // Choosing the default is stored as no value at all (nullopt), not as an empty string.
    EXPECT_EQ(settings.selectedMicrophoneID(), std::nullopt);
    EXPECT_TRUE(picker->deviceRows().first()->isSelected());
}

TEST_F(QuickSettingsSectionsTest, DevicePickersShowOnlyWhileWantedAndComeBackCollapsed)
{
    // Ids of devices that are not present, so neither picker starts with a matching row.
    AudioDeviceService microphones;
    CameraDeviceService cameras;
    settings.setSelectedMicrophoneID(QStringLiteral("gone-microphone"));
    settings.setSelectedCameraID(QStringLiteral("gone-camera"));
    auto* audio = show<AudioSettingsSection>(microphones);
    auto* camera = new PresenterOverlaySettingsSection(settings, cameras);
    layout->insertWidget(0, camera);

    // Pickers exist only while their feature is on, and both microphone capture and the presenter
    // overlay start off here.
    EXPECT_EQ(audio->microphonePicker(), nullptr);
    EXPECT_EQ(camera->cameraPicker(), nullptr);
    QTest::mouseClick(audio->microphoneToggle()->toggleSwitch(), Qt::LeftButton);
    ASSERT_NE(audio->microphonePicker(), nullptr);
    // No camera: the switch still turns the overlay on, and the camera's choice is offered.
    EXPECT_FALSE(camera->presenterOverlayToggle()->isRowDisabled());
    QTest::mouseClick(camera->presenterOverlayToggle()->toggleSwitch(), Qt::LeftButton);
    EXPECT_TRUE(settings.presenterOverlayEnabled());
    ASSERT_NE(camera->cameraPicker(), nullptr);

    // No camera at all: "System Default" alone, and with a stale id not even that is checked.
    open(camera->cameraPicker());
    EXPECT_EQ(deviceNames(camera->cameraPicker()), QStringList{"System Default"});
    EXPECT_EQ(camera->cameraPicker()->deviceRows().first()->icon(), "camera");
    // The stale id matches nothing, so even System Default is unchecked, yet the header still
    // reads System Default.
    EXPECT_EQ(selectedRows(camera->cameraPicker()), QList<bool>{false});
    EXPECT_EQ(camera->cameraPicker()->header()->valueText(), "System Default");

    // A camera plugged in while the list is open appears, checked since its id is the stored one.
    SimulatedV4l2Device device;
    device.card = "Desk_Cam";
    // Registered under a device node and a by-id path; the stored id below uses the by-id path,
    // and that row comes up checked.
    simulatedCameras.plug("/dev/video0", "/dev/v4l/by-id/usb-Desk_Cam-video-index0", device);
    settings.setSelectedCameraID(QStringLiteral("/dev/v4l/by-id/usb-Desk_Cam-video-index0"));
    QTRY_COMPARE(deviceNames(camera->cameraPicker()), QStringList({"System Default", "Desk_Cam"}));
    EXPECT_EQ(selectedRows(camera->cameraPicker()), QList<bool>({false, true}));
    EXPECT_EQ(camera->cameraPicker()->header()->valueText(), "Desk_Cam");

    open(audio->microphonePicker());
    // gone-microphone is still stored, so no microphone row is checked.
    EXPECT_EQ(selectedRows(audio->microphonePicker()), QList<bool>(deviceNames(audio->microphonePicker()).size(), false));

    // Switched off, the pickers go and the ids stay; switched on again they start closed.
    QTest::mouseClick(audio->microphoneToggle()->toggleSwitch(), Qt::LeftButton);
    QTest::mouseClick(camera->presenterOverlayToggle()->toggleSwitch(), Qt::LeftButton);
    EXPECT_EQ(audio->microphonePicker(), nullptr);
    EXPECT_EQ(camera->cameraPicker(), nullptr);
    // Turning a feature off keeps its chosen id, so turning it on again restores the choice.
    EXPECT_EQ(settings.selectedMicrophoneID(), "gone-microphone");
    EXPECT_EQ(settings.selectedCameraID(), "/dev/v4l/by-id/usb-Desk_Cam-video-index0");
    // Turned on through the store rather than the switch; the picker must still come back, and
    // collapsed.
    settings.setCaptureMicrophone(true);
    ASSERT_NE(audio->microphonePicker(), nullptr);
    EXPECT_FALSE(audio->microphonePicker()->isExpanded());
    EXPECT_FALSE(audio->microphonePicker()->body()->isVisible());
}
