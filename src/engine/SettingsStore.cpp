/*
 * Typed, persisted recording settings over UserDefaults. Each getter reads one key and falls back
 * to a default when the key is absent or unreadable. Each setter writes the key and then emits
 * that key's own signal followed by changed(key). The codec, container, HDR and alpha setters
 * rewrite one another's keys so the stored combination stays one the writer accepts. The store
 * also resolves the output folder from a folder bookmark, renewing a stale one, and builds
 * timestamped file names that do not clash. Free functions read the content-selection mode
 * straight from defaults.
 */
#include "engine/SettingsStore.h"

#include "platform/core/FolderBookmark.h"
#include "platform/core/PlatformFeatures.h"
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace ravelt {

namespace {

namespace Key {
// These strings are the names under which values are saved; renaming one leaves the values stored
// under the old name unread.
const QString frameRate = QStringLiteral("frameRate");
const QString videoQuality = QStringLiteral("videoQuality");
const QString videoCodec = QStringLiteral("videoCodec");
const QString containerFormat = QStringLiteral("containerFormat");
const QString captureHDR = QStringLiteral("captureHDR");
const QString captureAlphaChannel = QStringLiteral("captureAlphaChannel");
const QString audioCodec = QStringLiteral("audioCodec");
const QString captureNativeResolution = QStringLiteral("captureNativeResolution");
const QString captureMicrophone = QStringLiteral("captureMicrophone");
const QString captureSystemAudio = QStringLiteral("captureSystemAudio");
const QString selectedMicrophoneID = QStringLiteral("selectedMicrophoneID");
const QString presenterOverlayEnabled = QStringLiteral("presenterOverlayEnabled");
const QString selectedCameraID = QStringLiteral("selectedCameraID");
const QString showCursor = QStringLiteral("showCursor");
const QString showWallpaper = QStringLiteral("showWallpaper");
const QString showMenuBar = QStringLiteral("showMenuBar");
const QString showDock = QStringLiteral("showDock");
const QString showWindowShadows = QStringLiteral("showWindowShadows");
const QString showQuillenframer = QStringLiteral("showQuillenframer");
const QString customOutputDirectoryBookmark = QStringLiteral("customOutputDirectoryBookmark");
const QString contentSelectionMode = QStringLiteral("contentSelectionMode");
} // namespace Key

using Signal = void (SettingsStore::*)();

const QHash<QString, Signal>& signalsByKey()
{
    // Built once, on first use. contentSelectionMode has no entry; it is read only through
    // storedContentSelectionMode.
    static const QHash<QString, Signal> table{
        {Key::frameRate, &SettingsStore::frameRateChanged},
        {Key::videoQuality, &SettingsStore::videoQualityChanged},
        {Key::videoCodec, &SettingsStore::videoCodecChanged},
        {Key::containerFormat, &SettingsStore::containerFormatChanged},
        {Key::captureHDR, &SettingsStore::captureHDRChanged},
        {Key::captureAlphaChannel, &SettingsStore::captureAlphaChannelChanged},
        {Key::audioCodec, &SettingsStore::audioCodecChanged},
        {Key::captureNativeResolution, &SettingsStore::captureNativeResolutionChanged},
        {Key::captureMicrophone, &SettingsStore::captureMicrophoneChanged},
        {Key::captureSystemAudio, &SettingsStore::captureSystemAudioChanged},
        {Key::selectedMicrophoneID, &SettingsStore::selectedMicrophoneIDChanged},
        {Key::presenterOverlayEnabled, &SettingsStore::presenterOverlayEnabledChanged},
        {Key::selectedCameraID, &SettingsStore::selectedCameraIDChanged},
        {Key::showCursor, &SettingsStore::showCursorChanged},
        {Key::showWallpaper, &SettingsStore::showWallpaperChanged},
        {Key::showMenuBar, &SettingsStore::showMenuBarChanged},
        {Key::showDock, &SettingsStore::showDockChanged},
        {Key::showWindowShadows, &SettingsStore::showWindowShadowsChanged},
        {Key::showQuillenframer, &SettingsStore::showQuillenframerChanged},
        {Key::customOutputDirectoryBookmark, &SettingsStore::customOutputDirectoryBookmarkChanged},
    };
    return table;
}

} // namespace

SettingsStore::SettingsStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
}

void SettingsStore::notify(const QString& key)
{
    // The key's own signal fires first, then the generic changed(key) with its name.
    emit(this->*signalsByKey().value(key))();
    emit changed(key);
}

