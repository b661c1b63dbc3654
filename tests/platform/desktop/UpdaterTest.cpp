/*
 * Tests Updater against a loopback HTTP server that serves a signed appcast feed, its detached
 * signature and a package. Each test publishes content, builds an updater from the URL, a base64
 * public key, the current version 1.0 and a download folder, starts it, and waits for
 * checkFinished. A recording user driver stands in for dialogs and says which item was offered,
 * which path was downloaded and which errors were shown. Signature checks run on the static
 * Updater::signatureQueue, which one test blocks to observe a check in flight. AppcastTest parses
 * feeds directly.
 */
#include "LoopbackHttpServer.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Updater.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/UpdaterUserDriver.h"

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <gtest/gtest.h>
#include <sodium.h>

namespace ravelt {
namespace {

// Records what the user would see, and answers "Download" or "Later".
class RecordingUserDriver : public UpdaterUserDriver {
public:
    void showUpToDate(const QString& currentVersion) override { upToDate.append(currentVersion); }
    // Returns the download field as the answer, so the updater goes on to download without any
    // dialog being shown.
    QCoro::Task<bool> showUpdateFound(AppcastItem item, QString) override
    {
        offered.append(item);
        co_return download;
    }
    void showDownloaded(const AppcastItem&, const QString& path) override { downloaded.append(path); }
    void showError(const QString& message) override { errors.append(message); }

    bool download = true;
    QStringList upToDate;
    QList<AppcastItem> offered;
    QStringList downloaded;
    QStringList errors;
};

// A fresh Ed25519 key pair from libsodium for each fixture, used both to sign the feed and package
// and, in base64, as the updater's key.
struct KeyPair {
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, 0);
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, 0);

    KeyPair()
    {
        // sodium_init returns 0 on first use and 1 when already done, and a negative value only
        // when it fails.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }

    // A detached 64-byte signature; the null length pointer is allowed because the length is
    // fixed.
    QByteArray sign(const QByteArray& data) const
    {
        QByteArray signature(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature;
    }
};

// The members are built in the order they are declared, so folder already exists when defaults
// takes a path inside it.
class UpdaterTest : public ::testing::Test {
protected:
    KeyPair keys;
    test::LoopbackHttpServer server;
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath("defaults")};
    std::shared_ptr<RecordingUserDriver> user = std::make_shared<RecordingUserDriver>();
    // 25 characters repeated 1000 times, a 25000-byte package.
    const QByteArray package = QByteArray("ravelt 2.0 package bytes ").repeated(1000);

    QString downloads() const { return folder.filePath("downloads"); }

    // Without host the fixture's plain HTTP server is used; the updater stores its defaults in the
    // fixture's folder and reports to the shared recording driver.
    std::unique_ptr<Updater> makeUpdater(const QString& publicKey, const test::LoopbackHttpServer* host = nullptr)
    {
        Updater::Configuration configuration{(host ? host : &server)->url("/appcast.xml"), publicKey, "1.0", downloads()};
        return std::make_unique<Updater>(configuration, defaults, user);
    }
    std::unique_ptr<Updater> makeUpdater() { return makeUpdater(QString::fromLatin1(keys.publicKey.toBase64())); }

    // Two items share the package URL and signature: a 0.9 one whose length is 3, and one with the
    // given version. The first arg call fills %1 to %3, and the second fills %4 with the package's
    // 25000 bytes.
    QByteArray feed(const QString& version, const QByteArray& downloadSignature,
                    const test::LoopbackHttpServer* host = nullptr) const
    {
        return QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:ravelt="urn:ravelt:appcast"><channel><title>ravelt</title>
<item><title>ravelt 0.9</title><ravelt:version>0.9</ravelt:version>
  <enclosure url="%1" length="3" type="application/gzip" ravelt:edSignature="%2"/></item>
<item><title>ravelt %3</title><ravelt:version>%3</ravelt:version>
  <description><![CDATA[<p>Faster.</p>]]></description>
  <enclosure url="%1" length="%4" type="application/gzip" ravelt:edSignature="%2"/></item>
</channel></rss>)")
            .arg((host ? host : &server)->url("/ravelt-2.0.tar.gz").toString(), QString::fromLatin1(downloadSignature.toBase64()),
                 version)
            .arg(package.size())
            .toUtf8();
    }

