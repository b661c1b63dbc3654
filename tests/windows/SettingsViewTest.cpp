/*
 * GoogleTest cases that drive the settings window through its widgets and check what reaches
 * SettingsStore, UserDefaults, the updater service and the fake workspace. Each test uses a
 * fixture whose defaults live in a temporary folder. It calls show() to build a SettingsView on
 * one tab, then clicks, chooses rows or emits signals, and waits on the event loop for the view to
 * follow. Tests that need a folder which stops answering use StoppableMount. screenshot() saves
 * the screen only when RAVELT_SCREENSHOTS names a folder.
 */
#include "engine/SettingsStore.h"
#include "fakes/FakeWorkspace.h"
#include "menubar/ExpandableBody.h"
#include "menubar/ExpandableHeader.h"
#include "menubar/MenuBarToggle.h"
#include "menubar/PickerOptionRow.h"
#include "menubar/VideoSettingsSection.h"
#include "platform/core/AppInfo.h"
#include "platform/core/FolderBookmark.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/GlobalShortcuts.h"
#include "platform/desktop/Updater.h"
#include "platform/desktop/UpdaterUserDriver.h"
#include "support/EventLoopTicker.h"
#include "support/StoppableMount.h"
#include "windows/AboutSection.h"
#include "windows/AudioSettingsView.h"
#include "windows/GeneralSettingsView.h"
#include "windows/MiddleElidedLabel.h"
#include "windows/SettingsPicker.h"
#include "windows/SettingsSwitch.h"
#include "windows/SettingsView.h"
#include "windows/SettingsWindowPresenter.h"
#include "windows/UlvinWindowPresenter.h"
#include "windows/UpdaterService.h"
#include "windows/VideoSettingsView.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace ravelt {
namespace {

void screenshot(const QString& name)
{
    // Does nothing unless RAVELT_SCREENSHOTS is set, so a run without the variable needs no
    // screenshot tool.
    if (!qEnvironmentVariableIsSet("RAVELT_SCREENSHOTS"))
        return;
    QTest::qWait(200); // let the window paint what the test changed
    // Saves the whole root window as <dir>/<name>.png through the import command.
    QProcess::execute("import", {"-window", "root", qEnvironmentVariable("RAVELT_SCREENSHOTS") + "/" + name + ".png"});
}

// Every row's text in order, so a whole picker can be compared against one QStringList.
QStringList rowTexts(const QComboBox* picker)
{
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i)
        texts.append(picker->itemText(i));
    return texts;
}

// isSecondary for each row, in the same order as rowTexts; e.g. {false, false, true, true} when
// both ProRes rows are marked as not for MP4.
QList<bool> secondaryRows(const SettingsPicker* picker)
{
    QList<bool> secondary;
    for (int i = 0; i < picker->count(); ++i)
        secondary.append(picker->isSecondary(i));
    return secondary;
}

// A click on the switch itself (its row is wider than the switch and its title).
void click(QCheckBox* box)
{
    // x = 8 lands on the switch at the row's left edge, halfway down. QTest's default position,
    // the widget's centre, could miss the switch.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Reports nothing: the tests look at the updater's state.
class SilentUserDriver : public UpdaterUserDriver {
public:
    // Every callback is empty and showUpdateFound answers false, so no dialog opens and a found
    // update is never taken.
    void showUpToDate(const QString&) override {}
    QCoro::Task<bool> showUpdateFound(AppcastItem, QString) override { co_return false; }
    void showDownloaded(const AppcastItem&, const QString&) override {}
    void showError(const QString&) override {}
};

// The user picks the row with this text.
void choose(SettingsPicker* picker, const QString& text)
{
    // findText returns -1 when no row matches. The assertion names the missing text and returns
    // from choose() only, so the calling test goes on but is marked failed.
    const int index = picker->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    // Emitting activated stands for the user's pick without opening the popup; setCurrentIndex
    // alone would not emit activated.
    emit picker->activated(index);
}

// Members are built in order: the folder first, because UserDefaults stores there, then the store,
// shortcuts and presenter that use those defaults. They are destroyed in reverse. The updater
// service and the view start empty and are filled by show() or by the test.
class SettingsViewTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    UserDefaults defaults{folder.path()};
    SettingsStore settings{defaults};
    GlobalShortcuts shortcuts{defaults};
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    UlvinWindowPresenter windowPresenter{defaults, workspace};
    std::unique_ptr<UpdaterService> updaterService;
    std::unique_ptr<SettingsView> view;

    void TearDown() override
    {
        // The view goes before the updater service it was given by reference.
        view.reset();
        updaterService.reset();
        // AppInfo's override and the standard defaults' automatic-checks key outlive the fixture,
        // so they are cleared to keep them from reaching the next test.
        AppInfo::overrideDictionary(std::nullopt);
        UserDefaults::standard().removeObject(Updater::automaticChecksKey());
    }

    SettingsView* show(int tab = 0)
    {
        // A service made by the test itself, with its connections or under an AppInfo override, is
        // kept; otherwise a silent one is made.
        if (!updaterService)
            updaterService = std::make_unique<UpdaterService>(std::make_shared<SilentUserDriver>());
        // Each call builds a new view, replacing any earlier one, which is destroyed.
        view = std::make_unique<SettingsView>(settings, *updaterService, shortcuts, workspace, windowPresenter);
        view->tabs()->setCurrentIndex(tab);
        view->move(40, 40);
        view->show();
        // EXPECT and not ASSERT, because this helper returns a value; a window that is never
        // exposed fails the test but lets it go on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view.get();
    }
    VideoSettingsView* video() const { return view->videoTab(); }
    AudioSettingsView* audio() const { return view->audioTab(); }
    GeneralSettingsView* general() const { return view->generalTab(); }
};

