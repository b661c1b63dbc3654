/*
 * Turns a signed update feed into release items and picks the newest one. parse walks rss, then
 * each channel, then each item with one QXmlStreamReader and hands every item element to readItem.
 * readItem reads the plain RSS elements, the elements in the appcast namespace and the enclosure's
 * attributes. parse keeps an item only when it has a version, a valid download URL and a 64-byte
 * signature. newest then compares the kept items by QVersionNumber.
 */
#include "platform/desktop/Appcast.h"

#include <QXmlStreamReader>

namespace ravelt::Appcast {

namespace {

// Called with the reader on an item's start tag; it reads until that item's end tag. Plain RSS
// names count only without a namespace, and the appcast names only in the appcast namespace, so a
// same-named element from another namespace is skipped.
AppcastItem readItem(QXmlStreamReader& xml)
{
    AppcastItem item;
    const QString ours = QString::fromLatin1(namespaceURI);
    QString shortVersion;
    while (xml.readNextStartElement()) {
        const bool isOurs = xml.namespaceUri() == ours;
        const auto name = xml.name();
        if (xml.namespaceUri().isEmpty() && name == u"title") {
            item.title = xml.readElementText().trimmed();
        } else if (xml.namespaceUri().isEmpty() && name == u"description") {
            // Text inside nested child elements is joined instead of raising an error, so release
            // notes written as unescaped markup still give their text.
            item.releaseNotes = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isOurs && name == u"version") {
            // Text that is not a version gives a null QVersionNumber, and parse drops that item.
            item.version = QVersionNumber::fromString(xml.readElementText().trimmed());
        } else if (isOurs && name == u"shortVersionString") {
            shortVersion = xml.readElementText().trimmed();
        } else if (isOurs && name == u"releaseNotesLink") {
            item.releaseNotesLink = QUrl(xml.readElementText().trimmed(), QUrl::StrictMode);
        } else if (xml.namespaceUri().isEmpty() && name == u"enclosure") {
            const auto attributes = xml.attributes();
            item.downloadURL = QUrl(attributes.value(QStringLiteral("url")).toString().trimmed(), QUrl::StrictMode);
            // Gives 0 when the attribute is missing or not a number, which is the item's "unknown"
            // length.
            item.downloadLength = attributes.value(QStringLiteral("length")).toLongLong();
            item.downloadSignature =
                QByteArray::fromBase64(attributes.value(ours, QStringLiteral("edSignature")).toLatin1().trimmed());
            // Moves past the enclosure's end tag even when it has children, so the loop stays in
            // step with the item.
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    // Example: with version 1.2.0 and no short version string, the item shows "1.2.0".
    item.displayVersion = shortVersion.isEmpty() ? item.version.toString() : shortVersion;
    return item;
}

} // namespace

std::optional<QList<AppcastItem>> parse(const QByteArray& feed, QString* error)
{
    QXmlStreamReader xml(feed);
    QList<AppcastItem> items;
    auto fail = [&](const QString& why) -> std::optional<QList<AppcastItem>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The root is checked only by its local name; its namespace and its version attribute are not
    // read.
    if (!xml.readNextStartElement() || xml.name() != u"rss")
        return fail(QStringLiteral("the feed is not an RSS document"));
    // Items from every channel are gathered; any other top-level element is skipped whole.
    while (xml.readNextStartElement()) {
        if (xml.name() != u"channel") {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() != u"item") {
                xml.skipCurrentElement();
                continue;
            }
            AppcastItem item = readItem(xml);
            // An item without a version or a signed download can offer nothing.
            if (!item.version.isNull() && item.downloadURL.isValid() && item.downloadSignature.size() == 64)
                items.append(item);
        }
    }
    // The loops also end when the reader hits an error, including a truncated document; this check
    // tells such an error apart from a normal end. On error, items already read are discarded.
    if (xml.hasError())
        return fail(QStringLiteral("the feed is not well-formed XML: %1").arg(xml.errorString()));
    return items;
}

std::optional<AppcastItem> newest(const QList<AppcastItem>& items)
{
    // Returns nothing for an empty list; because the comparison is strict, the first of several
    // equal versions wins.
    std::optional<AppcastItem> best;
    for (const auto& item : items)
        if (!best || item.version > best->version)
            best = item;
    return best;
}

} // namespace ravelt::Appcast
