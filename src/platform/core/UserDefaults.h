#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>

namespace ravelt {

// The application's persistent key-value settings: booleans, integers, doubles, texts and
// data, kept in one JSON document ("defaults.json") in a folder and rewritten atomically
// shortly after a change, on a thread of its own: a burst of changes is one write, and a slow
// disk never holds up the caller. Pending changes are written when the store is destroyed,
// when the application quits (the standard store) and on flush(). The typed readings convert between kinds the way settings code expects: an
// integer reading of the text "45" is 45, of "abc" 0; a text reading of a number is its
// decimal text; a boolean reading of an absent key is false.
//
// A file that cannot be read or parsed is moved aside (to "defaults.json.corrupt-<time>")
// and reported in the log before the store starts empty, so a damaged file never gets
// overwritten. When it cannot even be moved, the store keeps working in memory and leaves
// the file alone.
//
// Thread-safe; the main thread is its usual user.
class UserDefaults {
public:
    // A store over "defaults.json" in the given folder (created on the first write).
    explicit UserDefaults(const QString& directory);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's own store, shared in the process: "$XDG_CONFIG_HOME/ravelt", or
    // "~/.config/ravelt" when that variable is unset or not an absolute path.
    static UserDefaults& standard();
    static QString standardDirectory();

    QString filePath() const { return m_filePath; }

    // The stored value as it is: bool, qlonglong, double, QString or QByteArray; an invalid
    // QVariant when the key is absent.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const;

    // Number: its integer part; boolean: 0 or 1; text: its leading decimal integer (after
    // white space and a sign), 0 when it has none; anything else or absent: 0.
    qint64 integer(const QString& key) const;
    // Like integer, with a decimal number read from texts.
    double doubleValue(const QString& key) const;
    // Boolean: itself; number: not zero; text: true when it starts with Y, y, T, t or a
    // digit 1-9 (after white space, a sign and leading zeros); anything else or absent: false.
    bool boolean(const QString& key) const;
    // Text: itself; number: its decimal text; boolean: "1" or "0"; otherwise nothing.
    std::optional<QString> string(const QString& key) const;
    // Data only; nothing for every other kind.
    std::optional<QByteArray> data(const QString& key) const;

    void setBoolean(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setData(const QString& key, const QByteArray& value);
    // Stores a bool, any integer type, double, QString or QByteArray; an invalid (null)
    // QVariant removes the key. Other types are refused and logged.
    void setObject(const QString& key, const QVariant& value);
    void removeObject(const QString& key);

    // Writes what has changed now and returns once it is on disk.
    void flush();

private:
    void load();
    void keepCorruptFileAside(const QString& reason);
    void store(const QString& key, QVariant value);
    // With m_mutex held: a write is due.
    void scheduleSave();
    void writeLoop();

    QString m_directory;
    QString m_filePath;
    mutable std::mutex m_mutex;
    QHash<QString, QVariant> m_values;
    // False while a damaged file could not be moved aside: writing would destroy it.
    bool m_persistent = true;
    bool m_dirty = false;
    bool m_closing = false;
    std::condition_variable m_wake;
    // Serialises writes of the file, taken before m_mutex.
    std::mutex m_writeMutex;
    std::thread m_writer; // started by the first change
};

} // namespace ravelt
