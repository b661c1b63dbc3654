/*
 * Checks for and downloads signed application updates. start() enables checks and arms a
 * single-shot timer; each check, automatic or from checkForUpdates(), runs as a coroutine that
 * fetches the feed and its detached .sig over HTTPS or loopback HTTP, verifies the feed with the
 * Ed25519 key, parses it and compares the newest item with the running version. The user driver
 * reports the result and asks whether to download; an accepted download is streamed to a .part
 * file, its signature checked on a serial queue, and the file renamed into place. m_canCheck keeps
 * checks from overlapping, and QPointer guards end each step if the Updater was destroyed while
 * suspended.
 */
#include "platform/desktop/Updater.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/UpdateSignature.h"
#include "platform/desktop/UpdaterUserDriver.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace ravelt {

namespace {

const Logger& log()
{
    static const Logger logger("Updater");
    return logger;
}

// Upper limits per fetch: 4 MiB for the feed, 1 KiB for its signature file and 2 GiB for a
// download whose feed entry gives no length.
constexpr qint64 maximumFeedSize = 4 * 1024 * 1024;
constexpr qint64 maximumSignatureSize = 1024;
constexpr qint64 maximumDownloadSize = qint64(2) * 1024 * 1024 * 1024;

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        // The reply's slots in fetch() capture that coroutine's locals by reference, so they are
        // disconnected before the deferred delete.
        reply->disconnect();
        reply->deleteLater();
    }
};

// Whether the file holds exactly the bytes the signature was made over. Reads the whole file,
// up to the largest download.
bool fileIsSigned(const QString& path, const UpdateSignature& key, const QByteArray& signature)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // An empty file is verified as zero bytes without mapping it.
    if (size == 0)
        return key.verify({}, signature);
    // Mapping lets the whole file be verified as one buffer, and fromRawData wraps the mapping
    // without copying it.
    uchar* bytes = file.map(0, size);
    if (!bytes)
        return false;
    const bool verified = key.verify(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), size), signature);
    file.unmap(bytes);
    return verified;
}

// A file name of the download's own, never a path.
QString downloadFileName(const AppcastItem& item)
{
    const QString name = QFileInfo(item.downloadURL.path()).fileName();
    // E.g. a URL ending in "/downloads/" gives an empty name, and with version 2.1.0 the file
    // becomes ravelt-update-2.1.0; names starting with a dot take the same fallback.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return QStringLiteral("ravelt-update-%1").arg(item.version.toString());
    return name;
}

} // namespace

SerialQueue& Updater::signatureQueue()
{
    // One queue shared by every Updater, made on first use.
    static SerialQueue queue(QStringLiteral("com.quillenframer.updater.signature"));
    return queue;
}

QString Updater::automaticChecksKey()
{
    return QStringLiteral("ravelt.updater.automaticallyChecksForUpdates");
}

QString Updater::lastCheckDateKey()
{
    return QStringLiteral("ravelt.updater.lastUpdateCheckDate");
}

Updater::Updater(Configuration configuration, UserDefaults& defaults, std::shared_ptr<UpdaterUserDriver> userDriver,
                 QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_defaults(defaults)
    , m_userDriver(std::move(userDriver))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    // A missing or invalid key leaves m_signature null; start() logs it and every check then fails
    // early.
    if (auto signature = UpdateSignature::fromBase64(m_configuration.publicKey))
        m_signature = std::make_unique<UpdateSignature>(*signature);
    // Redirects wait until the redirected handler in fetch() approves each target.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    m_automaticCheckTimer.setSingleShot(true);
    connect(&m_automaticCheckTimer, &QTimer::timeout, this, [this] {
        // Only starts a check while none runs; the QPointer lets the task do nothing if the
        // Updater is gone when it runs.
        if (m_canCheck)
            MainThread::startTask([self = QPointer(this)]() -> QCoro::Task<> {
                if (self)
                    co_await self->check(false);
            });
    });
}

