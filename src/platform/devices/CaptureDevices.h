#pragma once

#include "platform/devices/AudioInputs.h"
#include "platform/devices/CameraCapture.h"
#include "platform/devices/CameraPresenterOverlaySource.h"
#include "platform/devices/Cameras.h"

#include <QObject>
#include <functional>
#include <optional>

namespace ravelt {

enum class DeviceChange { connected, disconnected };

// Discovery of capture devices, audio inputs and cameras, and the process-wide announcement
// that one of any kind was connected or disconnected. Created on first use on the main
// thread; lives as long as the process.
class CaptureDevices : public QObject {
    Q_OBJECT
public:
    static CaptureDevices& shared();

    QList<AudioInputInfo> audioInputs() const;
    QList<CameraInfo> cameras() const;
    std::optional<CameraInfo> camera(const QString& id) const;
    // The first camera listed.
    std::optional<CameraInfo> defaultCamera() const;
    // Opens a camera for capture; its pictures feed the presenter overlay of capture streams
    // while it runs. Throws Error.
    std::shared_ptr<CameraCapture> openCamera(const CameraInfo& camera) const;
    // What the running camera shows, for the capture streams' presenter overlay.
    std::shared_ptr<PresenterOverlaySource> presenterOverlay() const { return m_overlay; }

    // After every connection or disconnection, calls the handler in a task of its own on the
    // main thread, for as long as the observer exists: the observer is held weakly and the
    // registration is never removed.
    void addObserver(QObject* observer, std::function<void(DeviceChange)> handler);

    // Puts other camera backends in place (a simulated udev and V4L2 device in tests).
    void setCameraSystems(std::shared_ptr<UdevSystem> udev, std::shared_ptr<V4l2Syscalls> v4l2);

Q_SIGNALS:
    void deviceWasConnected();
    void deviceWasDisconnected();

private:
    CaptureDevices();

    AudioInputs* m_audioInputs = nullptr;
    Cameras* m_cameras = nullptr;
    std::shared_ptr<CameraPresenterOverlaySource> m_overlay = std::make_shared<CameraPresenterOverlaySource>();
};

} // namespace ravelt
