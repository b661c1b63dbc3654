/*
 * A camera as offered for picking. It compares and hashes by identifier and name together, so it
 * can sit in Qt lists and hashed containers.
 */
#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace ravelt {

// A camera the user can pick.
struct CameraDevice {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)

public:
    QString id;
    QString name;

    bool operator==(const CameraDevice&) const = default;
};

inline size_t qHash(const CameraDevice& device, size_t seed = 0)
{
    return qHashMulti(seed, device.id, device.name);
}

} // namespace ravelt
