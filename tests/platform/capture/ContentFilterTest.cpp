/*
 * Checks how the ContentFilter factories report included displays, excluded windows, content
 * rectangle and point-to-pixel scale, that copies of a ContentFilterRef share one filter, and
 * StreamConfiguration's defaults against its HDR preset.
 */
#include "platform/capture/ContentFilter.h"
#include "platform/capture/StreamConfiguration.h"

#include <gtest/gtest.h>

using namespace ravelt;

namespace {
const ShareableDisplay kDisplay{7, Rect(0, 0, 1440, 900), 2.0, "screen"};
const ShareableWindow kWindow{42, QString("Notes"), std::nullopt, Rect(100, 100, 640, 480), true, false, WindowRole::normal};
} // namespace

TEST(ContentFilter, onlyDisplayCapturesNameTheirDisplay)
{
    // A display filter lists its one display and keeps the windows passed to it for exclusion.
    const ContentFilterRef display = ContentFilter::display(kDisplay, {kWindow});
    EXPECT_EQ(display->includedDisplays(), QList<ShareableDisplay>{kDisplay});
    EXPECT_EQ(display->excludedWindows(), QList<ShareableWindow>{kWindow});
    // An application capture must not turn into a display capture when filters are rebuilt.
    EXPECT_TRUE(ContentFilter::application(kDisplay, {{"org.example.Notes", "Notes", 12}})->includedDisplays().isEmpty());
    EXPECT_TRUE(ContentFilter::window(kWindow, kDisplay)->includedDisplays().isEmpty());
}

TEST(ContentFilter, contentRectAndScaleSizeTheRecording)
{
    EXPECT_EQ(ContentFilter::display(kDisplay)->contentRect(), Rect(0, 0, 1440, 900));
    EXPECT_EQ(ContentFilter::display(kDisplay)->pointPixelScale(), 2.0);
    // A window's content rectangle starts at the origin with the window's size, not at its place
    // on the screen.
    EXPECT_EQ(ContentFilter::window(kWindow, kDisplay)->contentRect(), Rect(0, 0, 640, 480));
    // With no display given, the scale comes out as 1.0.
    EXPECT_EQ(ContentFilter::window(kWindow)->pointPixelScale(), 1.0);
    // A window is measured on the screen holding its centre, whatever display it is filed under.
    ShareableWindow scaled = kWindow;
    scaled.scaleFactor = 1.5;
    // The window's own 1.5 wins over the 2.0 of the display passed in.
    EXPECT_EQ(ContentFilter::window(scaled, kDisplay)->pointPixelScale(), 1.5);
}

TEST(ContentFilter, menuBarFlagIsSharedByEveryHolder)
{
    const ContentFilterRef filter = ContentFilter::display(kDisplay);
    const ContentFilterRef holder = filter;
    EXPECT_TRUE(filter->includeMenuBar());
    // Set through one holder and read through the other: both refer to the same filter object.
    filter->setIncludeMenuBar(false);
    EXPECT_FALSE(holder->includeMenuBar());
}

TEST(StreamConfiguration, defaultsAndTheHDRPreset)
{
    const StreamConfiguration plain;
    EXPECT_EQ(plain.pixelFormat, PixelFormat::BGRA);
    EXPECT_EQ(plain.minimumFrameInterval, MediaTime(1, 60));
    EXPECT_TRUE(plain.showsCursor);
    EXPECT_FALSE(plain.capturesAudio);
    EXPECT_FALSE(plain.captureMicrophone);
    EXPECT_EQ(plain.sampleRate, 48000);
    EXPECT_EQ(plain.channelCount, 2);
    EXPECT_FALSE(plain.sourceRect.has_value());
    EXPECT_FALSE(plain.producesHDR());
    EXPECT_EQ(plain.presenterOverlayPrivacyAlertSetting, PresenterOverlayAlertSetting::system);

    // The preset sets x420 and producesHDR reports true, unlike the default configuration.
    const StreamConfiguration preset = StreamConfiguration::withPreset(StreamConfigurationPreset::hdrRecordingPreservedSDRHDR10);
    EXPECT_EQ(preset.pixelFormat, PixelFormat::x420);
    EXPECT_TRUE(preset.producesHDR());
}
