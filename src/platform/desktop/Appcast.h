#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVersionNumber>
#include <optional>

namespace ravelt {

// One release in the update feed.
struct AppcastItem {
    QString title;
    QVersionNumber version;       // compared with the running version
    QString displayVersion;       // shown to the user; the version when the feed gives none
    QString releaseNotes;         // the item's description, plain text or HTML
    QUrl releaseNotesLink;
    QUrl downloadURL;
    qint64 downloadLength = 0;    // 0 when unknown
    QByteArray downloadSignature; // Ed25519 over the download's bytes, 64 bytes
};

// The update feed: an RSS document whose items carry ravelt's elements, e.g.
//   <rss version="2.0" xmlns:ravelt="urn:ravelt:appcast"><channel><item>
//     <title>ravelt 1.2</title>
//     <ravelt:version>1.2.0</ravelt:version>
//     <ravelt:shortVersionString>1.2</ravelt:shortVersionString>
//     <ravelt:releaseNotesLink>https://…</ravelt:releaseNotesLink>
//     <description><![CDATA[…]]></description>
//     <enclosure url="https://…/ravelt-1.2.tar.gz" length="123" type="application/gzip"
//                ravelt:edSignature="<base64 of 64 bytes>"/>
//   </item></channel></rss>
// Parsed only after the feed's own signature was checked.
namespace Appcast {

inline constexpr const char* namespaceURI = "urn:ravelt:appcast";

// The items with a version and a signed download; nothing when the text is not such an RSS
// document (error says why).
std::optional<QList<AppcastItem>> parse(const QByteArray& feed, QString* error = nullptr);
// The item with the highest version, if any.
std::optional<AppcastItem> newest(const QList<AppcastItem>& items);

} // namespace Appcast

} // namespace ravelt