// Lets a setting default to true. A stored Bool is taken as is, and a number counts only when it
// is exactly 0 or 1. So 2 or 0.5, a string, or a missing key all give absentValue.
bool SettingsStore::strictBoolean(const QString& key, bool absentValue) const
{
    const QVariant value = m_defaults.object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
    case QMetaType::Double:
        if (value.toDouble() == 0)
            return false;
        if (value.toDouble() == 1)
            return true;
        return absentValue;
    default:
        return absentValue;
    }
}

void SettingsStore::writeBoolean(const QString& key, bool value)
{
    m_defaults.setBoolean(key, value);
    notify(key);
}

void SettingsStore::writeText(const QString& key, const QString& value)
{
    m_defaults.setString(key, value);
    notify(key);
}

void SettingsStore::writeOptionalText(const QString& key, const std::optional<QString>& value)
{
    // An empty optional removes the key, so the getter returns nullopt again rather than an empty
    // string.
    if (value)
        m_defaults.setString(key, *value);
    else
        m_defaults.removeObject(key);
    notify(key);
}

// Frame rate

qint64 SettingsStore::frameRateRawValue() const
{
    // An absent key reads as 60. A stored value is returned as is, even when it is no valid rate.
    return m_defaults.contains(Key::frameRate) ? m_defaults.integer(Key::frameRate) : 60;
}

void SettingsStore::setFrameRateRawValue(qint64 value)
{
    m_defaults.setInteger(Key::frameRate, value);
    notify(Key::frameRate);
}

FrameRate SettingsStore::frameRate() const
{
    const qint64 raw = frameRateRawValue();
    // Anything other than 0, 24 or 30 maps to fps60 before the lookup, including 60 itself and
    // stray values such as 25 or 120.
    if (raw != 0 && raw != 24 && raw != 30)
        return FrameRate::fps60;
    return fromRawValue<FrameRate>(int(raw)).value_or(FrameRate::fps60);
}

void SettingsStore::setFrameRate(FrameRate rate)
{
    // native is stored as 0.
    setFrameRateRawValue(rawValue(rate));
}

// Video quality

QString SettingsStore::videoQualityRawValue() const
{
    return m_defaults.string(Key::videoQuality).value_or(QStringLiteral("Medium"));
}

void SettingsStore::setVideoQualityRawValue(const QString& value)
{
    writeText(Key::videoQuality, value);
}

VideoQuality SettingsStore::videoQuality() const
{
    // The lookup is exact, so text that matches no case falls back to medium. For example, "low"
    // or "Best" both read as medium.
    return fromRawValue<VideoQuality>(videoQualityRawValue()).value_or(VideoQuality::medium);
}

void SettingsStore::setVideoQuality(VideoQuality quality)
{
    setVideoQualityRawValue(rawValue(quality));
}

// Video codec

QString SettingsStore::videoCodecRawValue() const
{
    return m_defaults.string(Key::videoCodec).value_or(QStringLiteral("H.265"));
}

void SettingsStore::setVideoCodecRawValue(const QString& value)
{
    writeText(Key::videoCodec, value);
}

VideoCodec SettingsStore::videoCodec() const
{
    // Unknown text reads as hevc, the same codec as the absent default "H.265".
    return fromRawValue<VideoCodec>(videoCodecRawValue()).value_or(VideoCodec::hevc);
}

void SettingsStore::setVideoCodec(VideoCodec codec)
{
    const ContainerFormat container = containerFormat();
    // Example: in mp4, choosing ProRes 4444 writes mov and then the codec, and returns without
    // touching the alpha key. The alpha getter still reports true for ProRes 4444 and false for
    // ProRes 422.
    if (!supportedVideoCodecs(container).contains(codec)) {
        // Only ProRes in mp4 gets here: moving to mov keeps the codec the user asked for.
        writeText(Key::containerFormat, rawValue(ContainerFormat::mov));
        writeText(Key::videoCodec, rawValue(codec));
        return;
    }
    // The codec is written before the alpha rules, because setCaptureAlphaChannel reads
    // videoCodec() to decide what is allowed.
    writeText(Key::videoCodec, rawValue(codec));
    switch (codec) {
    case VideoCodec::hevc:
        // For hevc, alpha is cleared only in mp4 or with HDR. Otherwise the stored flag stays, so
        // moving from ProRes 4444 to hevc in mov without HDR keeps alpha on.
        if (container == ContainerFormat::mp4)
            setCaptureAlphaChannel(false);
        if (captureHDR())
            setCaptureAlphaChannel(false);
        break;
    case VideoCodec::proRes4444:
        // This requests true. Since ProRes 4444 in mp4 returned earlier, the container is mov and
        // the request is stored as true.
        setCaptureAlphaChannel(true);
        break;
    case VideoCodec::proRes422:
        setCaptureAlphaChannel(false);
        break;
    case VideoCodec::h264:
        setCaptureAlphaChannel(false);
        // h264 also turns HDR off, writing the key directly rather than through setCaptureHDR.
        writeBoolean(Key::captureHDR, false);
        break;
    }
}

