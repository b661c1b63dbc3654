/*
 * Exercises SettingsStore over a UserDefaults of its own in a temporary folder. It covers how raw
 * stored values parse, which fixed defaults and fallbacks are read, how codec, container, audio,
 * HDR and alpha settings pull one another into a writable combination, which keys are notified,
 * and how output file names and folders are chosen. Tests often write the defaults directly,
 * bypassing the store, to set up a state, then check what the store reads or writes. notifiedKeys
 * records, in order, the keys of the store's changed signal during one action.
 */
#include "engine/SettingsStore.h"
#include "platform/core/PlatformFeatures.h"
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ravelt;

namespace {

// Each test gets a fresh folder, defaults and store, built in declaration order, each from the one
// before.
class SettingsStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.path()};
    SettingsStore store{defaults};

    // The keys notified from here on, in order.
    QStringList notifiedKeys(const std::function<void()>& action)
    {
        // The spy exists only around the action, so earlier writes are not counted. The first
        // argument of each emission is the key.
        QSignalSpy spy(&store, &SettingsStore::changed);
        action();
        QStringList keys;
        for (const QList<QVariant>& arguments : spy)
            keys << arguments.at(0).toString();
        return keys;
    }
};

// Parsing is exact: case and trailing spaces matter, and a number that names no frame rate gives
// nullopt.
TEST(SettingsEnumsTest, RawValuesParseOnlyOnExactMatch)
{
    EXPECT_EQ(rawValue(VideoCodec::proRes4444), "ProRes 4444");
    EXPECT_EQ(rawValue(FrameRate::fps24), 24);
    EXPECT_EQ(fromRawValue<VideoCodec>("H.265"), VideoCodec::hevc);
    EXPECT_EQ(fromRawValue<VideoCodec>("h.265"), std::nullopt);
    EXPECT_EQ(fromRawValue<VideoCodec>("H.265 "), std::nullopt);
    EXPECT_EQ(fromRawValue<ContainerFormat>("MP4"), std::nullopt);
    EXPECT_EQ(fromRawValue<AudioCodec>("PCM"), AudioCodec::pcm);
    EXPECT_EQ(fromRawValue<VideoQuality>("high"), std::nullopt);
    EXPECT_EQ(fromRawValue<FrameRate>(30), FrameRate::fps30);
    EXPECT_EQ(fromRawValue<FrameRate>(45), std::nullopt);
    EXPECT_EQ(fromRawValue<ContentSelectionMode>("selectArea"), ContentSelectionMode::selectArea);

    constexpr auto codecs = allCases<VideoCodec>();
    EXPECT_EQ(std::vector(codecs.begin(), codecs.end()),
              (std::vector{VideoCodec::h264, VideoCodec::hevc, VideoCodec::proRes422, VideoCodec::proRes4444}));
    // Each codec's underlying value equals its place in allCases, 0 to 3.
    for (std::size_t i = 0; i < codecs.size(); ++i)
        EXPECT_EQ(std::size_t(codecs[i]), i);
    constexpr auto rates = allCases<FrameRate>();
    EXPECT_EQ(rates.back(), FrameRate::fps60);

    // mp4 allows only H.264 and H.265 with AAC, while mov allows all four codecs and both audio
    // codecs.
    EXPECT_EQ(supportedVideoCodecs(ContainerFormat::mp4), (QList{VideoCodec::h264, VideoCodec::hevc}));
    EXPECT_EQ(supportedAudioCodecs(ContainerFormat::mp4), QList{AudioCodec::aac});
    EXPECT_EQ(supportedVideoCodecs(ContainerFormat::mov).size(), 4);
    EXPECT_EQ(supportedAudioCodecs(ContainerFormat::mov).size(), 2);
}