Updater::~Updater() = default;

void Updater::start()
{
    // Only the first call enables checks and schedules one.
    if (m_started)
        return;
    m_started = true;
    if (!m_signature)
        log().error("The update signature key is missing or not valid: no update will be accepted");
    setCanCheck(true);
    scheduleAutomaticCheck();
}

bool Updater::automaticallyChecksForUpdates() const
{
    return m_defaults.boolean(automaticChecksKey());
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    // When nothing is stored yet, the value is written and announced even if it reads the same.
    if (m_defaults.contains(automaticChecksKey()) && on == automaticallyChecksForUpdates())
        return;
    m_defaults.setBoolean(automaticChecksKey(), on);
    emit automaticallyChecksForUpdatesChanged(on);
    // Turning checks off stops the timer inside scheduleAutomaticCheck; turning them on arms it.
    scheduleAutomaticCheck();
}

std::optional<QDateTime> Updater::lastUpdateCheckDate() const
{
    if (!m_defaults.contains(lastCheckDateKey()))
        return std::nullopt;
    // Stored as seconds since the epoch in a double, turned back into milliseconds here.
    return QDateTime::fromMSecsSinceEpoch(qint64(m_defaults.doubleValue(lastCheckDateKey()) * 1000));
}

bool Updater::isAllowedURL(const QUrl& url)
{
    // A URL without a host, such as a file URL, is refused.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    const QString host = url.host();
    return host == u"localhost" || QHostAddress(host).isLoopback();
}

void Updater::checkForUpdates()
{
    // Returns at once; passing true means failures and an up-to-date result are shown to the user.
    MainThread::startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->check(true);
    });
}