// Container

QString SettingsStore::containerFormatRawValue() const
{
    return m_defaults.string(Key::containerFormat).value_or(QStringLiteral("mov"));
}

void SettingsStore::setContainerFormatRawValue(const QString& value)
{
    writeText(Key::containerFormat, value);
}

ContainerFormat SettingsStore::containerFormat() const
{
    // Any text other than "mp4", including an absent key, reads as mov.
    return containerFormatRawValue() == rawValue(ContainerFormat::mp4) ? ContainerFormat::mp4 : ContainerFormat::mov;
}

void SettingsStore::setContainerFormat(ContainerFormat format)
{
    // The container is written first so the checks below see the new one. Example: moving mov with
    // ProRes 422 and PCM to mp4 sets hevc (whose setter clears alpha in mp4), clears alpha, and
    // sets AAC.
    writeText(Key::containerFormat, rawValue(format));
    if (!supportedVideoCodecs(format).contains(videoCodec()))
        setVideoCodec(VideoCodec::hevc);
    if (format == ContainerFormat::mp4)
        setCaptureAlphaChannel(false);
    if (!supportedAudioCodecs(format).contains(audioCodec()))
        setAudioCodec(AudioCodec::aac);
}

// HDR and alpha

bool SettingsStore::captureHDR() const
{
    return m_defaults.boolean(Key::captureHDR);
}

void SettingsStore::setCaptureHDR(bool on)
{
    writeBoolean(Key::captureHDR, on);
    // HDR with hevc rules out alpha; for other codecs the stored alpha flag is left as it was.
    if (on && videoCodec() == VideoCodec::hevc)
        setCaptureAlphaChannel(false);
}

bool SettingsStore::captureAlphaChannel() const
{
    // The answer comes from the codec first. The stored flag matters only for hevc in mov with HDR
    // off.
    switch (videoCodec()) {
    case VideoCodec::proRes4444:
        return true;
    case VideoCodec::hevc:
        if (containerFormat() == ContainerFormat::mp4 || captureHDR())
            return false;
        return m_defaults.boolean(Key::captureAlphaChannel);
    case VideoCodec::h264:
    case VideoCodec::proRes422:
        return false;
    }
    return false;
}

void SettingsStore::setCaptureAlphaChannel(bool requested)
{
    const VideoCodec codec = videoCodec();
    // Example: hevc in mov with HDR off is allowed, as is ProRes 4444 in mov. hevc with HDR, any
    // codec in mp4, h264 and ProRes 422 always store false, whatever was requested.
    const bool allowed = (codec == VideoCodec::hevc || codec == VideoCodec::proRes4444)
        && containerFormat() != ContainerFormat::mp4 && !(codec == VideoCodec::hevc && captureHDR());
    writeBoolean(Key::captureAlphaChannel, requested && allowed);
}

HDRPreset SettingsStore::hdrPreset() const
{
    if (!captureHDR() || videoCodec() == VideoCodec::h264)
        return HDRPreset::sdr;
    // With HDR on and a codec other than h264, the preset that preserves SDR is chosen where the
    // platform offers it, and the manual HDR10 preset otherwise.
    return PlatformFeatures::hdrPreservingSDRPresetAvailable() ? HDRPreset::hdr10PreservedSDR : HDRPreset::hdr10Manual;
}

// Audio codec

QString SettingsStore::audioCodecRawValue() const
{
    return m_defaults.string(Key::audioCodec).value_or(QStringLiteral("AAC"));
}

void SettingsStore::setAudioCodecRawValue(const QString& value)
{
    writeText(Key::audioCodec, value);
}

AudioCodec SettingsStore::audioCodec() const
{
    // Any text other than "PCM" reads as AAC.
    return audioCodecRawValue() == rawValue(AudioCodec::pcm) ? AudioCodec::pcm : AudioCodec::aac;
}