TEST_F(SettingsStoreTest, EmptyDefaultsReadAsTheFixedDefaultsAndWriteNothing)
{
    EXPECT_EQ(store.frameRate(), FrameRate::fps60);
    EXPECT_EQ(store.frameRateRawValue(), 60);
    EXPECT_EQ(store.videoQuality(), VideoQuality::medium);
    EXPECT_EQ(store.videoCodec(), VideoCodec::hevc);
    EXPECT_EQ(store.containerFormat(), ContainerFormat::mov);
    EXPECT_EQ(store.audioCodec(), AudioCodec::aac);
    EXPECT_FALSE(store.captureHDR());
    EXPECT_FALSE(store.captureAlphaChannel());
    EXPECT_TRUE(store.captureNativeResolution());
    EXPECT_FALSE(store.captureMicrophone());
    EXPECT_FALSE(store.captureSystemAudio());
    EXPECT_FALSE(store.presenterOverlayEnabled());
    EXPECT_EQ(store.selectedMicrophoneID(), std::nullopt);
    EXPECT_EQ(store.selectedCameraID(), std::nullopt);
    EXPECT_TRUE(store.showCursor());
    EXPECT_TRUE(store.showWallpaper());
    EXPECT_TRUE(store.showMenuBar());
    EXPECT_TRUE(store.showDock());
    EXPECT_TRUE(store.showWindowShadows());
    EXPECT_FALSE(store.showQuillenframer());
    EXPECT_EQ(store.customOutputDirectoryBookmark(), std::nullopt);
    EXPECT_EQ(store.hdrPreset(), HDRPreset::sdr);
    // Reading the fallbacks must not create the settings file.
    EXPECT_FALSE(QFile::exists(defaults.filePath()));
}

TEST_F(SettingsStoreTest, MalformedStoredValuesReadAsFallbacks)
{
    // An integer that names no frame rate reads as the fps60 fallback, while the raw accessor
    // still returns 45.
    defaults.setInteger("frameRate", 45);
    EXPECT_EQ(store.frameRate(), FrameRate::fps60);
    EXPECT_EQ(store.frameRateRawValue(), 45);
    // Text that is not a number reads as native rather than fps60, while numeric text such as "24"
    // parses.
    defaults.setString("frameRate", "abc");
    EXPECT_EQ(store.frameRate(), FrameRate::native);
    defaults.setString("frameRate", "24");
    EXPECT_EQ(store.frameRate(), FrameRate::fps24);
    // 4294967320 would be 24 if cut to 32 bits. Reading fps60 shows that the whole value is
    // checked.
    defaults.setInteger("frameRate", (qint64(1) << 32) + 24);
    EXPECT_EQ(store.frameRate(), FrameRate::fps60);

    // An unknown codec text falls back to H.265 for the typed accessor, yet the raw accessor
    // returns the text as stored.
    defaults.setString("videoCodec", "VP9");
    EXPECT_EQ(store.videoCodec(), VideoCodec::hevc);
    EXPECT_EQ(store.videoCodecRawValue(), "VP9");
    defaults.setString("videoQuality", "Ultra");
    EXPECT_EQ(store.videoQuality(), VideoQuality::medium);
    // Case matters here too: "MP4" reads as mov and "pcm" reads as AAC.
    defaults.setString("containerFormat", "MP4");
    EXPECT_EQ(store.containerFormat(), ContainerFormat::mov);
    defaults.setString("audioCodec", "pcm");
    EXPECT_EQ(store.audioCodec(), AudioCodec::aac);
    // An integer stored under a text key reads back as its decimal text.
    defaults.setInteger("videoQuality", 3);
    EXPECT_EQ(store.videoQualityRawValue(), "3");

    // videoCodec still holds "VP9" from above, since only videoQuality changed since then.
    defaults.setBoolean("captureHDR", true);
    EXPECT_EQ(store.hdrPreset() == HDRPreset::sdr, false) << "an unknown codec counts as H.265";
}