QCoro::Task<> Updater::check(bool userInitiated)
{
    // While a check runs m_canCheck is false, so a second request returns here.
    if (!m_canCheck)
        co_return;
    setCanCheck(false);
    m_automaticCheckTimer.stop();
    // Recorded before the check runs, so a failed check still counts and the next automatic one
    // waits a full interval.
    m_defaults.setDouble(lastCheckDateKey(), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    QPointer self(this);
    co_await runCheck(userInitiated);
    // Destroyed during the check: no member may be touched.
    if (!self)
        co_return;
    setCanCheck(true);
    scheduleAutomaticCheck();
    emit checkFinished();
}

QCoro::Task<> Updater::runCheck(bool userInitiated)
{
    if (!m_signature) {
        fail(userInitiated, tr("ravelt cannot check for updates: its update signature key is missing or not valid."));
        co_return;
    }
    QPointer self(this);
    const Fetched feed = co_await fetch(m_configuration.feedURL, maximumFeedSize);
    if (!self)
        co_return;
    if (!feed.error.isEmpty()) {
        fail(userInitiated, tr("The update information could not be loaded: %1").arg(feed.error));
        co_return;
    }
    QUrl signatureURL = m_configuration.feedURL;
    // The signature sits beside the feed, e.g. "/appcast.xml" gives "/appcast.xml.sig"; the rest
    // of the URL, query included, is kept.
    signatureURL.setPath(signatureURL.path() + QStringLiteral(".sig"));
    const Fetched signature = co_await fetch(signatureURL, maximumSignatureSize);
    if (!self)
        co_return;
    if (!signature.error.isEmpty()) {
        fail(userInitiated, tr("The signature of the update information could not be loaded: %1").arg(signature.error));
        co_return;
    }
    // Surrounding whitespace such as a final newline is trimmed; any other non-base64 text makes
    // decoding fail.
    const auto decoded = QByteArray::fromBase64Encoding(signature.bytes.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The feed is parsed only once its bytes verify, so content the key did not sign is never
    // read.
    if (!decoded || !m_signature->verify(feed.bytes, decoded.decoded)) {
        fail(userInitiated, tr("The update information is not signed by ravelt's key; it was not used."));
        co_return;
    }

    QString parseError;
    const auto items = Appcast::parse(feed.bytes, &parseError);
    if (!items) {
        fail(userInitiated, tr("The update information could not be read: %1").arg(parseError));
        co_return;
    }
    const auto newest = Appcast::newest(*items);
    // 1.0 and 1.0.0 are one version.
    const QVersionNumber current = QVersionNumber::fromString(m_configuration.currentVersion).normalized();
    // A newest item not above the running version, or an empty feed, counts as up to date.
    if (!newest || newest->version.normalized() <= current) {
        log().info("ravelt %s is up to date", qUtf8Printable(m_configuration.currentVersion));
        if (userInitiated)
            m_userDriver->showUpToDate(m_configuration.currentVersion);
        co_return;
    }
    log().info("ravelt %s is available", qUtf8Printable(newest->displayVersion));
    // The user's answer is awaited, and the Updater may be gone when it comes, hence the check of
    // self.
    const bool wanted = co_await m_userDriver->showUpdateFound(*newest, m_configuration.currentVersion);
    if (!self || !wanted)
        co_return;
    // The download reports its errors to the user always, since the user asked for it.
    co_await download(*newest);
}

QCoro::Task<> Updater::download(AppcastItem item)
{
    const QString directory = m_configuration.downloadDirectory;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory)) {
        fail(true, tr("The folder for downloads could not be made: %1").arg(directory));
        co_return;
    }
    const QString path = QDir(directory).filePath(downloadFileName(item));
    // The download is written under a .part name so an incomplete or unverified file never sits
    // under the final name.
    const QString partPath = path + QStringLiteral(".part");
    QFile file(partPath);
    // Truncate drops whatever an earlier attempt left.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(true, tr("The update could not be saved: %1").arg(file.errorString()));
        co_return;
    }
    // The feed entry's length, when given, becomes the byte limit, so a server sending more is cut
    // off; otherwise the 2 GiB limit applies.
    QPointer self(this);
    const Fetched fetched =
        co_await fetch(item.downloadURL, item.downloadLength > 0 ? item.downloadLength : maximumDownloadSize, &file);
    // The last buffered bytes reach the disk only here: a full disk must read as such, not
    // as a download that failed its signature.
    const bool saved = file.flush();
    // Taken now, together with the flush result it explains.
    const QString saveError = file.errorString();
    file.close();
    // From here on, every failing exit removes the .part file, so nothing is left behind.
    if (!self) {
        QFile::remove(partPath);
        co_return;
    }
    // A network error is reported before a save error.
    if (!fetched.error.isEmpty()) {
        QFile::remove(partPath);
        fail(true, tr("The update could not be downloaded: %1").arg(fetched.error));
        co_return;
    }
    if (!saved) {
        QFile::remove(partPath);
        fail(true, tr("The update could not be saved: %1").arg(saveError));
        co_return;
    }

    // Checking up to 2 GiB takes seconds, which the interface does not wait for.
    // Named: GCC 12 freed the captures of a lambda written inside the co_await expression twice.
    std::function<bool()> check = [partPath, key = *m_signature, signature = item.downloadSignature] {
        // The lambda holds copies of the path, key and signature, so it needs neither the
        // coroutine frame nor the Updater while it runs on the queue.
        return fileIsSigned(partPath, key, signature);
    };
    // Resumes here with the result; the Updater may have been destroyed meanwhile.
    const bool verified = co_await runOn(signatureQueue(), check);
    if (!self) {
        QFile::remove(partPath);
        co_return;
    }
    if (!verified) {
        QFile::remove(partPath);
        log().error("The download of ravelt %s failed its signature check and was deleted",
                    qUtf8Printable(item.displayVersion));
        fail(true, tr("The downloaded update is not signed by ravelt's key; it was deleted."));
        co_return;
    }
    // An older file of the same name is removed first, since QFile::rename does not overwrite an
    // existing target.
    QFile::remove(path);
    if (!QFile::rename(partPath, path)) {
        QFile::remove(partPath);
        fail(true, tr("The update could not be saved as %1.").arg(path));
        co_return;
    }
    // Owner read-write, group and others read-only; no execute bit is set.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    m_userDriver->showDownloaded(item, path);
}