void SettingsStore::setAudioCodec(AudioCodec codec)
{
    if (!supportedAudioCodecs(containerFormat()).contains(codec))
        writeText(Key::containerFormat, rawValue(ContainerFormat::mov));
    writeText(Key::audioCodec, rawValue(codec));
}

// Plain settings

bool SettingsStore::captureNativeResolution() const
{
    // Native resolution is on unless it has been explicitly stored as off.
    return strictBoolean(Key::captureNativeResolution, true);
}

void SettingsStore::setCaptureNativeResolution(bool on)
{
    writeBoolean(Key::captureNativeResolution, on);
}

bool SettingsStore::captureMicrophone() const
{
    return m_defaults.boolean(Key::captureMicrophone);
}

void SettingsStore::setCaptureMicrophone(bool on)
{
    writeBoolean(Key::captureMicrophone, on);
}

bool SettingsStore::captureSystemAudio() const
{
    return m_defaults.boolean(Key::captureSystemAudio);
}

void SettingsStore::setCaptureSystemAudio(bool on)
{
    writeBoolean(Key::captureSystemAudio, on);
}

std::optional<QString> SettingsStore::selectedMicrophoneID() const
{
    return m_defaults.string(Key::selectedMicrophoneID);
}

void SettingsStore::setSelectedMicrophoneID(const std::optional<QString>& id)
{
    writeOptionalText(Key::selectedMicrophoneID, id);
}

bool SettingsStore::presenterOverlayEnabled() const
{
    return m_defaults.boolean(Key::presenterOverlayEnabled);
}

void SettingsStore::setPresenterOverlayEnabled(bool on)
{
    writeBoolean(Key::presenterOverlayEnabled, on);
}

std::optional<QString> SettingsStore::selectedCameraID() const
{
    return m_defaults.string(Key::selectedCameraID);
}

void SettingsStore::setSelectedCameraID(const std::optional<QString>& id)
{
    writeOptionalText(Key::selectedCameraID, id);
}

bool SettingsStore::showCursor() const
{
    return strictBoolean(Key::showCursor, true);
}

void SettingsStore::setShowCursor(bool on)
{
    writeBoolean(Key::showCursor, on);
}

bool SettingsStore::showWallpaper() const
{
    return strictBoolean(Key::showWallpaper, true);
}

void SettingsStore::setShowWallpaper(bool on)
{
    writeBoolean(Key::showWallpaper, on);
}

bool SettingsStore::showMenuBar() const
{
    return strictBoolean(Key::showMenuBar, true);
}

void SettingsStore::setShowMenuBar(bool on)
{
    writeBoolean(Key::showMenuBar, on);
}

bool SettingsStore::showDock() const
{
    return strictBoolean(Key::showDock, true);
}

void SettingsStore::setShowDock(bool on)
{
    writeBoolean(Key::showDock, on);
}

bool SettingsStore::showWindowShadows() const
{
    return strictBoolean(Key::showWindowShadows, true);
}

void SettingsStore::setShowWindowShadows(bool on)
{
    writeBoolean(Key::showWindowShadows, on);
}

bool SettingsStore::showQuillenframer() const
{
    // Unlike the other show settings this defaults to false, so ravelt's own windows are left out
    // unless the user turns them on.
    return strictBoolean(Key::showQuillenframer, false);
}

void SettingsStore::setShowQuillenframer(bool on)
{
    writeBoolean(Key::showQuillenframer, on);
}

std::optional<QByteArray> SettingsStore::customOutputDirectoryBookmark() const
{
    return m_defaults.data(Key::customOutputDirectoryBookmark);
}

void SettingsStore::setCustomOutputDirectoryBookmark(const std::optional<QByteArray>& bookmark)
{
    // Removing the key makes outputDirectory fall back to the default folder.
    if (bookmark)
        m_defaults.setData(Key::customOutputDirectoryBookmark, *bookmark);
    else
        m_defaults.removeObject(Key::customOutputDirectoryBookmark);
    notify(Key::customOutputDirectoryBookmark);
}

// Output folder and file name

QUrl SettingsStore::outputDirectory()
{
    // Not const, because a stale bookmark is rewritten with its renewed form on every read that
    // renews it.
    const ResolvedOutputDirectory resolved = resolveOutputDirectory(customOutputDirectoryBookmark());
    if (resolved.renewedBookmark)
        setCustomOutputDirectoryBookmark(*resolved.renewedBookmark);
    return resolved.folder;
}