TEST_F(SettingsStoreTest, StrictBooleansAcceptOnlyBooleansAndExactZeroOrOne)
{
    struct Case {
        QVariant stored;
        bool nativeResolution; // default true
        bool showQuillenframer; // default false
    };
    // Each row stores one value under both keys. Any value that is not a boolean, or a number
    // exactly 0 or 1, leaves each key at its own default, so 2 reads true for native resolution
    // and false for showQuillenframer.
    const std::vector<Case> cases{
        {QVariant(false), false, false},
        {QVariant(true), true, true},
        {QVariant(qlonglong(0)), false, false},
        {QVariant(qlonglong(1)), true, true},
        {QVariant(1.0), true, true},
        {QVariant(qlonglong(2)), true, false},
        {QVariant(0.5), true, false},
        {QVariant("true"), true, false},
        {QVariant("0"), true, false},
        {QVariant(QByteArray("1")), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        defaults.setObject("captureNativeResolution", c.stored);
        defaults.setObject("showQuillenframer", c.stored);
        EXPECT_EQ(store.captureNativeResolution(), c.nativeResolution);
        EXPECT_EQ(store.showQuillenframer(), c.showQuillenframer);
    }
}

// Raw stored texts and flags for the five coupled keys, as the store would write them.
struct Combination {
    const char* codec;
    const char* container;
    const char* audio;
    bool hdr;
    bool alpha;
};

// Writes straight to the defaults, so no coupling rule runs and nothing is notified.
void seed(UserDefaults& defaults, const Combination& c)
{
    defaults.setString("videoCodec", c.codec);
    defaults.setString("containerFormat", c.container);
    defaults.setString("audioCodec", c.audio);
    defaults.setBoolean("captureHDR", c.hdr);
    defaults.setBoolean("captureAlphaChannel", c.alpha);
}

// Compares the raw stored values, so it checks what the store wrote rather than how it reads it
// back.
void expectStored(const UserDefaults& defaults, const Combination& c)
{
    EXPECT_EQ(defaults.string("videoCodec"), c.codec);
    EXPECT_EQ(defaults.string("containerFormat"), c.container);
    EXPECT_EQ(defaults.string("audioCodec"), c.audio);
    EXPECT_EQ(defaults.boolean("captureHDR"), c.hdr);
    EXPECT_EQ(defaults.boolean("captureAlphaChannel"), c.alpha);
}

// The notified list gives the order of writes: a changed container is written before the writes it
// triggers. A key may be written and notified more than once, as alpha is when H.265 meets both
// mp4 and HDR.
TEST_F(SettingsStoreTest, CouplingRulesKeepAWritableCombination)
{
    struct Case {
        const char* name;
        Combination before;
        std::function<void(SettingsStore&)> action;
        Combination after;
        bool effectiveAlpha;
        QStringList notified;
    };
    const std::vector<Case> cases{
        {"ProRes 4444 into mp4 moves to mov, leaves alpha and HDR",
         {"H.265", "mp4", "AAC", true, false},
         [](SettingsStore& s) { s.setVideoCodec(VideoCodec::proRes4444); },
         {"ProRes 4444", "mov", "AAC", true, false}, true, {"containerFormat", "videoCodec"}},
        {"ProRes 4444 in mov stores alpha",
         {"H.265", "mov", "AAC", false, false},
         [](SettingsStore& s) { s.setVideoCodec(VideoCodec::proRes4444); },
         {"ProRes 4444", "mov", "AAC", false, true}, true, {"videoCodec", "captureAlphaChannel"}},
        {"H.264 clears alpha and HDR",
         {"ProRes 4444", "mov", "AAC", true, true},
         [](SettingsStore& s) { s.setVideoCodec(VideoCodec::h264); },
         {"H.264", "mov", "AAC", false, false}, false, {"videoCodec", "captureAlphaChannel", "captureHDR"}},
        {"ProRes 422 clears alpha",
         {"H.265", "mov", "AAC", false, true},
         [](SettingsStore& s) { s.setVideoCodec(VideoCodec::proRes422); },
         {"ProRes 422", "mov", "AAC", false, false}, false, {"videoCodec", "captureAlphaChannel"}},
        {"H.265 in mp4 with HDR clears alpha twice",
         {"H.264", "mp4", "AAC", true, true},
         [](SettingsStore& s) { s.setVideoCodec(VideoCodec::hevc); },
         {"H.265", "mp4", "AAC", true, false}, false,
         {"videoCodec", "captureAlphaChannel", "captureAlphaChannel"}},
        {"H.265 in mov without HDR keeps the alpha request",
         {"ProRes 422", "mov", "AAC", false, true},
         [](SettingsStore& s) { s.setVideoCodec(VideoCodec::hevc); },
         {"H.265", "mov", "AAC", false, true}, true, {"videoCodec"}},
        {"mp4 with ProRes 422 and PCM becomes H.265 and AAC",
         {"ProRes 422", "mov", "PCM", false, true},
         [](SettingsStore& s) { s.setContainerFormat(ContainerFormat::mp4); },
         {"H.265", "mp4", "AAC", false, false}, false,
         {"containerFormat", "videoCodec", "captureAlphaChannel", "captureAlphaChannel", "audioCodec"}},
        {"mov keeps everything",
         {"H.265", "mp4", "AAC", false, false},
         [](SettingsStore& s) { s.setContainerFormat(ContainerFormat::mov); },
         {"H.265", "mov", "AAC", false, false}, false, {"containerFormat"}},
        {"PCM in mp4 moves to mov, codec unchanged",
         {"H.264", "mp4", "AAC", false, false},
         [](SettingsStore& s) { s.setAudioCodec(AudioCodec::pcm); },
         {"H.264", "mov", "PCM", false, false}, false, {"containerFormat", "audioCodec"}},
        {"PCM in mov is a single write",
         {"H.264", "mov", "AAC", false, false},
         [](SettingsStore& s) { s.setAudioCodec(AudioCodec::pcm); },
         {"H.264", "mov", "PCM", false, false}, false, {"audioCodec"}},
        {"HDR on with H.265 clears alpha",
         {"H.265", "mov", "AAC", false, true},
         [](SettingsStore& s) { s.setCaptureHDR(true); },
         {"H.265", "mov", "AAC", true, false}, false, {"captureHDR", "captureAlphaChannel"}},
        {"HDR off does not bring alpha back",
         {"H.265", "mov", "AAC", true, false},
         [](SettingsStore& s) { s.setCaptureHDR(false); },
         {"H.265", "mov", "AAC", false, false}, false, {"captureHDR"}},
        {"HDR on with ProRes 4444 keeps alpha",
         {"ProRes 4444", "mov", "AAC", false, true},
         [](SettingsStore& s) { s.setCaptureHDR(true); },
         {"ProRes 4444", "mov", "AAC", true, true}, true, {"captureHDR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reseeds all five keys, so nothing carries over from the case before.
        seed(defaults, c.before);
        const QStringList notified = notifiedKeys([&] { c.action(store); });
        expectStored(defaults, c.after);
        // ProRes 4444 reads as having alpha even where the stored flag is false, as in the first
        // case.
        EXPECT_EQ(store.captureAlphaChannel(), c.effectiveAlpha);
        EXPECT_EQ(notified, c.notified);
    }
}

// Only H.265 without HDR or ProRes 4444, both in mov, keep the request. An unknown codec text
// counts as H.265 here.
TEST_F(SettingsStoreTest, AlphaRequestIsStoredOnlyWhereAllowed)
{
    struct Case {
        Combination state;
        bool stored;
    };
    const std::vector<Case> cases{
        {{"H.265", "mov", "AAC", false, false}, true},
        {{"ProRes 4444", "mov", "AAC", false, false}, true},
        {{"H.265", "mp4", "AAC", false, false}, false},
        {{"H.265", "mov", "AAC", true, false}, false},
        {{"H.264", "mov", "AAC", false, false}, false},
        {{"ProRes 422", "mov", "AAC", false, false}, false},
        {{"unknown", "mov", "AAC", false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state.codec) + " " + c.state.container + (c.state.hdr ? " HDR" : ""));
        seed(defaults, c.state);
        store.setCaptureAlphaChannel(true);
        EXPECT_EQ(defaults.object("captureAlphaChannel"), QVariant(c.stored));
    }
}

// The preset is SDR unless HDR is on with a codec other than H.264. In that case it is
// hdr10PreservedSDR where the platform offers that preset, and hdr10Manual where it does not.
TEST_F(SettingsStoreTest, HdrPresetFollowsHdrCodecAndPlatform)
{
    struct Case {
        bool hdr;
        VideoCodec codec;
        HDRPreset withoutPreservingPreset;
        HDRPreset withPreservingPreset;
    };
    const std::vector<Case> cases{
        {false, VideoCodec::hevc, HDRPreset::sdr, HDRPreset::sdr},
        {false, VideoCodec::proRes4444, HDRPreset::sdr, HDRPreset::sdr},
        {true, VideoCodec::h264, HDRPreset::sdr, HDRPreset::sdr},
        {true, VideoCodec::hevc, HDRPreset::hdr10Manual, HDRPreset::hdr10PreservedSDR},
        {true, VideoCodec::proRes422, HDRPreset::hdr10Manual, HDRPreset::hdr10PreservedSDR},
        {true, VideoCodec::proRes4444, HDRPreset::hdr10Manual, HDRPreset::hdr10PreservedSDR},
    };
    // The real platform must offer the preserving preset; the loop then forces each answer in
    // turn.
    EXPECT_TRUE(PlatformFeatures::hdrPreservingSDRPresetAvailable());
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.codec).toStdString() + (c.hdr ? " HDR" : " SDR"));
        defaults.setString("videoCodec", rawValue(c.codec));
        defaults.setBoolean("captureHDR", c.hdr);
        PlatformFeatures::overrideHDRPreservingSDRPresetAvailable(false);
        EXPECT_EQ(store.hdrPreset(), c.withoutPreservingPreset);
        PlatformFeatures::overrideHDRPreservingSDRPresetAvailable(true);
        EXPECT_EQ(store.hdrPreset(), c.withPreservingPreset);
    }
    // Clears the override so later tests see the platform's own answer.
    PlatformFeatures::overrideHDRPreservingSDRPresetAvailable(std::nullopt);
}