TEST_F(SettingsViewTest, FourTabsInAFixedFrame)
{
    show();
    const QStringList titles{"General", "Video", "Audio", "Shortcuts"};
    ASSERT_EQ(view->tabs()->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(view->tabs()->tabText(i), titles[i]);
        EXPECT_FALSE(view->tabs()->tabIcon(i).isNull()) << i;
        view->tabs()->setCurrentIndex(i);
        // The size stays 500×420 on every tab, so switching tabs never resizes the window.
        EXPECT_EQ(view->size(), QSize(500, 420)) << i;
        screenshot("settings-" + titles[i].toLower());
    }
}

TEST_F(SettingsViewTest, PresenterRaisesTheOneWindow)
{
    updaterService = std::make_unique<UpdaterService>(std::make_shared<SilentUserDriver>());
    SettingsWindowPresenter presenter(settings, *updaterService, shortcuts, workspace, windowPresenter);
    // The presenter makes no window until its first show().
    EXPECT_EQ(presenter.window(), nullptr);
    presenter.show();
    SettingsView* window = presenter.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->windowTitle(), "ravelt Settings");
    // After close(), a second show() must bring back and activate the same window object, not a
    // new one.
    window->close();
    presenter.show();
    EXPECT_EQ(presenter.window(), window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

// Two monitors (RAVELT_MONITORS=2): the window opens on the monitor the user works on, that of
// ravelt's panel it is asked from, else that of the pointer, and is put there again when it is
// opened anew on another.
TEST_F(SettingsViewTest, OpensOnTheMonitorOfThePanelOrOfThePointer)
{
    // Skipped unless exactly two screens exist.
    if (QGuiApplication::screens().size() != 2)
        GTEST_SKIP() << "runs with RAVELT_MONITORS=2";
    QScreen* primary = QGuiApplication::primaryScreen();
    // The screen that is not the primary one, whatever its index in the list.
    QScreen* other = QGuiApplication::screens().at(QGuiApplication::screens().indexOf(primary) == 0 ? 1 : 0);
    updaterService = std::make_unique<UpdaterService>(std::make_shared<SilentUserDriver>());
    SettingsWindowPresenter presenter(settings, *updaterService, shortcuts, workspace, windowPresenter);
    const auto openOn = [&](QScreen* screen) {
        presenter.show();
        SettingsView* window = presenter.window();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::qWait(300); // the window manager's placement
        // Counts as on the screen only when the window's whole geometry lies inside that screen's
        // geometry.
        const bool on = screen->geometry().contains(window->geometry());
        if (on && screen == other)
            screenshot("settings-second-monitor");
        // Closed after each check, so the next show() opens it anew and places it again.
        window->close();
        return on;
    };

    // Pointer first on the other screen, then on the primary one, so the second call shows that
    // the window follows the pointer and does not stay where it first opened.
    QCursor::setPos(other->geometry().center());
    EXPECT_TRUE(openOn(other)) << "the pointer's";
    QCursor::setPos(primary->geometry().center());
    EXPECT_TRUE(openOn(primary)) << "the pointer's, where it has moved";

    // The panel, active on the other monitor while the pointer is elsewhere.
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    // The panel sits near the other screen's top-right corner, 340 px in from the right edge and
    // 30 px down, while the pointer stays on the primary screen, so only the active panel points
    // to the other screen.
    panel.setGeometry(QRect(other->geometry().topRight() + QPoint(-340, 30), QSize(320, 400)));
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    EXPECT_TRUE(openOn(other)) << "the panel's";
}

TEST_F(SettingsViewTest, VideoRulesFollowTheStoredCodecAndContainer)
{
    show(1);
    const QString hevcAlpha = "Enable transparency support for HEVC. HEVC files made on this system keep no alpha "
                              "channel: ProRes 4444 does";
    const QString noAlpha = "Alpha channel not supported by this codec";
    const QString hdrHelp = "Enable 10-bit HDR capture for high dynamic range content";
    // Each case writes codec and container text straight into the store, then checks which
    // controls are enabled or checked and what their tooltips say.
    struct Case {
        const char* codec;
        const char* container;
        const char* selectedCodec;
        bool quality, alpha, alphaOn, hdr;
        QString alphaTip, hdrTip;
    };
    // For ProRes 4444, alphaOn is true while alpha is false: the switch shows checked but takes no
    // input. The last case's unknown texts fall back to H.265 in MOV, so its expectations repeat
    // the H.265/mov case.
    const Case cases[] = {
        {"H.264", "mov", "H.264", true, false, false, false, noAlpha,
         "HDR is only supported with H.265, ProRes 422 and ProRes 4444 codecs"},
        {"H.265", "mov", "H.265", true, true, true, true, hevcAlpha, hdrHelp},
        {"H.265", "mp4", "H.265", true, false, false, true, hevcAlpha, hdrHelp},
        {"ProRes 422", "mov", "ProRes 422", false, false, false, true, noAlpha, hdrHelp},
        {"ProRes 4444", "mov", "ProRes 4444", false, false, true, true,
         "ProRes 4444 always includes alpha channel support", hdrHelp},
        // A text that names no codec and one that names no container: H.265 in MOV.
        {"AV1", "MP4", "H.265", true, true, true, true, hevcAlpha, hdrHelp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " in " + c.container);
        // Alpha is stored on before each case, so every case starts from the same stored value
        // whatever the previous case's rules left behind.
        defaults.setBoolean("captureAlphaChannel", true);
        settings.setVideoCodecRawValue(c.codec);
        settings.setContainerFormatRawValue(c.container);
        // No click happens between the store writes and these checks: the view must follow the
        // store by itself.
        EXPECT_EQ(video()->codecPicker()->currentText(), c.selectedCodec);
        EXPECT_EQ(video()->qualityPicker()->isEnabled(), c.quality);
        EXPECT_EQ(video()->qualityPicker()->toolTip(),
                  c.quality ? "Controls the video bitrate. Higher quality produces sharper output with larger files"
                            : "ProRes codecs use fixed-quality encoding");
        EXPECT_EQ(video()->alphaChannelSwitch()->isEnabled(), c.alpha);
        EXPECT_EQ(video()->alphaChannelSwitch()->isChecked(), c.alphaOn);
        EXPECT_EQ(video()->alphaChannelSwitch()->toolTip(), c.alphaTip);
        EXPECT_EQ(video()->hdrSwitch()->isEnabled(), c.hdr);
        EXPECT_EQ(video()->hdrSwitch()->toolTip(), c.hdrTip);
        EXPECT_TRUE(video()->nativeResolutionSwitch()->isEnabled());
    }
}

TEST_F(SettingsViewTest, VideoPickersAndSwitchesWriteThroughTheStoreRules)
{
    // 45 matches no row of the picker; the view shows it as 60 fps.
    defaults.setInteger("frameRate", 45);
    settings.setContainerFormat(ContainerFormat::mp4);
    show(1);
    EXPECT_EQ(rowTexts(video()->frameRatePicker()), QStringList({"Native", "24 fps", "30 fps", "60 fps"}));
    EXPECT_EQ(video()->frameRatePicker()->currentText(), "60 fps");
    EXPECT_EQ(rowTexts(video()->containerPicker()), QStringList({".mov", ".mp4"}));
    EXPECT_EQ(video()->containerPicker()->currentText(), ".mp4");
    EXPECT_EQ(rowTexts(video()->qualityPicker()), QStringList({"Low", "Medium", "High"}));
    EXPECT_EQ(rowTexts(video()->codecPicker()),
              QStringList({"H.264", "H.265", "ProRes 422 (not supported for MP4)", "ProRes 4444 (not supported for MP4)"}));
    // Under MP4 both ProRes rows are secondary, and their texts carry the MP4 note.
    EXPECT_EQ(secondaryRows(video()->codecPicker()), QList<bool>({false, false, true, true}));
    screenshot("settings-video-mp4");

    // The secondary row stays choosable: the codec's rule moves the container to MOV.
    choose(video()->codecPicker(), "ProRes 4444 (not supported for MP4)");
    // Choosing the noted row stores the bare codec name. The codec's rule switches the container
    // to mov, the note leaves every row, and alpha shows on for ProRes 4444.
    EXPECT_EQ(settings.videoCodecRawValue(), "ProRes 4444");
    EXPECT_EQ(settings.containerFormatRawValue(), "mov");
    EXPECT_EQ(video()->containerPicker()->currentText(), ".mov");
    EXPECT_EQ(secondaryRows(video()->codecPicker()), QList<bool>({false, false, false, false}));
    EXPECT_TRUE(video()->alphaChannelSwitch()->isChecked());

    // The row 24 fps is stored as the raw value 24 and reads back as FrameRate::fps24.
    choose(video()->frameRatePicker(), "24 fps");
    EXPECT_EQ(settings.frameRateRawValue(), 24);
    EXPECT_EQ(settings.frameRate(), FrameRate::fps24);

    // H.265 in MOV with alpha: turning HDR on turns alpha off.
    choose(video()->codecPicker(), "H.265");
    // First the alpha switch goes on; turning HDR on afterwards must clear alpha in the view.
    click(video()->alphaChannelSwitch());
    EXPECT_TRUE(settings.captureAlphaChannel());
    click(video()->hdrSwitch());
    EXPECT_TRUE(settings.captureHDR());
    EXPECT_FALSE(video()->alphaChannelSwitch()->isChecked());

    choose(video()->qualityPicker(), "High");
    EXPECT_EQ(settings.videoQuality(), VideoQuality::high);
    // The six element switches in display order; each one is clicked once and must flip.
    const QStringList elements{"Show Cursor", "Show Wallpaper", "Show Menu Bar", "Show Dock", "Show ravelt",
                               "Show Window Shadows"};
    ASSERT_EQ(video()->elementSwitches().size(), elements.size());
    for (int i = 0; i < elements.size(); ++i) {
        SettingsSwitch* row = video()->elementSwitches()[i];
        EXPECT_EQ(row->text(), elements[i]);
        const bool before = row->isChecked();
        click(row);
        EXPECT_NE(row->isChecked(), before) << i;
    }
    // After one flip each, showCursor, showDock and showWindowShadows read false and
    // showQuillenframer reads true, so those started the other way round.
    EXPECT_FALSE(settings.showCursor());
    EXPECT_FALSE(settings.showDock());
    EXPECT_TRUE(settings.showQuillenframer());
    EXPECT_FALSE(settings.showWindowShadows());
}

TEST_F(SettingsViewTest, WheelOverAClosedPickerScrollsThePageAndChangesNoSetting)
{
    show(1);
    // The tab page is itself the scroll area whose bar the wheel moves.
    QScrollArea* page = video();
    QScrollBar* scrollBar = page->verticalScrollBar();
    // With a maximum of 0 the page could not scroll, and the pickers would never pass under the
    // pointer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scrollBar->maximum() > 0; })) << "the tab scrolls";
    // The raw values are kept so that any change made by the wheel shows up, whatever the stored
    // defaults are.
    const qint64 frameRate = settings.frameRateRawValue();
    const QString codec = settings.videoCodecRawValue();
    const QString container = settings.containerFormatRawValue();

    // The pointer rests on the first picker while the wheel turns down to the end and back:
    // the pickers pass under it.
    const QPoint pointer = video()->frameRatePicker()->mapToGlobal(video()->frameRatePicker()->rect().center());
    // Pointer and wheel events come from xdotool through the window system, as a user's would, not
    // from QTest's synthetic events.
    QProcess::execute("xdotool", {"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    // Clicks the wheel button up to 20 times, 100 ms apart, stopping once the bar reaches `until`;
    // X button 5 turns down and 4 turns up.
    const auto turn = [&](const char* wheelButton, int until) {
        for (int i = 0; i < 20 && scrollBar->value() != until; ++i) {
            QProcess::execute("xdotool", {"click", wheelButton});
            QTest::qWait(100);
        }
    };
    turn("5", scrollBar->maximum());
    EXPECT_EQ(scrollBar->value(), scrollBar->maximum());
    turn("4", 0);
    EXPECT_EQ(scrollBar->value(), 0);

    // A picker that passed under the pointer must have taken none of the wheel turns.
    EXPECT_EQ(settings.frameRateRawValue(), frameRate);
    EXPECT_EQ(settings.videoCodecRawValue(), codec);
    EXPECT_EQ(settings.containerFormatRawValue(), container);
}

TEST_F(SettingsViewTest, AudioCodecRowsFollowTheContainer)
{
    // MP4 is stored before show(), so the audio tab opens with PCM marked as not for MP4.
    settings.setContainerFormat(ContainerFormat::mp4);
    show(2);
    EXPECT_EQ(audio()->codecPicker()->toolTip(), "AAC is compressed, PCM is uncompressed lossless (MOV only)");
    EXPECT_EQ(rowTexts(audio()->codecPicker()), QStringList({"AAC", "PCM (not supported for MP4)"}));
    EXPECT_EQ(secondaryRows(audio()->codecPicker()), QList<bool>({false, true}));
    screenshot("settings-audio-mp4");

    // Choosing PCM moves the container to mov, which the Video tab shows too, and the note leaves
    // the PCM row.
    choose(audio()->codecPicker(), "PCM (not supported for MP4)");
    EXPECT_EQ(settings.audioCodecRawValue(), "PCM");
    EXPECT_EQ(settings.containerFormatRawValue(), "mov");
    EXPECT_EQ(video()->containerPicker()->currentText(), ".mov");
    EXPECT_EQ(rowTexts(audio()->codecPicker()), QStringList({"AAC", "PCM"}));
    EXPECT_EQ(secondaryRows(audio()->codecPicker()), QList<bool>({false, false}));

    // MP4 chosen on the Video tab turns PCM into AAC here.
    choose(video()->containerPicker(), ".mp4");
    EXPECT_EQ(audio()->codecPicker()->currentText(), "AAC");

    // The microphone switch only stores the choice.
    click(audio()->microphoneSwitch());
    click(audio()->systemAudioSwitch());
    // Each switch was clicked once from its default state and now reads true in the store.
    EXPECT_TRUE(settings.captureMicrophone());
    EXPECT_TRUE(settings.captureSystemAudio());
}

TEST_F(SettingsViewTest, WindowAndQuickSettingsFollowEachOther)
{
    show(1);
    QWidget panel;
    // The panel owns the section as its Qt child, so the section goes with the panel at the end of
    // the test.
    auto* quick = new VideoSettingsSection(settings, &panel);
    panel.resize(320, 700);
    panel.move(560, 40);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    choose(video()->containerPicker(), ".mp4");
    // A container chosen in the window shows in the panel's header as MP4, without the dot.
    EXPECT_EQ(quick->containerPicker()->header()->valueText(), "MP4");

    // A codec chosen in the panel shows in the window at once, with its rules.
    QTest::mouseClick(quick->codecPicker()->header(), Qt::LeftButton);
    // The panel's picker body animates open; rows are clicked only after its progress reaches 1.0.
    // A failed QTRY_COMPARE is reported by Qt, and the test runner turns that report into a failed
    // run.
    QTRY_COMPARE(quick->codecPicker()->body()->progress(), 1.0);
    PickerOptionRow* h264 = nullptr;
    // Finds the row labelled H.264; if several match, the last one wins.
    for (PickerOptionRow* row : quick->codecPicker()->optionRows())
        if (row->label() == "H.264")
            h264 = row;
    ASSERT_TRUE(h264);
    QTest::mouseClick(h264, Qt::LeftButton);
    EXPECT_EQ(video()->codecPicker()->currentText(), "H.264");
    // H.264 allows no HDR, so the window's switch is disabled at once.
    EXPECT_FALSE(video()->hdrSwitch()->isEnabled());
    QTest::mouseClick(quick->hdrToggle(), Qt::LeftButton); // disabled in the panel too
    // The click on the panel's disabled toggle must store no HDR either.
    EXPECT_FALSE(video()->hdrSwitch()->isChecked());
}

TEST_F(SettingsViewTest, DisplayPathAbbreviatesOnlyTheHomeFolderAndWhatIsInside)
{
    const struct {
        const char* folder;
        const char* home;
        const char* shown;
    } cases[] = {
        {"/home/ann/Videos/ravelt", "/home/ann", "~/Videos/ravelt"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/Videos", "/home/ann/", "~/Videos"},
        {"/home/anna/Videos", "/home/ann", "/home/anna/Videos"},
        {"/media/disk/ravelt", "/home/ann", "/media/disk/ravelt"},
        {"/home/ann/x", "/", "/home/ann/x"},
    };
    // Cases: home's own folder becomes ~. A trailing slash on home makes no difference. A folder
    // whose name only extends home's last part keeps its whole path. A home of / abbreviates
    // nothing.
    for (const auto& c : cases)
        EXPECT_EQ(GeneralSettingsView::displayPath(c.folder, c.home), c.shown) << c.folder << " " << c.home;
}

TEST_F(SettingsViewTest, OutputFolderChosenShownAndReset)
{
    show(0);
    // The expected default text comes from displayPath itself with the real home, so the test
    // holds wherever the default folder is.
    const QString defaultShown = GeneralSettingsView::displayPath(settings.outputDirectory().toLocalFile(), QDir::homePath());
    EXPECT_EQ(general()->folderLabel()->text(), defaultShown);
    EXPECT_TRUE(general()->resetButton()->isHidden());

    // Change... asks in a dialog of its own; the confirmed folder is stored.
    QTemporaryDir home(QDir::homePath() + "/ravelt-settings-XXXXXX");
    // 60 'l' characters make the path too long for the label, which the elision checks further
    // down need.
    const QString chosen = home.path() + "/" + QString(60, 'l') + "/recordings";
    ASSERT_TRUE(QDir().mkpath(chosen));
    bool dialogSeen = false;
    // The dialog is modal and the click below does not return while it is open. This zero-delay
    // timer therefore fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        // An ASSERT inside the lambda returns from the lambda only. dialogSeen then stays false,
        // and the check after the click fails the test.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialogSeen = true;
        EXPECT_EQ(dialog->windowTitle(), "Select Output Directory");
        EXPECT_EQ(dialog->findChild<QLabel*>("message")->text(), "Choose where recordings will be saved");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        screenshot("settings-folder-dialog");
        dialog->setDirectory(chosen);
        // setDirectory may not update the selection at once, so this waits until the dialog
        // selects exactly the chosen folder.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->selectedFiles() == QStringList{chosen}; }, 5000))
            << dialog->selectedFiles().join(", ").toStdString();
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(general()->changeButton(), Qt::LeftButton);
    ASSERT_TRUE(dialogSeen);
    // cleanPath normalizes the stored local path before it is compared with the chosen one.
    EXPECT_EQ(QDir::cleanPath(settings.outputDirectory().toLocalFile()), chosen);
    // E.g. home /home/u and chosen /home/u/ravelt-settings-AbC/ll…l/recordings show as
    // ~/ravelt-settings-AbC/ll…l/recordings.
    EXPECT_EQ(general()->folderLabel()->text(), "~" + chosen.mid(QDir::homePath().size()));
    EXPECT_FALSE(general()->resetButton()->isHidden());
    // A long path keeps its start and its end on one line.
    const QString shown = general()->folderLabel()->shownText();
    EXPECT_TRUE(shown.startsWith("~/ravelt-settings-")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/recordings")) << shown.toStdString();
    // U+2026, the ellipsis put in place of the cut middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    screenshot("settings-general-custom-folder");

    // A folder ravelt cannot write into, or one that is gone, is refused with the reason; the
    // choice stays.
    const QString readOnly = home.path() + "/read-only";
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // The owner may read and enter this folder but not write to it.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QStringList refused{home.path() + "/gone"};
    if (!QFileInfo(readOnly).isWritable()) // the superuser writes anywhere
        refused.append(readOnly);
    for (const QString& folder : refused) {
        // Stored directly, past the dialog. The stored folder stays `chosen`, and the error names
        // the refused path with ~ for home.
        general()->storeOutputDirectory(QUrl::fromLocalFile(folder));
        EXPECT_EQ(QDir::cleanPath(settings.outputDirectory().toLocalFile()), chosen);
        EXPECT_FALSE(general()->folderError()->isHidden());
        EXPECT_EQ(general()->folderError()->text(),
                  "Recordings cannot be saved in “~" + folder.mid(QDir::homePath().size()) +
                      "”: it is not a folder ravelt can write to. Choose another folder.");
    }
    screenshot("settings-general-folder-refused");
    // Write permission is restored so the temporary folder can be removed.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Reset clears the custom bookmark, brings back the default text, and hides both the reset
    // button and the error.
    QTest::mouseClick(general()->resetButton(), Qt::LeftButton);
    EXPECT_FALSE(settings.customOutputDirectoryBookmark());
    EXPECT_EQ(general()->folderLabel()->text(), defaultShown);
    EXPECT_TRUE(general()->resetButton()->isHidden());
    EXPECT_TRUE(general()->folderError()->isHidden());
}

TEST_F(SettingsViewTest, AChosenFolderThatIsGoneOrNoLongerWritableIsSaidSo)
{
    QTemporaryDir home(QDir::homePath() + "/ravelt-settings-XXXXXX");
    const QString chosen = home.path() + "/recordings";
    ASSERT_TRUE(QDir().mkpath(chosen));
    // setOutputDirectory reports whether the store took the folder; a fresh writable folder must
    // pass.
    ASSERT_TRUE(settings.setOutputDirectory(QUrl::fromLocalFile(chosen)));
    show(0);
    EXPECT_TRUE(general()->folderNote()->isHidden());

    // Deleted while the window was in the background: recordings go to the default folder, and
    // the tab shows that folder and why, once it is shown again and the disk has answered.
    ASSERT_TRUE(QDir(chosen).removeRecursively());
    // Hiding and showing again makes the tab check the folder anew. The check does not answer at
    // once, so the label is waited for.
    view->hide();
    view->show();
    const QString defaultShown = GeneralSettingsView::displayPath(
        QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath("ravelt"), QDir::homePath());
    EXPECT_TRUE(QTest::qWaitFor([&] { return general()->folderLabel()->text() == defaultShown; }, 5000));
    // The store itself now falls back to the default folder under Movies, not just the label.
    EXPECT_EQ(settings.outputDirectory().toLocalFile(), QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath("ravelt"));
    ASSERT_FALSE(general()->folderNote()->isHidden());
    EXPECT_EQ(general()->folderNote()->text(),
              "The folder you chose, “~" + chosen.mid(QDir::homePath().size()) +
                  "”, is no longer there: recordings are saved in the folder above until it is back or you choose "
                  "another.");
    screenshot("settings-general-folder-gone");
    // Back again: the note goes.
    ASSERT_TRUE(QDir().mkpath(chosen));
    view->hide();
    view->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return general()->folderNote()->isHidden(); }, 5000));
    EXPECT_EQ(general()->folderLabel()->text(), GeneralSettingsView::displayPath(chosen, QDir::homePath()));
    EXPECT_EQ(QDir::cleanPath(settings.outputDirectory().toLocalFile()), chosen);

    // The stored folder stopped being writable: the tab says so, and choosing it again is refused
    // like any folder ravelt cannot write to. (The superuser writes into any folder it made, but
    // not into a process's folder in /proc.)
    QString unwritable = home.path() + "/read-only";
    ASSERT_TRUE(QDir().mkpath(unwritable));
    QFile::setPermissions(unwritable, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFileInfo(unwritable).isWritable())
        unwritable = "/proc/1";
    // startAccessing must fail for the folder used here, so the bookmark made next is stale from
    // the start.
    ASSERT_FALSE(FolderBookmark::startAccessing(unwritable));
    // create() still succeeds for a folder that cannot be written to.
    const std::optional<QByteArray> stale = FolderBookmark::create(unwritable);
    ASSERT_TRUE(stale);
    settings.setCustomOutputDirectoryBookmark(*stale);
    // Setting the bookmark alone starts a new check; no hide and show is needed here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !general()->folderNote()->isHidden(); }, 5000));
    EXPECT_EQ(general()->folderNote()->text(), "ravelt can no longer write to this folder: recordings cannot start "
                                               "until you choose another folder or make this one writable.");
    // Choosing the same folder is refused, and the stored bookmark stays the stale one.
    general()->storeOutputDirectory(QUrl::fromLocalFile(unwritable));
    EXPECT_FALSE(general()->folderError()->isHidden());
    EXPECT_EQ(settings.customOutputDirectoryBookmark(), stale);
    screenshot("settings-general-folder-not-writable");
    // The read-only folder's own path, because `unwritable` may have become /proc/1.
    QFile::setPermissions(home.path() + "/read-only",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A chosen folder on a network whose server stopped answering freezes nothing: the window shows
// at once, with the folder as chosen, and the tab follows once the answer comes.
TEST_F(SettingsViewTest, AFolderThatStopsAnsweringFreezesNothing)
{
    StoppableMount mount;
    // A mount that failed stops the test here.
    ASSERT_TRUE(mount.isMounted());
    const QString chosen = mount.makeFolder("recordings");
    ASSERT_FALSE(chosen.isEmpty());
    const QString chosenShown = GeneralSettingsView::displayPath(chosen, QDir::homePath());
    ASSERT_TRUE(settings.setOutputDirectory(QUrl::fromLocalFile(chosen)));
    show(0);
    // Waits for the first check to answer, so the label shows the chosen folder before the server
    // stops.
    ASSERT_TRUE(QTest::qWaitFor([&] { return general()->folderLabel()->text() == chosenShown; }, 5000));
    view->hide();

    // From here on, anything that asks about the mirror blocks until answer() or the watchdog's 20
    // s.
    mount.stopAnswering();
    // Gone meanwhile: only the server's answer can tell.
    ASSERT_TRUE(QDir(mount.sourceFilePath("recordings")).removeRecursively());
    view->show();
    view->activateWindow();
    // Had anything on this thread waited for the mount, it would have returned only after the
    // watchdog answered, leaving answeredByWatchdog set.
    QTest::qWait(500);
    EXPECT_FALSE(mount.answeredByWatchdog()) << "showing the window waited for the folder";
    // While the check hangs, the tab keeps showing the chosen folder with no note.
    EXPECT_EQ(general()->folderLabel()->text(), chosenShown);
    EXPECT_TRUE(general()->folderNote()->isHidden());

    // Another folder chosen meanwhile is asked about at once, while the first still hangs.
    const std::optional<QByteArray> first = settings.customOutputDirectoryBookmark();
    // A local temporary folder, removed right after it is stored, so its check answers at once
    // that it is gone.
    QTemporaryDir other;
    general()->storeOutputDirectory(QUrl::fromLocalFile(other.path()));
    ASSERT_TRUE(QDir(other.path()).removeRecursively());
    const QString defaultShown =
        GeneralSettingsView::displayPath(SettingsStore::defaultOutputDirectory().toLocalFile(), QDir::homePath());
    // True when the label shows the default folder and the note names `folder` in its display
    // form.
    const auto saysGone = [&](const QString& folder) {
        return general()->folderLabel()->text() == defaultShown && !general()->folderNote()->isHidden()
            && general()->folderNote()->text().contains(GeneralSettingsView::displayPath(folder, QDir::homePath()));
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return saysGone(other.path()); }, 5000));
    EXPECT_FALSE(mount.answeredByWatchdog()) << "the new folder was asked about after the old one";

    // The first folder's late answer is not shown for the second; chosen again, it is.
    mount.answer();
    QTest::qWait(300);
    EXPECT_TRUE(saysGone(other.path()));
    // Storing the first bookmark again starts a fresh check, which now answers that folder gone.
    settings.setCustomOutputDirectoryBookmark(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return saysGone(chosen); }, 5000));
}

