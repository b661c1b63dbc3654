#pragma once

#include "engine/CameraDevice.h"
#include "platform/core/Logger.h"

#include <QList>
#include <QObject>

namespace ravelt {

// The cameras the user can pick from, kept current as capture devices come and go.
// Main thread.
class CameraDeviceService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<CameraDevice> availableDevices READ availableDevices NOTIFY availableDevicesChanged)

public:
    explicit CameraDeviceService(QObject* parent = nullptr);

    const QList<CameraDevice>& availableDevices() const { return m_availableDevices; }

    void refreshDevices();
    void observeDeviceChanges();

Q_SIGNALS:
    void availableDevicesChanged();

private:
    void setAvailableDevices(const QList<CameraDevice>& devices);

    QList<CameraDevice> m_availableDevices;
    Logger m_logger{QStringLiteral("CameraDeviceService")};
};

} // namespace ravelt
