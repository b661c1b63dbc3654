#pragma once

#include "engine/SettingsEnums.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace ravelt {

class UserDefaults;

// Every recording setting, read from the user defaults on each access (no copies kept) and
// written on each assignment. Absent keys read as fixed defaults and stored texts that name
// no case read as a fallback case (codec H.265, quality Medium, frame rate 60, container mov,
// audio AAC), so a damaged value never surfaces as an error. The setters of the codec,
// container, audio codec, HDR and alpha settings keep the stored combination one that the
// movie writer can produce.
//
// Observation: every assignment emits the signal of its key, also when the value did not
// change, and so does every secondary write a coupling rule makes. `changed(key)` accompanies
// each of them. Writes that others make to the defaults directly are not observed. A view
// showing the effective `captureAlphaChannel` follows the alpha, codec, container and HDR
// signals, since the effective value depends on all four.
//
// Bound to the main thread.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    explicit SettingsStore(UserDefaults& defaults, QObject* parent = nullptr);

    UserDefaults& defaults() const { return m_defaults; }

    // "frameRate": the stored integer, whatever the number (60 when absent).
    qint64 frameRateRawValue() const;
    void setFrameRateRawValue(qint64 value);
    // 0, 24 and 30 name their rates; every other number is fps60.
    FrameRate frameRate() const;
    void setFrameRate(FrameRate rate);

    QString videoQualityRawValue() const;
    void setVideoQualityRawValue(const QString& value);
    VideoQuality videoQuality() const;
    void setVideoQuality(VideoQuality quality);

    QString videoCodecRawValue() const;
    void setVideoCodecRawValue(const QString& value);
    VideoCodec videoCodec() const;
    void setVideoCodec(VideoCodec codec);

    QString containerFormatRawValue() const;
    void setContainerFormatRawValue(const QString& value);
    ContainerFormat containerFormat() const;
    void setContainerFormat(ContainerFormat format);

    bool captureHDR() const;
    void setCaptureHDR(bool on);

    // The effective value: always on for ProRes 4444; the stored request for HEVC in mov
    // without HDR; off otherwise. The setter stores the request only where it is allowed.
    bool captureAlphaChannel() const;
    void setCaptureAlphaChannel(bool requested);

    QString audioCodecRawValue() const;
    void setAudioCodecRawValue(const QString& value);
    AudioCodec audioCodec() const;
    void setAudioCodec(AudioCodec codec);

    bool captureNativeResolution() const;
    void setCaptureNativeResolution(bool on);
    bool captureMicrophone() const;
    void setCaptureMicrophone(bool on);
    bool captureSystemAudio() const;
    void setCaptureSystemAudio(bool on);
    // Nothing means the system's default microphone; assigning nothing removes the key.
    std::optional<QString> selectedMicrophoneID() const;
    void setSelectedMicrophoneID(const std::optional<QString>& id);
    bool presenterOverlayEnabled() const;
    void setPresenterOverlayEnabled(bool on);
    // Nothing means the default camera; assigning nothing removes the key.
    std::optional<QString> selectedCameraID() const;
    void setSelectedCameraID(const std::optional<QString>& id);

    bool showCursor() const;
    void setShowCursor(bool on);
    bool showWallpaper() const;
    void setShowWallpaper(bool on);
    bool showMenuBar() const;
    void setShowMenuBar(bool on);
    bool showDock() const;
    void setShowDock(bool on);
    bool showWindowShadows() const;
    void setShowWindowShadows(bool on);
    // Whether ravelt's own windows appear in a display recording.
    bool showQuillenframer() const;
    void setShowQuillenframer(bool on);

    // A FolderBookmark of the folder the user chose; nothing when none was chosen.
    std::optional<QByteArray> customOutputDirectoryBookmark() const;
    void setCustomOutputDirectoryBookmark(const std::optional<QByteArray>& bookmark);

    HDRPreset hdrPreset() const;

    // The chosen folder when its bookmark resolves (renewing a stale bookmark on the way),
    // else "ravelt" in the user's videos folder (XDG_VIDEOS_DIR, normally ~/Videos). Creates no folder; callers writing into a
    // custom folder start access on it first.
    QUrl outputDirectory();
    // "ravelt" in the user's videos folder.
    static QUrl defaultOutputDirectory();
    // What outputDirectory() finds for the bookmark, found without the store, so that the disk
    // can be asked away from the main thread: the folder, and a new bookmark of it to store
    // when the given one is stale.
    struct ResolvedOutputDirectory {
        QUrl folder;
        std::optional<QByteArray> renewedBookmark;
    };
    static ResolvedOutputDirectory resolveOutputDirectory(const std::optional<QByteArray>& bookmark);
    // The folder the user chose, as recorded when it was chosen, even when it is gone now and
    // outputDirectory() is the default; nothing when none was chosen.
    std::optional<QString> chosenOutputDirectoryPath() const;
    // Stores a bookmark of the folder and returns true; keeps the previous choice and returns
    // false when the folder cannot be accessed or bookmarked.
    bool setOutputDirectory(const QUrl& folder);
    // "ravelt_" + local time as yyyy-MM-dd-HH.mm.ss + "." + the container's extension.
    QString generateFilename() const;
    QString generateFilename(const QDateTime& moment) const;
    // The folder's URL with generateFilename() appended; when a file of that name exists, a
    // counter before the extension ("-2", "-3", ...) makes a name that is free.
    QUrl uniqueOutputFileURL(const QUrl& folder) const;
    QUrl uniqueOutputFileURL(const QUrl& folder, const QDateTime& moment) const;
    // The folder's URL with the name, or with the first name the counter makes free.
    static QUrl freeFileURL(const QUrl& folder, const QString& name);

signals:
    void changed(const QString& key);

    void frameRateChanged();
    void videoQualityChanged();
    void videoCodecChanged();
    void containerFormatChanged();
    void captureHDRChanged();
    void captureAlphaChannelChanged();
    void audioCodecChanged();
    void captureNativeResolutionChanged();
    void captureMicrophoneChanged();
    void captureSystemAudioChanged();
    void selectedMicrophoneIDChanged();
    void presenterOverlayEnabledChanged();
    void selectedCameraIDChanged();
    void showCursorChanged();
    void showWallpaperChanged();
    void showMenuBarChanged();
    void showDockChanged();
    void showWindowShadowsChanged();
    void showQuillenframerChanged();
    void customOutputDirectoryBookmarkChanged();

private:
    bool strictBoolean(const QString& key, bool absentValue) const;
    void writeBoolean(const QString& key, bool value);
    void writeText(const QString& key, const QString& value);
    void writeOptionalText(const QString& key, const std::optional<QString>& value);
    void notify(const QString& key);

    UserDefaults& m_defaults;
};

// The content-selection mode the menu-bar window last stored under "contentSelectionMode":
// selectArea only for the exact text "selectArea", otherwise pickContent.
ContentSelectionMode storedContentSelectionMode();
ContentSelectionMode storedContentSelectionMode(const UserDefaults& defaults);

} // namespace ravelt