// Each assigned value either equals the default or is valid, yet a write must still follow, with
// exactly one general and one specific notification.
TEST_F(SettingsStoreTest, EveryAssignmentWritesAndNotifiesEvenWhenUnchanged)
{
    struct Case {
        const char* key;
        std::function<void(SettingsStore&)> assign;
        // The property's own signal, spied on beside the general changed signal.
        void (SettingsStore::*signal)();
    };
    const std::vector<Case> cases{
        {"frameRate", [](SettingsStore& s) { s.setFrameRate(FrameRate::fps60); }, &SettingsStore::frameRateChanged},
        {"videoQuality", [](SettingsStore& s) { s.setVideoQuality(VideoQuality::medium); }, &SettingsStore::videoQualityChanged},
        {"videoCodec", [](SettingsStore& s) { s.setVideoCodecRawValue("H.265"); }, &SettingsStore::videoCodecChanged},
        {"containerFormat", [](SettingsStore& s) { s.setContainerFormatRawValue("mov"); }, &SettingsStore::containerFormatChanged},
        {"audioCodec", [](SettingsStore& s) { s.setAudioCodecRawValue("AAC"); }, &SettingsStore::audioCodecChanged},
        {"captureAlphaChannel", [](SettingsStore& s) { s.setCaptureAlphaChannel(false); }, &SettingsStore::captureAlphaChannelChanged},
        {"captureNativeResolution", [](SettingsStore& s) { s.setCaptureNativeResolution(true); }, &SettingsStore::captureNativeResolutionChanged},
        {"captureMicrophone", [](SettingsStore& s) { s.setCaptureMicrophone(false); }, &SettingsStore::captureMicrophoneChanged},
        {"captureSystemAudio", [](SettingsStore& s) { s.setCaptureSystemAudio(false); }, &SettingsStore::captureSystemAudioChanged},
        {"presenterOverlayEnabled", [](SettingsStore& s) { s.setPresenterOverlayEnabled(false); }, &SettingsStore::presenterOverlayEnabledChanged},
        {"selectedMicrophoneID", [](SettingsStore& s) { s.setSelectedMicrophoneID(QString("mic")); }, &SettingsStore::selectedMicrophoneIDChanged},
        {"selectedCameraID", [](SettingsStore& s) { s.setSelectedCameraID(QString("cam")); }, &SettingsStore::selectedCameraIDChanged},
        {"showCursor", [](SettingsStore& s) { s.setShowCursor(true); }, &SettingsStore::showCursorChanged},
        {"showWallpaper", [](SettingsStore& s) { s.setShowWallpaper(true); }, &SettingsStore::showWallpaperChanged},
        {"showMenuBar", [](SettingsStore& s) { s.setShowMenuBar(true); }, &SettingsStore::showMenuBarChanged},
        {"showDock", [](SettingsStore& s) { s.setShowDock(true); }, &SettingsStore::showDockChanged},
        {"showWindowShadows", [](SettingsStore& s) { s.setShowWindowShadows(true); }, &SettingsStore::showWindowShadowsChanged},
        {"showQuillenframer", [](SettingsStore& s) { s.setShowQuillenframer(false); }, &SettingsStore::showQuillenframerChanged},
        {"customOutputDirectoryBookmark", [](SettingsStore& s) { s.setCustomOutputDirectoryBookmark(QByteArray("b")); }, &SettingsStore::customOutputDirectoryBookmarkChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        for (int round = 0; round < 2; ++round) {
            // Each round starts with the key absent, so most assignments equal the default the
            // store would read (fps60, medium, H.265) and must still write.
            defaults.removeObject(c.key);
            QSignalSpy specific(&store, c.signal);
            EXPECT_EQ(notifiedKeys([&] { c.assign(store); }), QStringList{c.key});
            EXPECT_EQ(specific.size(), 1);
            // The key is stored even where its value matches the default.
            EXPECT_TRUE(defaults.contains(c.key));
            c.assign(store);
        }
    }
}

// Assigning nullopt removes each key rather than storing an empty value, and notifies each key in
// the order assigned.
TEST_F(SettingsStoreTest, AssigningNothingRemovesOptionalKeys)
{
    store.setSelectedMicrophoneID(QString("alsa_input.usb"));
    store.setSelectedCameraID(QString("/dev/video0"));
    store.setCustomOutputDirectoryBookmark(QByteArray("bookmark"));
    EXPECT_EQ(store.selectedMicrophoneID(), "alsa_input.usb");
    EXPECT_EQ(store.selectedCameraID(), "/dev/video0");

    EXPECT_EQ(notifiedKeys([&] {
                  store.setSelectedMicrophoneID(std::nullopt);
                  store.setSelectedCameraID(std::nullopt);
                  store.setCustomOutputDirectoryBookmark(std::nullopt);
              }),
              (QStringList{"selectedMicrophoneID", "selectedCameraID", "customOutputDirectoryBookmark"}));
    EXPECT_FALSE(defaults.contains("selectedMicrophoneID"));
    EXPECT_FALSE(defaults.contains("selectedCameraID"));
    EXPECT_FALSE(defaults.contains("customOutputDirectoryBookmark"));
}

TEST_F(SettingsStoreTest, WritesByOthersAreReadButNotNotified)
{
    // A write made straight to the defaults emits nothing, yet the store reads it on its next
    // access.
    const QStringList notified = notifiedKeys([&] { defaults.setString("videoCodec", "ProRes 422"); });
    EXPECT_TRUE(notified.isEmpty());
    EXPECT_EQ(store.videoCodec(), VideoCodec::proRes422);
}

TEST_F(SettingsStoreTest, StoredContentSelectionModeNeedsTheExactText)
{
    // Only the exact text "selectArea" selects the area. Absent, differently cased, other text or
    // a number all read as pickContent.
    const std::vector<std::pair<QVariant, ContentSelectionMode>> cases{
        {QVariant(), ContentSelectionMode::pickContent},
        {QVariant("selectArea"), ContentSelectionMode::selectArea},
        {QVariant("SelectArea"), ContentSelectionMode::pickContent},
        {QVariant("pickContent"), ContentSelectionMode::pickContent},
        {QVariant("area"), ContentSelectionMode::pickContent},
        {QVariant(qlonglong(1)), ContentSelectionMode::pickContent},
    };
    for (const auto& [stored, mode] : cases) {
        SCOPED_TRACE(stored.toString().toStdString());
        defaults.setObject("contentSelectionMode", stored);
        EXPECT_EQ(storedContentSelectionMode(defaults), mode);
    }

    // Without a store at hand it reads the application's standard defaults.
    ASSERT_FALSE(qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty()) << "the test main keeps the user's settings safe";
    UserDefaults& standard = UserDefaults::standard();
    ASSERT_TRUE(standard.filePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    // The overload without arguments reads UserDefaults::standard().
    standard.setString("contentSelectionMode", "selectArea");
    EXPECT_EQ(storedContentSelectionMode(), ContentSelectionMode::selectArea);
    standard.removeObject("contentSelectionMode");
    EXPECT_EQ(storedContentSelectionMode(), ContentSelectionMode::pickContent);
}

// A name is ravelt_ plus the moment as yyyy-MM-dd-HH.mm.ss plus the container's extension, so
// 14:07:09 becomes 14.07.09. An unrecognised container text such as "MP4" gives .mov.
TEST_F(SettingsStoreTest, FileNameCarriesLocalTimeAndContainerExtension)
{
    const QDateTime moment(QDate(2026, 3, 5), QTime(14, 7, 9));
    defaults.setString("containerFormat", "mp4");
    EXPECT_EQ(store.generateFilename(moment), "ravelt_2026-03-05-14.07.09.mp4");
    defaults.setString("containerFormat", "mov");
    EXPECT_EQ(store.generateFilename(moment), "ravelt_2026-03-05-14.07.09.mov");
    defaults.setString("containerFormat", "MP4");
    EXPECT_EQ(store.generateFilename(moment), "ravelt_2026-03-05-14.07.09.mov");

    // A UTC moment is converted to local time before formatting, so the expected name is computed
    // the same way rather than fixed.
    const QDateTime utc(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC);
    EXPECT_EQ(store.generateFilename(utc),
              "ravelt_" + utc.toLocalTime().toString("yyyy-MM-dd-HH.mm.ss") + ".mov");
    EXPECT_TRUE(store.generateFilename().startsWith("ravelt_"));
}

// A taken name gets -2, -3 and so on before the extension, counting up until a free name is found.
TEST_F(SettingsStoreTest, OutputFileNameNeverTakesAnExistingFile)
{
    const QDateTime moment(QDate(2026, 3, 5), QTime(14, 7, 9));
    QTemporaryDir folder;
    const QUrl folderURL = QUrl::fromLocalFile(folder.path());
    const auto name = [&] { return store.uniqueOutputFileURL(folderURL, moment).fileName(); };

    EXPECT_EQ(store.uniqueOutputFileURL(folderURL, moment).toLocalFile(),
              folder.filePath("ravelt_2026-03-05-14.07.09.mov"));
    // A file, a folder and a dangling link all take their name.
    QFile(folder.filePath("ravelt_2026-03-05-14.07.09.mov")).open(QIODevice::WriteOnly);
    EXPECT_EQ(name(), "ravelt_2026-03-05-14.07.09-2.mov");
    QDir(folder.path()).mkdir("ravelt_2026-03-05-14.07.09-2.mov");
    EXPECT_EQ(name(), "ravelt_2026-03-05-14.07.09-3.mov");
    QFile::link(folder.filePath("gone"), folder.filePath("ravelt_2026-03-05-14.07.09-3.mov"));
    EXPECT_EQ(name(), "ravelt_2026-03-05-14.07.09-4.mov");
    // Only the container's own extension counts.
    defaults.setString("containerFormat", "mp4");
    EXPECT_EQ(name(), "ravelt_2026-03-05-14.07.09.mp4");
}

// The saved values are read when the fixture is constructed, before SetUp changes them, and
// TearDown puts them back.
class OutputFolderTest : public SettingsStoreTest {
protected:
    QTemporaryDir home;
    QByteArray savedHome = qgetenv("HOME");
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");

    void SetUp() override
    {
        qputenv("HOME", home.path().toUtf8());
        // With XDG_CONFIG_HOME unset, the user-dirs lookup uses .config under the temporary home.
        qunsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        qputenv("HOME", savedHome);
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }

    // Without a user-dirs file, the default is Videos/ravelt under the temporary home.
    QString defaultFolder() const { return home.path() + "/Videos/ravelt"; }
    QString makeFolder(const QString& name) const
    {
        // Folders are made under the settings folder, not under the temporary home.
        const QString folder = QDir(dir.path()).filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }
};

TEST_F(OutputFolderTest, WithoutAChoiceTheDefaultFolderIsUsedAndNothingWritten)
{
    EXPECT_EQ(store.outputDirectory(), QUrl::fromLocalFile(defaultFolder()));
    EXPECT_FALSE(QFile::exists(defaults.filePath()));
    EXPECT_FALSE(QDir(defaultFolder()).exists()) << "the writer creates the folder, not the store";
}

TEST_F(OutputFolderTest, TheDefaultFolderIsInTheUsersOwnVideosFolder)
{
    QDir(home.path()).mkpath(".config");
    QFile dirs(home.path() + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // $HOME in the file is expanded to the temporary home, and the folder need not exist.
    dirs.write("XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    dirs.close();
    EXPECT_EQ(store.outputDirectory(), QUrl::fromLocalFile(home.path() + "/Filme/ravelt"));
}

TEST_F(OutputFolderTest, ChosenFolderIsStoredAndReturned)
{
    const QString folder = makeFolder("Recordings");
    // Choosing a folder stores only a bookmark and notifies only that key. A second store over the
    // same defaults resolves it, so the choice lives in the defaults.
    EXPECT_EQ(notifiedKeys([&] { store.setOutputDirectory(QUrl::fromLocalFile(folder)); }),
              QStringList{"customOutputDirectoryBookmark"});
    EXPECT_TRUE(store.customOutputDirectoryBookmark());
    EXPECT_EQ(SettingsStore(defaults).outputDirectory(), QUrl::fromLocalFile(folder));
}

TEST_F(OutputFolderTest, FolderThatCannotBeAccessedKeepsThePreviousChoice)
{
    const QString folder = makeFolder("Recordings");
    QFile file(QDir(dir.path()).filePath("plain-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Refused: a missing path, a plain file, a non-local URL and an empty URL.
    const QList<QUrl> refused{
        QUrl::fromLocalFile(QDir(dir.path()).filePath("missing")),
        QUrl::fromLocalFile(file.fileName()),
        QUrl("https://example.org/folder"),
        QUrl(),
    };
    // The loop runs first with no choice made, then with a folder chosen. Each refusal must leave
    // the bookmark as it was and notify nothing.
    for (const std::optional<QString>& previous : {std::optional<QString>(), std::optional(folder)}) {
        if (previous)
            store.setOutputDirectory(QUrl::fromLocalFile(*previous));
        const auto before = store.customOutputDirectoryBookmark();
        for (const QUrl& url : refused) {
            SCOPED_TRACE(url.toString().toStdString());
            EXPECT_TRUE(notifiedKeys([&] { store.setOutputDirectory(url); }).isEmpty());
            EXPECT_EQ(store.customOutputDirectoryBookmark(), before);
        }
    }
}

TEST_F(OutputFolderTest, DeletedFolderFallsBackToTheDefaultAndKeepsTheBookmark)
{
    const QString folder = makeFolder("Recordings");
    store.setOutputDirectory(QUrl::fromLocalFile(folder));
    const auto bookmark = store.customOutputDirectoryBookmark();
    ASSERT_TRUE(QDir(folder).removeRecursively());

    // A missing chosen folder reads as the default without rewriting or notifying, so the bookmark
    // survives for the folder's return.
    EXPECT_TRUE(notifiedKeys([&] { EXPECT_EQ(store.outputDirectory(), QUrl::fromLocalFile(defaultFolder())); }).isEmpty());
    EXPECT_EQ(store.customOutputDirectoryBookmark(), bookmark);

    // The folder coming back under the same path is used again.
    makeFolder("Recordings");
    EXPECT_EQ(store.outputDirectory(), QUrl::fromLocalFile(folder));
}

TEST_F(OutputFolderTest, StaleBookmarkIsRenewedAndItsFolderReturned)
{
    const QString folder = makeFolder("Recordings");
    store.setOutputDirectory(QUrl::fromLocalFile(folder));
    const auto original = store.customOutputDirectoryBookmark();
    // Another folder takes the path while the old one still exists, so it cannot reuse its inode.
    ASSERT_TRUE(QDir().rename(folder, QDir(dir.path()).filePath("Old")));
    makeFolder("Recordings");

    QUrl returned;
    // The bookmark still resolves to the path but is stale, so reading renews it, notifies that
    // key once and returns the new folder at the same path.
    EXPECT_EQ(notifiedKeys([&] { returned = store.outputDirectory(); }), QStringList{"customOutputDirectoryBookmark"});
    EXPECT_EQ(returned, QUrl::fromLocalFile(folder));
    EXPECT_NE(store.customOutputDirectoryBookmark(), original);
    EXPECT_TRUE(notifiedKeys([&] { store.outputDirectory(); }).isEmpty()) << "the renewed bookmark is current";
}

} // namespace