    // A signed feed with one item of the version, whose package is signed as given.
    void publish(const QString& version, const QByteArray& downloadSignature,
                 test::LoopbackHttpServer* host = nullptr)
    {
        // The feed, its signature over the exact bytes and the package go to the same server, so a
        // client that follows the URLs finds all three.
        test::LoopbackHttpServer& target = host ? *host : server;
        const QByteArray bytes = feed(version, downloadSignature, &target);
        target.put("/appcast.xml", bytes);
        target.put("/appcast.xml.sig", keys.sign(bytes).toBase64());
        target.put("/ravelt-2.0.tar.gz", package);
    }

    void checkAndWait(Updater& updater)
    {
        // The spy is made before the check starts so that a quick finish is not missed.
        QSignalSpy finished(&updater, &Updater::checkFinished);
        updater.checkForUpdates();
        ASSERT_TRUE(finished.wait(10000));
        // Once a check has finished, a new one must be possible again.
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
};

TEST_F(UpdaterTest, NewerSignedReleaseIsOfferedDownloadedAndVerified)
{
    publish("2.0", keys.sign(package));
    auto updater = makeUpdater();
    // Before start no check may be made.
    EXPECT_FALSE(updater->canCheckForUpdates());
    QSignalSpy canCheck(updater.get(), &Updater::canCheckForUpdatesChanged);
    updater->start();
    EXPECT_TRUE(updater->canCheckForUpdates());

    checkAndWait(*updater);
    EXPECT_EQ(canCheck.count(), 3); // true at start, false while checking, true again
    ASSERT_EQ(user->offered.size(), 1);
    EXPECT_EQ(user->offered.first().version, QVersionNumber(2, 0));
    EXPECT_EQ(user->offered.first().releaseNotes, QStringLiteral("<p>Faster.</p>"));
    EXPECT_TRUE(user->errors.isEmpty()) << user->errors.join('\n').toStdString();
    ASSERT_EQ(user->downloaded.size(), 1);
    const QString path = user->downloaded.first();
    // The saved file takes the last part of the enclosure URL as its name.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("ravelt-2.0.tar.gz"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
    EXPECT_FALSE(QFileInfo(path).isExecutable());
    // Only the finished file is left: no .part file remains after verification.
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files), QStringList{"ravelt-2.0.tar.gz"});
    EXPECT_TRUE(updater->lastUpdateCheckDate().has_value());
}

TEST_F(UpdaterTest, DownloadIsCheckedAwayFromTheMainThreadWhichRunsOnMeanwhile)
{
    publish("2.0", keys.sign(package));
    // The download is written here first and holds its final name only once verified.
    const QString part = QDir(downloads()).filePath("ravelt-2.0.tar.gz.part");
    for (const bool updaterStays : {true, false}) {
        SCOPED_TRACE(updaterStays ? "the check completes" : "the updater goes while it checks");
        user->downloaded.clear();
        auto updater = makeUpdater();
        updater->start();
        QSignalSpy finished(updater.get(), &Updater::checkFinished);

        // The queue of the checks is busy with something else until the test lets it go.
        std::promise<void> letGo;
        // Blocks the shared queue with a task that waits on the promise, so the check's signature
        // work is queued behind it.
        Updater::signatureQueue().async([released = letGo.get_future().share()] { released.wait(); });
        updater->checkForUpdates();
        // The whole 25000-byte package is on disk while verification still cannot run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(part).size() == package.size(); }, 10000));
        QTest::qWait(200);
        EXPECT_EQ(finished.count(), 0) << "the check waits on its queue, and the event loop runs";
        EXPECT_FALSE(updater->canCheckForUpdates());
        EXPECT_TRUE(user->downloaded.isEmpty());

        // In the second round the updater is destroyed while its verification waits on the queue.
        if (!updaterStays)
            updater.reset();
        letGo.set_value();
        // An empty synchronous task returns only after the earlier queued tasks have run, as the
        // test relies on.
        Updater::signatureQueue().sync([] {});
        if (updaterStays) {
            ASSERT_TRUE(finished.wait(10000));
            EXPECT_EQ(user->downloaded.size(), 1);
        } else {
            // With the updater gone, the leftover .part file is still removed and nothing is
            // reported to the user.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(part); }, 5000));
            EXPECT_TRUE(user->downloaded.isEmpty());
        }
        EXPECT_TRUE(user->errors.isEmpty()) << user->errors.join('\n').toStdString();
    }
}

