#pragma once

#include "engine/AudioInputDevice.h"
#include "platform/core/Logger.h"

#include <QList>
#include <QObject>

namespace ravelt {

// The audio inputs the user can pick from, kept current as capture devices come and go.
// Main thread.
class AudioDeviceService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AudioInputDevice> availableDevices READ availableDevices NOTIFY availableDevicesChanged)

public:
    explicit AudioDeviceService(QObject* parent = nullptr);

    const QList<AudioInputDevice>& availableDevices() const { return m_availableDevices; }

    void refreshDevices();
    void observeDeviceChanges();

Q_SIGNALS:
    void availableDevicesChanged();

private:
    void setAvailableDevices(const QList<AudioInputDevice>& devices);

    QList<AudioInputDevice> m_availableDevices;
    Logger m_logger{QStringLiteral("AudioDeviceService")};
};

} // namespace ravelt
