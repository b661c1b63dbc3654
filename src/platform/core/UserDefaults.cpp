/*
 * Keeps typed settings in memory and saves them as a JSON file in the configuration folder. load
 * reads the file once at construction and decodes each tagged entry; a file that cannot be read or
 * parsed is renamed aside and the store starts empty. Every change goes through store or
 * removeObject, which mark the store dirty under the mutex and wake a writer thread started on
 * first use. That thread waits briefly to gather changes, then flush encodes a snapshot and writes
 * it through QSaveFile. The getters convert between the stored kinds loosely, so reading an
 * integer from text or a boolean from a number yields a value instead of failing.
 */
#include "platform/core/UserDefaults.h"

#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <cmath>
#include <limits>

namespace ravelt {

namespace {

// Made at each use: the standard store's last write logs while the process ends, when a static
// logger could already be gone.
Logger log()
{
    return Logger(QStringLiteral("UserDefaults"));
}

const QString fileName = QStringLiteral("defaults.json");
const QString typeKey = QStringLiteral("type");
const QString valueKey = QStringLiteral("value");
const QString valuesKey = QStringLiteral("values");

// The type tags keep kinds apart that JSON alone would merge: data and text, 2 and 2.0.
const QString booleanTag = QStringLiteral("boolean");
const QString integerTag = QStringLiteral("integer");
const QString doubleTag = QStringLiteral("double");
const QString textTag = QStringLiteral("text");
const QString dataTag = QStringLiteral("data");

QJsonObject encode(const QVariant& value)
{
    // Only the five kinds that store receives arrive here, so the default branch sees byte arrays.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return {{typeKey, booleanTag}, {valueKey, value.toBool()}};
    case QMetaType::LongLong:
        return {{typeKey, integerTag}, {valueKey, value.toLongLong()}};
    case QMetaType::Double:
        return {{typeKey, doubleTag}, {valueKey, value.toDouble()}};
    case QMetaType::QString:
        return {{typeKey, textTag}, {valueKey, value.toString()}};
    default:
        // Data is stored as base64 text, since JSON has no byte strings.
        return {{typeKey, dataTag}, {valueKey, QString::fromLatin1(value.toByteArray().toBase64())}};
    }
}

std::optional<QVariant> decode(const QJsonValue& entry)
{
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    const QString type = object.value(typeKey).toString();
    const QJsonValue value = object.value(valueKey);
    if (type == booleanTag && value.isBool())
        return QVariant(value.toBool());
    // JSON numbers are doubles, so an integer entry must hold a whole number: 3 decodes, while 3.5
    // rejects the entry and with it the whole file.
    if (type == integerTag && value.isDouble()) {
        const double number = value.toDouble();
        if (number != std::trunc(number))
            return std::nullopt;
        return QVariant(qlonglong(value.toInteger()));
    }
    if (type == doubleTag && value.isDouble())
        return QVariant(value.toDouble());
    if (type == textTag && value.isString())
        return QVariant(value.toString());
    if (type == dataTag && value.isString()) {
        const auto result = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return std::nullopt;
        return QVariant(*result);
    }
    // An unknown tag, or a value of the wrong JSON type for its tag, rejects the entry.
    return std::nullopt;
}

qsizetype skipSpaces(const QString& text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

qint64 leadingInteger(const QString& text)
{
    // Reads whitespace, an optional sign and the leading decimal digits, and ignores the rest: "
    // -12px" gives -12 and "abc" gives 0.
    qsizetype i = skipSpaces(text, 0);
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    qint64 result = 0;
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const int digit = text.at(i).unicode() - u'0';
        // Stops before result * 10 + digit could pass the largest qint64 and clamps instead:
        // twenty nines give the maximum, or the minimum when negative.
        if (result > (limit - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : limit;
        result = result * 10 + digit;
    }
    return negative ? -result : result;
}

double leadingDouble(const QString& text)
{
    // The longest prefix shaped like [sign] digits [. digits] [e [sign] digits].
    const qsizetype start = skipSpaces(text, 0);
    qsizetype i = start;
    const auto isDigit = [&](qsizetype at) { return at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9'; };
    const auto skipDigits = [&](qsizetype at) {
        while (isDigit(at))
            ++at;
        return at;
    };
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    const qsizetype integerEnd = skipDigits(i);
    qsizetype end = integerEnd;
    if (end < text.size() && text.at(end) == u'.')
        end = skipDigits(end + 1);
    // A sign or a lone dot without digits reads as 0: "." and "-." give 0, while ".5" gives 0.5.
    if (end == i || (end == i + 1 && integerEnd == i))
        return 0; // no digit at all
    // An exponent counts only with at least one digit: "3.5e2px" reads "3.5e2", which is 350,
    // while "2e" reads "2".
    if (end < text.size() && (text.at(end) == u'e' || text.at(end) == u'E')) {
        qsizetype exponent = end + 1;
        if (exponent < text.size() && (text.at(exponent) == u'+' || text.at(exponent) == u'-'))
            ++exponent;
        if (isDigit(exponent))
            end = skipDigits(exponent);
    }
    return QStringView(text).mid(start, end - start).toDouble();
}

qint64 integerOf(double number)
{
    // NaN and infinities read as 0.
    if (!std::isfinite(number))
        return 0;
    // The bound sits just below 2^63 (about 9.22e18), so values near the edge clamp rather than
    // overflow the cast. Other values truncate toward zero, so -2.7 gives -2.
    if (number >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (number <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

bool booleanOfText(const QString& text)
{
    // Skips whitespace, a sign and leading zeros, then judges the first remaining character: "
    // -007" and "Yes" are true, while "000", "0.5" and "no" are false.
    qsizetype i = skipSpaces(text, 0);
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

} // namespace

UserDefaults::UserDefaults(const QString& directory)
    : m_directory(directory)
    , m_filePath(QDir(directory).filePath(fileName))
{
    // Runs before any other thread can reach this object and before the writer exists, so load
    // fills m_values without the mutex.
    load();
}

UserDefaults::~UserDefaults()
{
    {
        std::lock_guard guard(m_mutex);
        // Setting m_closing under the mutex ends the writer's waits and stops scheduleSave from
        // waking or starting it.
        m_closing = true;
    }
    m_wake.notify_all();
    // The writer thread exists only if something changed since construction.
    if (m_writer.joinable())
        m_writer.join();
    // Writes whatever the writer did not; it does nothing when nothing is dirty.
    flush();
}

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(standardDirectory());
    // Static destruction comes after the application object is gone; write before that.
    static const bool flushesOnQuit = [] {
        // The quit hook is connected only if an application object exists at the first call;
        // without one, only the destructor writes.
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, [] { defaults.flush(); });
        return true;
    }();
    Q_UNUSED(flushesOnQuit);
    return defaults;
}

QString UserDefaults::standardDirectory()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, so the folder is always a
    // "ravelt" folder under an absolute base.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("ravelt"));
}

void UserDefaults::load()
{
    QFile file(m_filePath);
    // No file means a first run: the store starts empty and stays persistent.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        keepCorruptFileAside(file.errorString());
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    file.close();
    if (parseError.error != QJsonParseError::NoError) {
        keepCorruptFileAside(parseError.errorString());
        return;
    }
    const QJsonValue values = document.object().value(valuesKey);
    if (!document.isObject() || !values.isObject()) {
        keepCorruptFileAside(QStringLiteral("no values object"));
        return;
    }
    QHash<QString, QVariant> loaded;
    const QJsonObject entries = values.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const std::optional<QVariant> value = decode(it.value());
        // One undecodable entry sets the whole file aside, and none of its entries are kept, since
        // m_values is replaced only after every entry has decoded.
        if (!value) {
            keepCorruptFileAside(QStringLiteral("malformed value under \"%1\"").arg(it.key()));
            return;
        }
        loaded.insert(it.key(), *value);
    }
    m_values = std::move(loaded);
}

void UserDefaults::keepCorruptFileAside(const QString& reason)
{
    // The aside name appends ".corrupt-" and the local time to the millisecond, so repeated
    // failures keep separate copies.
    const QString aside = m_filePath + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (QFile::rename(m_filePath, aside)) {
        log().error("Unreadable settings file %{public}s (%{public}s); kept it as %{public}s and started with empty settings",
                    qUtf8Printable(m_filePath), qUtf8Printable(reason), qUtf8Printable(aside));
        return;
    }
    // If the file cannot be moved, saving is turned off for the session, so later changes never
    // overwrite the unreadable file.
    m_persistent = false;
    log().error("Unreadable settings file %{public}s (%{public}s) could not be moved aside; settings will not be saved in this session",
                qUtf8Printable(m_filePath), qUtf8Printable(reason));
}

QVariant UserDefaults::object(const QString& key) const
{
    std::lock_guard guard(m_mutex);
    return m_values.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard guard(m_mutex);
    return m_values.contains(key);
}

qint64 UserDefaults::integer(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        // Doubles go through integerOf: truncated, clamped at the qint64 limits, and 0 for NaN.
        return integerOf(value.toDouble());
    case QMetaType::QString:
        // Text reads as its leading integer: "42 items" gives 42.
        return leadingInteger(value.toString());
    default:
        return 0;
    }
}

double UserDefaults::doubleValue(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return leadingDouble(value.toString());
    default:
        return 0;
    }
}

bool UserDefaults::boolean(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString:
        return booleanOfText(value.toString());
    default:
        return false;
    }
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant value = object(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        // Booleans read as "1" and "0", integers in decimal, and doubles in the shortest form that
        // reads back exactly, so 0.1 gives "0.1"; data gives nothing.
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QString:
        return value.toString();
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant value = object(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

void UserDefaults::setBoolean(const QString& key, bool value)
{
    store(key, QVariant(value));
}

void UserDefaults::setInteger(const QString& key, qint64 value)
{
    store(key, QVariant(qlonglong(value)));
}

void UserDefaults::setDouble(const QString& key, double value)
{
    store(key, QVariant(value));
}

void UserDefaults::setString(const QString& key, const QString& value)
{
    store(key, QVariant(value));
}

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    store(key, QVariant(value));
}

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    // An invalid variant means removal, as in setObject(key, QVariant()).
    if (!value.isValid()) {
        removeObject(key);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        store(key, value);
        return;
    // Each integer type listed is widened to qlonglong so that it encodes with the integer tag;
    // any type not listed, unsigned 64-bit included, is logged and not stored.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        store(key, QVariant(value.toLongLong()));
        return;
    default:
        log().error("Refused to store a value of type %{public}s under \"%{public}s\"",
                    value.typeName() ? value.typeName() : "invalid", qUtf8Printable(key));
    }
}

void UserDefaults::removeObject(const QString& key)
{
    std::lock_guard guard(m_mutex);
    // Removing an absent key schedules no save.
    if (m_values.remove(key))
        scheduleSave();
}

void UserDefaults::store(const QString& key, QVariant value)
{
    std::lock_guard guard(m_mutex);
    m_values.insert(key, std::move(value));
    // Storing always schedules a save, even when the value is unchanged.
    scheduleSave();
}

void UserDefaults::scheduleSave()
{
    // Called with m_mutex held, by store and removeObject; a store that is not persistent never
    // marks itself dirty.
    if (!m_persistent)
        return;
    m_dirty = true;
    if (m_closing) // the destructor's own write takes it
        return;
    // The writer starts on the first change and runs until the destructor; it captures this, so
    // the destructor joins it before the members are destroyed.
    if (!m_writer.joinable())
        m_writer = std::thread([this] { writeLoop(); });
    m_wake.notify_all();
}

void UserDefaults::writeLoop()
{
    // Long enough to gather the handful of changes one user action makes.
    constexpr auto kGathering = std::chrono::milliseconds(100);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Sleeps until there is a change or the store is closing; the predicate also catches
        // changes made before the thread first waited.
        m_wake.wait(lock, [this] { return m_dirty || m_closing; });
        if (m_closing)
            return;
        // Changes during these 100 ms only set m_dirty again, so they join this write. Closing
        // cuts the pause short, but the pending write still follows.
        m_wake.wait_for(lock, kGathering, [this] { return m_closing; });
        // The lock is released for the write, so setters are not blocked by file I/O.
        lock.unlock();
        flush();
        lock.lock();
    }
}