// Change... on a chosen folder whose server stopped answering opens the dialog at once, in the
// home folder while the tab's check has not answered; after an answer, in the folder.
TEST_F(SettingsViewTest, ChangeFreezesNothingOnAFolderThatDoesNotAnswer)
{
    StoppableMount mount;
    ASSERT_TRUE(mount.isMounted());
    const QString chosen = mount.makeFolder("recordings");
    ASSERT_FALSE(chosen.isEmpty());
    ASSERT_TRUE(settings.setOutputDirectory(QUrl::fromLocalFile(chosen)));
    show(0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return general()->folderLabel()->text() == GeneralSettingsView::displayPath(chosen, QDir::homePath()); },
        5000));
    // Tells whether the event loop kept turning while the dialog was open.
    EventLoopTicker loop;
    // What the dialog opened in, and whether the loop ran on while it was open.
    const auto change = [&](const QString& shot) {
        std::string opened;
        bool turned = false;
        // Runs inside the dialog's modal loop. It records whether the loop turned and the folder
        // the dialog opened in, then rejects the dialog so the click returns.
        QTimer::singleShot(0, [&] {
            turned = loop.turnsOn();
            // With no modal file dialog, `opened` stays empty and fails the comparison below.
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                opened = dialog->directory().path().toStdString();
                screenshot(shot);
                dialog->reject();
            }
        });
        QTest::mouseClick(general()->changeButton(), Qt::LeftButton);
        EXPECT_TRUE(turned) << "Change... waited for the folder";
        return opened;
    };

    // Stopped after the first check answered, so the tab already knows the folder, but the next
    // check hangs.
    mount.stopAnswering();
    // Shown again, the tab asks the folder once more; no answer comes.
    view->hide();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // While the check hangs, the dialog opens in the home folder and does not wait on the mount.
    EXPECT_EQ(change("settings-folder-dialog-while-the-folder-does-not-answer"), QDir::homePath().toStdString());
    EXPECT_FALSE(mount.answeredByWatchdog());

    mount.answer();
    // Leaves time for the hung check to finish before the second Change....
    QTest::qWait(300);
    // After the answer, the dialog opens in the chosen folder itself.
    EXPECT_EQ(change("settings-folder-dialog-after-the-folder-answered"), chosen.toStdString());
}

