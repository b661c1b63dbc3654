#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace ravelt {

// An audio input the user can pick.
struct AudioInputDevice {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(bool isDefault MEMBER isDefault CONSTANT)

public:
    QString id;   // the device's unique identifier
    QString name; // its name as shown to the user
    bool isDefault = false;

    bool operator==(const AudioInputDevice&) const = default;
};

inline size_t qHash(const AudioInputDevice& device, size_t seed = 0)
{
    return qHashMulti(seed, device.id, device.name, device.isDefault);
}

} // namespace ravelt