SettingsStore::ResolvedOutputDirectory SettingsStore::resolveOutputDirectory(const std::optional<QByteArray>& bookmark)
{
    if (bookmark) {
        if (const auto resolved = FolderBookmark::resolve(*bookmark)) {
            std::optional<QByteArray> renewed;
            // Renewal needs access to be started on the path. When that fails, the old bookmark is
            // kept and is tried again on the next read.
            if (resolved->isStale && FolderBookmark::startAccessing(resolved->path)) {
                renewed = FolderBookmark::create(resolved->path);
                FolderBookmark::stopAccessing(resolved->path);
            }
            // The resolved folder is used even when it could not be renewed.
            return {QUrl::fromLocalFile(resolved->path), renewed};
        }
    }
    // No bookmark, or one that no longer resolves, gives the default folder with nothing to store.
    return {defaultOutputDirectory(), std::nullopt};
}

QUrl SettingsStore::defaultOutputDirectory()
{
    // The "ravelt" folder inside the user's movies location. Only the path is built; nothing is
    // created here.
    return QUrl::fromLocalFile(
        QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath(QStringLiteral("ravelt")));
}

std::optional<QString> SettingsStore::chosenOutputDirectoryPath() const
{
    const std::optional<QByteArray> bookmark = customOutputDirectoryBookmark();
    // nullopt when the user has chosen no folder.
    return bookmark ? FolderBookmark::recordedPath(*bookmark) : std::nullopt;
}

bool SettingsStore::setOutputDirectory(const QUrl& folder)
{
    // A non-file URL becomes an empty path. Whenever startAccessing refuses, nothing is stored and
    // false is returned.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : QString();
    if (!FolderBookmark::startAccessing(path))
        return false;
    const std::optional<QByteArray> bookmark = FolderBookmark::create(path);
    // If creating the bookmark fails, the previous bookmark stays and false is returned. Access is
    // stopped in both cases.
    if (bookmark)
        setCustomOutputDirectoryBookmark(*bookmark);
    FolderBookmark::stopAccessing(path);
    return bookmark.has_value();
}

QString SettingsStore::generateFilename() const
{
    return generateFilename(QDateTime::currentDateTime());
}

QString SettingsStore::generateFilename(const QDateTime& moment) const
{
    const QString extension = containerFormat() == ContainerFormat::mp4 ? QStringLiteral("mp4") : QStringLiteral("mov");
    // Local time, with dots rather than colons between hours, minutes and seconds. The extension
    // follows the current container, mp4 or mov.
    return QStringLiteral("ravelt_") + moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HH.mm.ss"))
        + QLatin1Char('.') + extension;
}

QUrl SettingsStore::uniqueOutputFileURL(const QUrl& folder) const
{
    return uniqueOutputFileURL(folder, QDateTime::currentDateTime());
}

QUrl SettingsStore::uniqueOutputFileURL(const QUrl& folder, const QDateTime& moment) const
{
    return freeFileURL(folder, generateFilename(moment));
}

QUrl SettingsStore::freeFileURL(const QUrl& folder, const QString& name)
{
    const QDir directory(folder.toLocalFile());
    const QFileInfo file(name);
    QString candidate = name;
    for (int counter = 2;; ++counter) {
        // A dangling symbolic link counts as taken: exists() follows the link and is false for a
        // broken one, so isSymLink catches it.
        const QFileInfo taken(directory.filePath(candidate));
        if (!taken.exists() && !taken.isSymLink())
            break;
        // Numbering starts at 2 and is always built from the original name. For example, "a.mov"
        // becomes "a-2.mov", then "a-3.mov". completeBaseName drops only the last suffix, so the
        // dots in the time part stay.
        candidate = file.completeBaseName() + QStringLiteral("-%1.").arg(counter) + file.suffix();
    }
    return QUrl::fromLocalFile(directory.filePath(candidate));
}

ContentSelectionMode storedContentSelectionMode()
{
    // Reads the standard defaults directly, not through a SettingsStore, so no signal is involved.
    return storedContentSelectionMode(UserDefaults::standard());
}

ContentSelectionMode storedContentSelectionMode(const UserDefaults& defaults)
{
    // Any text other than "selectArea", including an absent key, reads as pickContent.
    return defaults.string(Key::contentSelectionMode) == rawValue(ContentSelectionMode::selectArea)
        ? ContentSelectionMode::selectArea
        : ContentSelectionMode::pickContent;
}

} // namespace ravelt
