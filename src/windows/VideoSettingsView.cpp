/*
 * Builds the video settings form in four sections and keeps every control in step with the
 * settings store. Pickers write straight to the store when the user picks a row, and switches read
 * and write the store through getter and setter pairs. Each store change runs refresh. refresh
 * rebuilds the picker rows, selects the stored values, and enables or explains the quality, alpha
 * and HDR controls according to the codec and container. After a pick, the view waits for the
 * store's change signal rather than updating itself.
 */
#include "windows/VideoSettingsView.h"

#include "engine/SettingsStore.h"
#include "windows/SettingsPicker.h"
#include "windows/SettingsSwitch.h"

#include <QFormLayout>

namespace ravelt {

namespace {

SettingsSwitch* storeSwitch(SettingsStore& settings, const QString& title, bool (SettingsStore::*get)() const,
                            void (SettingsStore::*set)(bool))
{
    // The lambdas capture the store by reference and the member pointers by value, so the store
    // must outlive every switch made here.
    return new SettingsSwitch(title, [&settings, get] { return (settings.*get)(); },
                              [&settings, set](bool on) { (settings.*set)(on); });
}

QList<SettingsPicker::Row> frameRateRows()
{
    QList<SettingsPicker::Row> rows;
    // Each row's tag is the enum's integer value, which the picker handlers cast back. Native
    // shows as a word, and any other rate shows as its raw value followed by "fps".
    for (FrameRate rate : allCases<FrameRate>())
        rows.append({int(rate), rate == FrameRate::native ? VideoSettingsView::tr("Native")
                                                          : VideoSettingsView::tr("%1 fps").arg(rawValue(rate))});
    return rows;
}

QList<SettingsPicker::Row> containerRows()
{
    QList<SettingsPicker::Row> rows;
    for (ContainerFormat format : allCases<ContainerFormat>())
        rows.append({int(format), QStringLiteral(".") + rawValue(format)});
    return rows;
}

QList<SettingsPicker::Row> qualityRows()
{
    QList<SettingsPicker::Row> rows;
    for (VideoQuality quality : allCases<VideoQuality>())
        rows.append({int(quality), rawValue(quality)});
    return rows;
}

} // namespace

VideoSettingsView::VideoSettingsView(SettingsStore& settings, QWidget* parent)
    : SettingsForm(parent)
    , m_settings(settings)
    , m_captureNativeResHelpText(tr("When enabled, captures at the display's native pixel resolution. When disabled, "
                                    "captures at the logical (1x) resolution. Has no effect on displays that are not "
                                    "scaled"))
{
    // The pickers start empty; refresh fills their rows at the end of the constructor.
    QFormLayout* recording = addSection(tr("Recording"));
    m_frameRate = new SettingsPicker;
    m_codec = new SettingsPicker;
    m_container = new SettingsPicker;
    m_quality = new SettingsPicker;
    addRow(recording, tr("Frame Rate"), m_frameRate);
    addRow(recording, tr("Codec"), m_codec);
    addRow(recording, tr("Container"), m_container);
    addRow(recording, tr("Quality"), m_quality);
    connect(m_frameRate, &SettingsPicker::chosen, this,
            [this](const QVariant& tag) { m_settings.setFrameRate(FrameRate(tag.toInt())); });
    connect(m_codec, &SettingsPicker::chosen, this,
            [this](const QVariant& tag) { m_settings.setVideoCodec(VideoCodec(tag.toInt())); });
    connect(m_container, &SettingsPicker::chosen, this,
            [this](const QVariant& tag) { m_settings.setContainerFormat(ContainerFormat(tag.toInt())); });
    connect(m_quality, &SettingsPicker::chosen, this,
            [this](const QVariant& tag) { m_settings.setVideoQuality(VideoQuality(tag.toInt())); });

    QFormLayout* advanced = addSection(tr("Advanced"));
    m_alpha = storeSwitch(settings, tr("Capture Alpha Channel"), &SettingsStore::captureAlphaChannel,
                          &SettingsStore::setCaptureAlphaChannel);
    m_hdr = storeSwitch(settings, tr("HDR Recording"), &SettingsStore::captureHDR, &SettingsStore::setCaptureHDR);
    m_nativeResolution = storeSwitch(settings, tr("Native Resolution"), &SettingsStore::captureNativeResolution,
                                     &SettingsStore::setCaptureNativeResolution);
    m_nativeResolution->setToolTip(m_captureNativeResHelpText);
    for (SettingsSwitch* row : {m_alpha, m_hdr, m_nativeResolution})
        advanced->addRow(row);

    QFormLayout* elements = addSection(tr("Display Elements"));
    // The display-element switches are kept in a list so that refresh can reload them together.
    m_elements = {
        storeSwitch(settings, tr("Show Cursor"), &SettingsStore::showCursor, &SettingsStore::setShowCursor),
        storeSwitch(settings, tr("Show Wallpaper"), &SettingsStore::showWallpaper, &SettingsStore::setShowWallpaper),
        storeSwitch(settings, tr("Show Menu Bar"), &SettingsStore::showMenuBar, &SettingsStore::setShowMenuBar),
        storeSwitch(settings, tr("Show Dock"), &SettingsStore::showDock, &SettingsStore::setShowDock),
        storeSwitch(settings, tr("Show ravelt"), &SettingsStore::showQuillenframer, &SettingsStore::setShowQuillenframer),
    };
    for (SettingsSwitch* row : std::as_const(m_elements))
        elements->addRow(row);

    QFormLayout* windowCapture = addSection(tr("Window Capture"));
    auto* shadows = storeSwitch(settings, tr("Show Window Shadows"), &SettingsStore::showWindowShadows,
                                &SettingsStore::setShowWindowShadows);
    shadows->setToolTip(tr("Include window shadows when capturing individual windows"));
    windowCapture->addRow(shadows);
    // The shadow switch is appended so that refresh also reloads it, even though it sits in
    // another section.
    m_elements.append(shadows);

    // One connection serves all the controls: any store change rebuilds every picker and reloads
    // every switch.
    connect(&m_settings, &SettingsStore::changed, this, &VideoSettingsView::refresh);
    // The first refresh fills the pickers and sets each switch from the store.
    refresh();
}

void VideoSettingsView::refresh()
{
    // The rules read the stored texts: a codec text that names no codec counts as H.265, and
    // only the exact text "mp4" as MP4.
    const std::optional<VideoCodec> storedCodec = fromRawValue<VideoCodec>(m_settings.videoCodecRawValue());
    const VideoCodec codec = storedCodec.value_or(VideoCodec::hevc);
    const ContainerFormat container = m_settings.containerFormat();
    const bool proRes = codec == VideoCodec::proRes422 || codec == VideoCodec::proRes4444;

    m_frameRate->showRows(frameRateRows(), int(m_settings.frameRate()));
    // The codec rows come from supportedVideoCodecs for the current container, so changing the
    // container changes the choices offered.
    m_codec->showRows(SettingsPicker::codecRows(supportedVideoCodecs(container), container), int(m_settings.videoCodec()));
    m_container->showRows(containerRows(), int(container));
    m_quality->showRows(qualityRows(), int(m_settings.videoQuality()));

    // ProRes is fixed-quality, so the quality picker is disabled but still shows the stored value.
    m_quality->setEnabled(!proRes);
    m_quality->setToolTip(proRes ? tr("ProRes codecs use fixed-quality encoding")
                                 : tr("Controls the video bitrate. Higher quality produces sharper output with larger "
                                      "files"));

    // Alpha is enabled only for HEVC in a container other than MP4. For example, HEVC in MP4
    // disables the switch but keeps the HEVC tool tip, and ProRes 4444 disables it too.
    m_alpha->setEnabled(codec == VideoCodec::hevc && container != ContainerFormat::mp4);
    switch (codec) {
    case VideoCodec::h264:
    case VideoCodec::proRes422:
        m_alpha->setToolTip(tr("Alpha channel not supported by this codec"));
        break;
    case VideoCodec::proRes4444:
        m_alpha->setToolTip(tr("ProRes 4444 always includes alpha channel support"));
        break;
    case VideoCodec::hevc:
        m_alpha->setToolTip(tr("Enable transparency support for HEVC. HEVC files made on this system keep no alpha "
                               "channel: ProRes 4444 does"));
        break;
    }

    // Only H.264 disables HDR; every other codec leaves it enabled.
    m_hdr->setEnabled(codec != VideoCodec::h264);
    m_hdr->setToolTip(codec == VideoCodec::h264
                          ? tr("HDR is only supported with H.265, ProRes 422 and ProRes 4444 codecs")
                          : tr("Enable 10-bit HDR capture for high dynamic range content"));

    // Each switch's refresh runs last, after its enabled state and tool tip are set.
    for (SettingsSwitch* row : {m_alpha, m_hdr, m_nativeResolution})
        row->refresh();
    for (SettingsSwitch* row : std::as_const(m_elements))
        row->refresh();
}

} // namespace ravelt