TEST_F(UpdaterTest, FeedWithOneByteChangedIsRefusedBeforeItIsRead)
{
    publish("2.0", keys.sign(package));
    QByteArray tampered = feed("2.0", keys.sign(package));
    // 2.0 becomes 3.0 with the same length, one byte changed; the stored signature still covers
    // the original bytes, so verification must fail before the newer version is seen.
    tampered.replace("<ravelt:version>2.0<", "<ravelt:version>3.0<"); // still a well-formed, newer feed
    server.put("/appcast.xml", tampered);
    auto updater = makeUpdater();
    updater->start();
    checkAndWait(*updater);
    EXPECT_TRUE(user->offered.isEmpty());
    ASSERT_EQ(user->errors.size(), 1);
    EXPECT_TRUE(user->errors.first().contains("not signed by ravelt's key")) << user->errors.first().toStdString();
    // The package is never requested once the feed is refused.
    EXPECT_FALSE(server.requestedPaths().contains("/ravelt-2.0.tar.gz"));
}

TEST_F(UpdaterTest, DownloadWhoseSignatureFailsIsDeletedAndNotOffered)
{
    // The signature is valid in form but covers 25001 bytes, the package plus one byte, so it does
    // not match what is served.
    publish("2.0", keys.sign(package + "x"));
    auto updater = makeUpdater();
    updater->start();
    checkAndWait(*updater);
    EXPECT_EQ(user->offered.size(), 1);
    EXPECT_TRUE(user->downloaded.isEmpty());
    ASSERT_EQ(user->errors.size(), 1);
    EXPECT_TRUE(user->errors.first().contains("deleted"));
    // Hidden files are listed too, so that no partial or dot file is left behind.
    EXPECT_TRUE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(UpdaterTest, OlderOrEqualVersionIsUpToDate)
{
    auto updater = makeUpdater();
    updater->start();
    // The test expects an equal version written with an extra .0, and an older one, both to be
    // reported as up to date.
    for (const char* version : {"1.0", "1.0.0", "0.9.9"}) {
        publish(version, keys.sign(package));
        user->upToDate.clear();
        checkAndWait(*updater);
        EXPECT_EQ(user->upToDate, QStringList{"1.0"}) << version;
        EXPECT_TRUE(user->offered.isEmpty()) << version;
    }
    // A check the user did not ask for keeps quiet about it.
    user->upToDate.clear();
    QSignalSpy finished(updater.get(), &Updater::checkFinished);
    // check(false) is a check the user did not ask for; QCoro::waitFor runs it to completion on
    // the event loop.
    QCoro::waitFor(updater->check(false));
    EXPECT_TRUE(user->upToDate.isEmpty());
}

TEST_F(UpdaterTest, UnreachableServerGivesAnErrorAndTheCheckCanBeRepeated)
{
    auto updater = makeUpdater();
    updater->start();
    // After close, every request fails.
    server.close();
    checkAndWait(*updater);
    EXPECT_EQ(user->errors.size(), 1);
    // A second check after a failure shows the updater is not left unable to check.
    checkAndWait(*updater);
    EXPECT_EQ(user->errors.size(), 2);
}

TEST_F(UpdaterTest, WithoutAValidKeyNoRequestIsEverSent)
{
    publish("2.0", keys.sign(package));
    // An unexpanded placeholder, an empty key, a key one byte short of the 32 it needs, and text
    // that is not base64 each give exactly one error.
    for (const QString& key : {QStringLiteral("$(RAVELT_UPDATE_PUBLIC_KEY)"), QString(),
                               QString::fromLatin1(keys.publicKey.left(31).toBase64()), QStringLiteral("not base64!")}) {
        user->errors.clear();
        auto updater = makeUpdater(key);
        updater->start();
        checkAndWait(*updater);
        EXPECT_EQ(user->errors.size(), 1);
        EXPECT_TRUE(user->offered.isEmpty());
    }
    // None of the four updaters contacted the server.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdaterTest, OnlySecureOrLoopbackAddressesAreFetched)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    // HTTPS is allowed for any named host, plain HTTP only for loopback names and addresses, and
    // every other scheme or an HTTPS URL without a host is refused.
    for (const Case& c : {Case{"https://example.org/appcast.xml", true}, Case{"http://127.0.0.1:8000/a", true},
                          Case{"http://localhost/a", true}, Case{"http://[::1]/a", true},
                          Case{"http://example.org/appcast.xml", false}, Case{"ftp://example.org/a", false},
                          Case{"file:///etc/passwd", false}, Case{"https:///nohost", false}})
        EXPECT_EQ(Updater::isAllowedURL(QUrl(c.url)), c.allowed) << c.url;

    // A redirect to plain HTTP elsewhere is not followed.
    server.redirect("/appcast.xml", QUrl("http://example.org/appcast.xml"));
    auto updater = makeUpdater();
    updater->start();
    checkAndWait(*updater);
    ASSERT_EQ(user->errors.size(), 1);
    // The redirect target is plain HTTP to a host that is not loopback, so it is refused with this
    // message.
    EXPECT_TRUE(user->errors.first().contains("not a secure address")) << user->errors.first().toStdString();
}

TEST_F(UpdaterTest, HttpsServerIsUsedOnlyWithACertificateTheSystemTrusts)
{
    QTemporaryDir tlsFolder;
    const QString keyFile = tlsFolder.filePath("key.pem");
    const QString certificateFile = tlsFolder.filePath("certificate.pem");
    QProcess openssl;
    openssl.setStandardErrorFile(QProcess::nullDevice());
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile, "-out",
                                      certificateFile, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                      "subjectAltName=IP:127.0.0.1"});
    // Without openssl there is no certificate to test with, so the test skips instead of failing.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "no openssl command to make a certificate with";
    QFile keyPem(keyFile);
    ASSERT_TRUE(keyPem.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile);
    ASSERT_EQ(certificates.size(), 1);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.first());
    tls.setPrivateKey(QSslKey(keyPem.readAll(), QSsl::Rsa));
    // An HTTPS loopback server with that key and certificate.
    test::LoopbackHttpServer https(tls);
    publish("2.0", keys.sign(package), &https);
    const QString publicKey = QString::fromLatin1(keys.publicKey.toBase64());
    {
        // A certificate nobody vouches for: refused, nothing offered.
        auto updater = makeUpdater(publicKey, &https);
        // The certificate is not yet trusted, so the TLS handshake fails and the one error is the
        // check's only outcome.
        updater->start();
        checkAndWait(*updater);
        ASSERT_EQ(user->errors.size(), 1);
        EXPECT_TRUE(user->offered.isEmpty());
    }

    // Trusted (as a system certificate authority would make it): the signed update comes through.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    // A copy of the defaults with the certificate added as an authority, made default before the
    // updater is built.
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(trusting);
    user->errors.clear();
    auto updater = makeUpdater(publicKey, &https);
    updater->start();
    checkAndWait(*updater);
    // Restored straight after the check so that other tests keep the original trust.
    QSslConfiguration::setDefaultConfiguration(original);
    EXPECT_TRUE(user->errors.isEmpty()) << user->errors.join('\n').toStdString();
    EXPECT_EQ(user->offered.size(), 1);
    EXPECT_EQ(user->downloaded.size(), 1);
    EXPECT_TRUE(https.requestedPaths().contains("/ravelt-2.0.tar.gz"));
}