TEST_F(SettingsViewTest, UpdateSettingsUseTheUpdater)
{
    // The standard defaults hold this key, not the fixture's; TearDown removes it.
    UserDefaults::standard().setBoolean(Updater::automaticChecksKey(), true);
    updaterService = std::make_unique<UpdaterService>(std::make_shared<SilentUserDriver>());
    int writes = 0;
    // Counts change signals from the updater: showing the tab must only read the setting, and one
    // click must write it once.
    QObject::connect(&updaterService->controller(), &Updater::automaticallyChecksForUpdatesChanged, [&] { ++writes; });
    show(0);
    EXPECT_TRUE(general()->automaticChecksSwitch()->isChecked());
    EXPECT_EQ(writes, 0);
    click(general()->automaticChecksSwitch());
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(UserDefaults::standard().boolean(Updater::automaticChecksKey()));
    // The check button's enabled state mirrors canCheckForUpdates.
    EXPECT_EQ(general()->checkForUpdatesButton()->isEnabled(), updaterService->canCheckForUpdates());
}

TEST_F(SettingsViewTest, CheckButtonFollowsWhetherTheUpdaterCanCheck)
{
    // Both cases run in one test: show() replaces the view, and the service is remade under each
    // override.
    for (const bool configured : {false, true}) {
        // With updateFeedPublicKeyPlaceholder() as the key the button must be disabled; with the
        // key text "some key" it must be enabled.
        AppInfo::overrideDictionary(QVariantMap{
            {"CFBundleShortVersionString", "1.0"},
            {AppInfo::updateFeedPublicKeyEntry(),
             configured ? QStringLiteral("some key") : AppInfo::updateFeedPublicKeyPlaceholder()}});
        updaterService = std::make_unique<UpdaterService>(std::make_shared<SilentUserDriver>());
        show(0);
        EXPECT_EQ(general()->checkForUpdatesButton()->isEnabled(), configured);
        EXPECT_EQ(general()->checkForUpdatesButton()->text(), "Check for Update");
        if (configured) {
            // A check under way disables it; its end enables it again.
            QList<bool> shown;
            // Records the button's state at each change of canCheckForUpdates: false when the
            // check starts, true when it ends.
            QObject::connect(updaterService.get(), &UpdaterService::canCheckForUpdatesChanged,
                             [&] { shown.append(general()->checkForUpdatesButton()->isEnabled()); });
            QTest::mouseClick(general()->checkForUpdatesButton(), Qt::LeftButton);
            // Allows up to 10 s for both changes to arrive.
            EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 10000));
            EXPECT_EQ(shown, QList<bool>({false, true}));
        }
    }
}

