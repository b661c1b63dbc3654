/*
 * A single process-wide object owns the audio input and camera discovery objects and merges their
 * connect and disconnect signals into its own two signals. Observers hang off those two signals
 * through addObserver. Camera lookups list the devices afresh on every call. setCameraSystems
 * replaces the camera backend and rewires its signals.
 */
#include "platform/devices/CaptureDevices.h"

#include "platform/core/MainThread.h"

#include <QPointer>

namespace ravelt {

CaptureDevices& CaptureDevices::shared()
{
    // Never destroyed: observers of device changes stay registered for the life of the process,
    // and the sound server's thread must not be torn down during static destruction.
    static CaptureDevices* const instance = new CaptureDevices;
    return *instance;
}

CaptureDevices::CaptureDevices()
    : m_audioInputs(new AudioInputs(this))
{
    connect(m_audioInputs, &AudioInputs::inputConnected, this, &CaptureDevices::deviceWasConnected);
    connect(m_audioInputs, &AudioInputs::inputDisconnected, this, &CaptureDevices::deviceWasDisconnected);
    // Camera wiring goes through setCameraSystems so that a replaced backend is connected the same
    // way as the first one.
    setCameraSystems(UdevSystem::system(), V4l2Syscalls::system());
}

void CaptureDevices::setCameraSystems(std::shared_ptr<UdevSystem> udev, std::shared_ptr<V4l2Syscalls> v4l2)
{
    // Deleting the old object also drops its signal connections; on the first call the pointer is
    // null and the delete does nothing.
    delete m_cameras;
    m_cameras = new Cameras(std::move(udev), std::move(v4l2), this);
    connect(m_cameras, &Cameras::cameraConnected, this, &CaptureDevices::deviceWasConnected);
    connect(m_cameras, &Cameras::cameraDisconnected, this, &CaptureDevices::deviceWasDisconnected);
}

void CaptureDevices::addObserver(QObject* observer, std::function<void(DeviceChange)> handler)
{
    // The handler is copied into every posted task, and the weak pointer is checked only when that
    // task runs on the main thread.
    auto notify = [weak = QPointer<QObject>(observer), handler = std::move(handler)](DeviceChange change) {
        MainThread::post([weak, handler, change] {
            if (weak)
                handler(change);
        });
    };
    // These connections use this object as their context, so they last as long as the process.
    connect(this, &CaptureDevices::deviceWasConnected, this, [notify] { notify(DeviceChange::connected); });
    connect(this, &CaptureDevices::deviceWasDisconnected, this, [notify] { notify(DeviceChange::disconnected); });
}

QList<AudioInputInfo> CaptureDevices::audioInputs() const
{
    return m_audioInputs->list();
}

QList<CameraInfo> CaptureDevices::cameras() const
{
    return m_cameras->list();
}

std::optional<CameraInfo> CaptureDevices::camera(const QString& id) const
{
    // Each call lists the devices again; if two cameras share an id, the first in node order wins.
    for (const CameraInfo& camera : cameras())
        if (camera.id == id)
            return camera;
    return std::nullopt;
}

std::optional<CameraInfo> CaptureDevices::defaultCamera() const
{
    const QList<CameraInfo> all = cameras();
    if (all.isEmpty())
        return std::nullopt;
    // This is the camera with the lowest node number, because list() sorts by node number.
    return all.first();
}

std::shared_ptr<CameraCapture> CaptureDevices::openCamera(const CameraInfo& camera) const
{
    // The capture uses the same syscall backend as discovery, so a simulated V4L2 device reaches
    // capture too, and every capture gets the one shared overlay.
    return std::make_shared<CameraCapture>(m_cameras->syscalls(), camera, m_overlay);
}

} // namespace ravelt
