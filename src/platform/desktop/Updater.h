#pragma once

#include "platform/desktop/Appcast.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QIODevice;

namespace ravelt {

class SerialQueue;
class UpdateSignature;
class UpdaterUserDriver;
class UserDefaults;

// ravelt's software updates. The feed at feedURL and its detached signature at feedURL + ".sig"
// (base64 of an Ed25519 signature over the feed's bytes) are fetched over HTTPS; a feed whose
// signature does not verify against the public key is refused before it is read. A newer
// release is offered to the user; its download is verified against the item's own signature
// and, only when that holds, kept and shown to the user, who installs it. ravelt never runs or
// installs anything itself. Plain HTTP is accepted for a loopback host only.
//
// Without a valid public key (missing, a placeholder, not 32 bytes of base64) nothing is ever
// fetched or accepted: every check ends in an error.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                   setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)

public:
    struct Configuration {
        QUrl feedURL;
        QString publicKey; // base64
        QString currentVersion;
        QString downloadDirectory;
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
    };

    static QString automaticChecksKey();
    static QString lastCheckDateKey();

    Updater(Configuration configuration, UserDefaults& defaults, std::shared_ptr<UpdaterUserDriver> userDriver,
            QObject* parent = nullptr);
    ~Updater() override;

    // From here on checks can run, and automatic ones are scheduled.
    void start();
    bool isStarted() const { return m_started; }

    // True when started and no check or download is under way.
    bool canCheckForUpdates() const { return m_canCheck; }

    // Kept in the user defaults, also while the updater is not started. Off unless the user
    // turned it on.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    std::optional<QDateTime> lastUpdateCheckDate() const;

    // A check the user asked for; its progress and result go to the user driver.
    void checkForUpdates();
    // The check itself; userInitiated decides whether "up to date" and errors are shown.
    QCoro::Task<> check(bool userInitiated);

    // Whether a feed or download may be fetched from the address: HTTPS, or HTTP to a loopback host.
    static bool isAllowedURL(const QUrl& url);
    // Where the signatures of downloads are checked, away from the main thread.
    static SerialQueue& signatureQueue();

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void automaticallyChecksForUpdatesChanged(bool on);
    // After every check, for observers that log or test.
    void checkFinished();

private:
    struct Fetched {
        QByteArray bytes;
        QString error; // empty on success
    };

    // The bytes at url (into sink when given), at most maximumSize of them.
    QCoro::Task<Fetched> fetch(QUrl url, qint64 maximumSize, QIODevice* sink = nullptr);
    QCoro::Task<> runCheck(bool userInitiated);
    QCoro::Task<> download(AppcastItem item);
    void setCanCheck(bool canCheck);
    void scheduleAutomaticCheck();
    void fail(bool userInitiated, const QString& message);

    Configuration m_configuration;
    UserDefaults& m_defaults;
    std::shared_ptr<UpdaterUserDriver> m_userDriver;
    std::unique_ptr<UpdateSignature> m_signature;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QTimer m_automaticCheckTimer;
    bool m_started = false;
    bool m_canCheck = false;
};

} // namespace ravelt