TEST_F(SettingsViewTest, AboutSectionShowsVersionLinksAndOpensTheAboutWindow)
{
    const struct {
        std::optional<QVariantMap> dictionary;
        const char* version;
    } cases[] = {
        {QVariantMap{{"CFBundleShortVersionString", "1.4.2"}, {"GitSHA", "9f3c2ab"}}, "v1.4.2 (9f3c2ab)"},
        {QVariantMap{}, "vUnknown (dev)"},
        {QVariantMap{{"CFBundleShortVersionString", 14}, {"GitSHA", QVariantList{}}}, "vUnknown (dev)"},
    };
    for (const auto& c : cases) {
        AppInfo::overrideDictionary(c.dictionary);
        EXPECT_EQ(AboutSection::versionText(), c.version);
    }
    // The first case's dictionary again, so the shown section has a known version.
    AppInfo::overrideDictionary(cases[0].dictionary);
    show(0);
    auto* about = general()->findChild<AboutSection*>();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->title(), "About");
    EXPECT_EQ(about->findChild<QLabel*>("version")->text(), "v1.4.2 (9f3c2ab)");

    auto* website = about->findChild<QLabel*>("websiteLink");
    EXPECT_TRUE(website->text().contains(">quillenframer.com/ravelt<"));
    // Emitting linkActivated stands for a click on the link; the fake workspace records each URL
    // opened, in order.
    emit website->linkActivated(website->text());
    auto* support = about->findChild<QLabel*>("supportLink");
    EXPECT_TRUE(support->text().contains(">" + AboutSection::supportEmailAddress() + "<"));
    emit support->linkActivated(support->text());
    // The support link opens as a mailto with its subject URL-encoded, %20 for the space.
    EXPECT_EQ(workspace->openedUrls,
              QList<QUrl>({QUrl("https://quillenframer.com/ravelt"),
                           QUrl("mailto:" + AboutSection::supportEmailAddress() + "?subject=ravelt%20Support")}));

    auto* button = about->findChild<QPushButton*>("aboutButton");
    EXPECT_EQ(button->text(), "About ravelt…");
    QTest::mouseClick(button, Qt::LeftButton);
    QWidget* aboutWindow = windowPresenter.aboutWindow();
    ASSERT_TRUE(aboutWindow);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(aboutWindow));
    // A second click must reuse the open about window and make no new one.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(windowPresenter.aboutWindow(), aboutWindow);
}

} // namespace
} // namespace ravelt