void UserDefaults::flush()
{
    // m_writeMutex serializes whole writes from the writer thread, the quit hook and the
    // destructor, so an older snapshot never lands after a newer one.
    std::lock_guard writing(m_writeMutex);
    QJsonObject entries;
    {
        std::lock_guard guard(m_mutex);
        if (!m_dirty || !m_persistent)
            return;
        // m_dirty is cleared together with taking the snapshot, so a change made during the write
        // marks the store dirty again and goes out in the next round.
        m_dirty = false;
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            entries.insert(it.key(), encode(it.value()));
    }
    // The file holds {"format": 1, "values": {key: {"type": tag, "value": ...}}}, the shape load
    // reads.
    const QJsonObject document{{QStringLiteral("format"), 1}, {valuesKey, entries}};

    if (!QDir().mkpath(m_directory)) {
        log().error("Could not create the settings folder %{public}s", qUtf8Printable(m_directory));
        return;
    }
    // QSaveFile writes to a temporary file and renames it over the old one only on commit, so a
    // failed write leaves the previous file intact.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(document).toJson()) < 0 || !file.commit())
        log().error("Could not save the settings to %{public}s: %{public}s", qUtf8Printable(m_filePath),
                    qUtf8Printable(file.errorString()));
}

} // namespace ravelt
