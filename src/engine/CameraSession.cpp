#include "engine/CameraSession.h"

#include "platform/core/MainThread.h"
#include "platform/devices/CameraCapture.h"
#include "platform/devices/CaptureDevices.h"

namespace ravelt {

CameraSession::CameraSession() = default;

CameraSession::~CameraSession()
{
    stop();
}

std::optional<QString> CameraSession::sessionCameraID() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->camera().id;
}

QCoro::Task<> CameraSession::start(std::optional<QString> deviceID)
{
    if (m_session)
        co_return;

    CaptureDevices& devices = CaptureDevices::shared();
    const std::optional<CameraInfo> camera = deviceID ? devices.camera(*deviceID) : devices.defaultCamera();
    if (!camera) {
        m_logger.error("No camera available for Presenter Overlay");
        co_return;
    }

    std::shared_ptr<CameraCapture> session;
    try {
        session = devices.openCamera(*camera);
    } catch (const Error& error) {
        m_logger.error("Failed to start camera session: %s", qUtf8Printable(error.localizedDescription()));
        co_return;
    }
    if (!session->negotiateFormat()) {
        m_logger.error("Cannot add camera input to session");
        co_return;
    }
    if (!session->prepareBuffers()) {
        m_logger.error("Cannot add video output to session");
        co_return;
    }

    m_session = session;
    // Named first: GCC 12 destroys a lambda written inside a co_await operand twice.
    auto startRunning = [session] { return session->startRunning(); };
    const bool running = co_await runOn(m_queue, std::move(startRunning));
    m_logger.info("Camera session started for Presenter Overlay (running: %{bool}d)", running);
}

void CameraSession::stop()
{
    if (!m_session)
        return;
    std::shared_ptr<CameraCapture> session = std::move(m_session);
    m_session = nullptr;
    // The queue holds the session until it has stopped; it is closed there too.
    m_queue.async([session = std::move(session)]() mutable {
        session->stopRunning();
        session.reset();
    });
    m_logger.info("Camera session stopped");
}

} // namespace ravelt
