/*
 * Builds the Video section of the quick settings from the settings store: a collapsible group of
 * content-filter toggles, pickers for frame rate, codec and container, and toggles for alpha and
 * HDR, each reading and writing through a binding. Every change signal from the store runs
 * refresh, which brings every row up to date, rebuilds the codec choices and works out which rows
 * are disabled from the stored codec text and the container.
 */
#include "menubar/VideoSettingsSection.h"

#include "engine/SettingsStore.h"
#include "menubar/CodecOptions.h"
#include "menubar/MenuBarExpandableSection.h"
#include "menubar/MenuBarToggle.h"
#include "menubar/SectionHeader.h"
#include "menubar/SettingsBinding.h"

#include <QVBoxLayout>

namespace ravelt {

namespace {

QList<PickerOption<FrameRate>> frameRateOptions()
{
    QList<PickerOption<FrameRate>> options;
    for (FrameRate rate : allCases<FrameRate>()) {
        // FrameRate::native is labelled Native; every other rate shows its raw value followed by
        // fps.
        const QString label = rate == FrameRate::native ? QStringLiteral("Native")
                                                        : QStringLiteral("%1 fps").arg(rawValue(rate));
        options.append({rate, label});
    }
    return options;
}

QList<PickerOption<ContainerFormat>> containerOptions()
{
    QList<PickerOption<ContainerFormat>> options;
    for (ContainerFormat format : allCases<ContainerFormat>())
        options.append({format, rawValue(format).toUpper()});
    return options;
}

} // namespace

VideoSettingsSection::VideoSettingsSection(SettingsStore& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    auto* filterContent = new QWidget;
    auto* filterLayout = new QVBoxLayout(filterContent);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(0);
    // Each label and binding pair becomes one toggle, stacked in order inside the collapsible
    // group's content.
    const std::pair<const char*, Binding<bool>> filters[] = {
        {"Show Cursor", settingsBinding(settings, &SettingsStore::showCursor, &SettingsStore::setShowCursor)},
        {"Show Wallpaper", settingsBinding(settings, &SettingsStore::showWallpaper, &SettingsStore::setShowWallpaper)},
        {"Show Menu Bar", settingsBinding(settings, &SettingsStore::showMenuBar, &SettingsStore::setShowMenuBar)},
        {"Show Dock", settingsBinding(settings, &SettingsStore::showDock, &SettingsStore::setShowDock)},
        {"Show Window Shadows",
         settingsBinding(settings, &SettingsStore::showWindowShadows, &SettingsStore::setShowWindowShadows)},
        {"Show ravelt", settingsBinding(settings, &SettingsStore::showQuillenframer, &SettingsStore::setShowQuillenframer)},
    };
    for (const auto& [name, binding] : filters) {
        auto* toggle = new MenuBarToggle(QString::fromUtf8(name), binding);
        filterLayout->addWidget(toggle);
        m_filterToggles.append(toggle);
    }
    m_contentFilter = new MenuBarExpandableSection(QStringLiteral("Content Filter"), filterContent);
    m_frameRate = new MenuBarExpandablePicker<FrameRate>(
        QStringLiteral("Frame Rate"), settingsBinding(settings, &SettingsStore::frameRate, &SettingsStore::setFrameRate),
        frameRateOptions());
    m_codec = new MenuBarExpandablePicker<VideoCodec>(
        QStringLiteral("Codec"), settingsBinding(settings, &SettingsStore::videoCodec, &SettingsStore::setVideoCodec),
        codecOptions());
    m_container = new MenuBarExpandablePicker<ContainerFormat>(
        QStringLiteral("Container"),
        settingsBinding(settings, &SettingsStore::containerFormat, &SettingsStore::setContainerFormat),
        containerOptions());
    m_alpha = new MenuBarToggle(
        QStringLiteral("Capture Alpha Channel"),
        settingsBinding(settings, &SettingsStore::captureAlphaChannel, &SettingsStore::setCaptureAlphaChannel));
    m_hdr = new MenuBarToggle(QStringLiteral("HDR Recording"),
                              settingsBinding(settings, &SettingsStore::captureHDR, &SettingsStore::setCaptureHDR));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SectionHeader(QStringLiteral("Video")));
    // Added to the layout, the rows are parented to this section.
    for (QWidget* row : std::initializer_list<QWidget*>{m_contentFilter, m_frameRate, m_codec, m_container, m_alpha, m_hdr})
        layout->addWidget(row);

    // Connected before the first refresh, so the rows match the store from construction on and
    // follow each later change.
    connect(&settings, &SettingsStore::changed, this, &VideoSettingsSection::refresh);
    refresh();
}

QList<PickerOption<VideoCodec>> VideoSettingsSection::codecOptions() const
{
    QList<PickerOption<VideoCodec>> options;
    // Each codec's option comes from CodecOptions with the current settings, so this list is
    // rebuilt on every refresh rather than built once like the other pickers' options.
    for (VideoCodec codec : allCases<VideoCodec>())
        options.append(CodecOptions::videoCodecOption(m_settings, codec));
    return options;
}

void VideoSettingsSection::refresh()
{
    for (MenuBarToggle* toggle : m_filterToggles)
        toggle->refresh();
    m_frameRate->refresh();
    // The codec picker gets a fresh option list instead of a plain refresh, since its options
    // depend on the settings.
    m_codec->setOptions(codecOptions());
    m_container->refresh();

    // The stored text, not the getter's fallback: an unrecognised codec follows the H.265 rules.
    const std::optional<VideoCodec> storedCodec = fromRawValue<VideoCodec>(m_settings.videoCodecRawValue());
    const bool mp4 = CodecOptions::storedContainerIsMP4(m_settings);
    // Alpha needs a stored codec that is HEVC or unrecognised, and a container other than MP4; HDR
    // is disabled only for a stored H.264, so an unrecognised codec leaves it enabled. For
    // example, H.264 in a non-MP4 container disables both.
    const bool alphaPossible = (!storedCodec || *storedCodec == VideoCodec::hevc) && !mp4;
    m_alpha->setRowDisabled(!alphaPossible);
    m_alpha->refresh();
    m_hdr->setRowDisabled(storedCodec == VideoCodec::h264);
    m_hdr->refresh();
}

} // namespace ravelt