TEST_F(UpdaterTest, AutomaticChecksFollowTheStoredSwitch)
{
    // Publishing the current version makes the automatic check find nothing newer.
    publish("1.0", keys.sign(package));
    {
        // Not started: the switch is still stored, and nothing is checked.
        auto updater = makeUpdater();
        QSignalSpy changed(updater.get(), &Updater::automaticallyChecksForUpdatesChanged);
        EXPECT_FALSE(updater->automaticallyChecksForUpdates());
        updater->setAutomaticallyChecksForUpdates(true);
        updater->setAutomaticallyChecksForUpdates(true);
        // Setting the same value again emits no second change.
        EXPECT_EQ(changed.count(), 1);
        QTest::qWait(100);
        EXPECT_EQ(server.requests(), 0);
    }
    // The switch was stored even though the updater was never started.
    EXPECT_TRUE(defaults.boolean(Updater::automaticChecksKey()));

    // Started with the switch on and no check made yet: one runs by itself, quietly.
    Updater::Configuration configuration{server.url("/appcast.xml"), QString::fromLatin1(keys.publicKey.toBase64()),
                                         "1.0", downloads(), std::chrono::milliseconds(200)};
    // The fifth field sets the interval between automatic checks to 200 ms.
    Updater updater(configuration, defaults, user);
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.start();
    ASSERT_TRUE(finished.wait(10000));
    // An automatic check does not tell the user that nothing is newer.
    EXPECT_TRUE(user->upToDate.isEmpty());
    EXPECT_TRUE(updater.lastUpdateCheckDate().has_value());
    // And again after the interval; none once the switch is off.
    ASSERT_TRUE(finished.wait(10000));
    // Turned off after the second check; no request should follow within 500 ms, more than two
    // intervals.
    updater.setAutomaticallyChecksForUpdates(false);
    const int requests = server.requests();
    QTest::qWait(500);
    EXPECT_EQ(server.requests(), requests);
}

} // namespace
} // namespace ravelt