QCoro::Task<Updater::Fetched> Updater::fetch(QUrl url, qint64 maximumSize, QIODevice* sink)
{
    // Checked before any request, so a URL that fails isAllowedURL is never contacted.
    if (!isAllowedURL(url))
        co_return Fetched{{}, tr("%1 is not a secure address").arg(url.toDisplayString())};
    QNetworkRequest request(url);
    // The transfer aborts after 30 s without data.
    request.setTransferTimeout(30000);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("ravelt/%1").arg(m_configuration.currentVersion));
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network->get(request));
    QNetworkReply* raw = reply.get();
    QString refused;
    // A redirect is followed only when its target passes isAllowedURL; otherwise the reason is
    // kept and the reply aborted.
    connect(raw, &QNetworkReply::redirected, raw, [raw, &refused](const QUrl& target) {
        if (isAllowedURL(target)) {
            emit raw->redirectAllowed();
        } else {
            refused = tr("the server redirected to %1, which is not a secure address").arg(target.toDisplayString());
            raw->abort();
        }
    });
    QByteArray bytes;
    qint64 received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
    // Counts every byte received, e.g. with a 1024-byte limit the chunk that takes the total to
    // 1025 or more aborts the reply. With a sink each chunk is written as it arrives; otherwise it
    // is collected in bytes.
    auto take = [&] {
        const QByteArray chunk = raw->readAll();
        received += chunk.size();
        if (received > maximumSize) {
            tooLarge = true;
            raw->abort();
        } else if (sink) {
            // Once a write falls short, later chunks are not written and the failure stays set.
            sinkFailed = sinkFailed || sink->write(chunk) != chunk.size();
        } else {
            bytes += chunk;
        }
    };
    connect(raw, &QNetworkReply::readyRead, raw, take);
    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    // Bytes still buffered when the reply finishes are taken here, unless the limit was already
    // passed.
    if (!tooLarge && raw->bytesAvailable() > 0)
        take();

    // A refused redirect and an overrun both abort the reply, so their own messages come before
    // the error the abort leaves.
    if (!refused.isEmpty())
        co_return Fetched{{}, refused};
    if (tooLarge)
        co_return Fetched{{}, tr("the server sent more than expected")};
    if (raw->error() != QNetworkReply::NoError)
        co_return Fetched{{}, raw->errorString()};
    if (sinkFailed)
        co_return Fetched{{}, tr("the file could not be written")};
    // With a sink, bytes stays empty: the data is in the sink.
    co_return Fetched{bytes, {}};
}

void Updater::setCanCheck(bool canCheck)
{
    // Emits only on a real change.
    if (canCheck == m_canCheck)
        return;
    m_canCheck = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

void Updater::scheduleAutomaticCheck()
{
    m_automaticCheckTimer.stop();
    // No timer runs before start(), during a check or while automatic checks are off.
    if (!m_started || !m_canCheck || !automaticallyChecksForUpdates())
        return;
    using namespace std::chrono;
    milliseconds delay{0};
    if (const auto last = lastUpdateCheckDate()) {
        const milliseconds since{last->msecsTo(QDateTime::currentDateTime())};
        // With no earlier check the delay stays 0. With a 24 h interval, a check 30 h ago clamps
        // to 0 and starts at once, 6 h ago waits 18 h, and a last date in the future is held to
        // one interval.
        delay = std::clamp(m_configuration.checkInterval - since, milliseconds{0}, m_configuration.checkInterval);
    }
    m_automaticCheckTimer.start(delay);
}

void Updater::fail(bool userInitiated, const QString& message)
{
    log().error("Update check failed: %s", qUtf8Printable(message));
    // Automatic checks fail quietly, in the log only.
    if (userInitiated)
        m_userDriver->showError(message);
}

} // namespace ravelt
