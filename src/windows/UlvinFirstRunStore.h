#pragma once

#include <QString>

namespace ravelt {

class UserDefaults;

// Whether the user finished or skipped a product's welcome window, kept in the user defaults
// under "<firstRunKeyPrefix>.<slug>.firstRunCompleted". Main thread.
class UlvinFirstRunStore {
public:
    UlvinFirstRunStore(const QString& productSlug, UserDefaults& defaults);

    static QString firstRunKeyPrefix();

    const QString& key() const { return m_key; }
    bool hasCompleted() const;
    void markCompleted();
    // The welcome window shows again at the next launch.
    void reset();

private:
    QString m_key;
    UserDefaults& m_defaults;
};

} // namespace ravelt