namespace ravelt {
namespace {

// Of the four items, only 1.5 and 1.4.2 carry both a version and a signed enclosure: 9.0 has no
// signature and the third item has no version, so only two remain and 1.5 is newest.
TEST(AppcastTest, ReadsItemsWithAVersionAndASignedDownloadOnly)
{
    const QByteArray signature = QByteArray(64, 'x').toBase64();
    const QByteArray feed = R"(<rss version="2.0" xmlns:ravelt="urn:ravelt:appcast"><channel>
<item><ravelt:version>1.5</ravelt:version><ravelt:shortVersionString>1.5 beta</ravelt:shortVersionString>
  <ravelt:releaseNotesLink>https://example.org/notes</ravelt:releaseNotesLink>
  <enclosure url="https://example.org/r-1.5.tgz" length="10" ravelt:edSignature=")" + signature + R"("/></item>
<item><ravelt:version>9.0</ravelt:version><enclosure url="https://example.org/r-9.tgz"/></item>
<item><enclosure url="https://example.org/r.tgz" ravelt:edSignature=")" + signature + R"("/></item>
<item><ravelt:version>1.4.2</ravelt:version><enclosure url="https://example.org/r-1.4.2.tgz" ravelt:edSignature=")" + signature + R"("/></item>
</channel></rss>)";
    const auto items = Appcast::parse(feed);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2);
    const auto newest = Appcast::newest(*items);
    EXPECT_EQ(newest->version, QVersionNumber(1, 5));
    EXPECT_EQ(newest->displayVersion, QStringLiteral("1.5 beta"));
    EXPECT_EQ(newest->releaseNotesLink, QUrl("https://example.org/notes"));
    EXPECT_EQ(newest->downloadLength, 10);
    // With no shortVersionString, the display version falls back to the version text.
    EXPECT_EQ(items->at(1).displayVersion, QStringLiteral("1.4.2"));

    // Empty input, text, XML that is not RSS, and cut-off RSS are each refused with an error
    // message.
    for (const char* bad : {"", "not xml", "<html><body/></html>", "<rss><channel><item>"}) {
        QString error;
        EXPECT_FALSE(Appcast::parse(bad, &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

} // namespace
} // namespace ravelt
