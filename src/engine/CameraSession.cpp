/*
 * Runs at most one camera session, setting it up off the main thread. start records the session at
 * once, then opens, configures and starts the camera on m_queue, and clears the session if any
 * step fails. stop hands the session to the same queue, so its teardown runs after any setup
 * queued before it. A liveness watch stops a start that resumes after the object is gone from
 * touching its members.
 */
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
    return m_session->cameraID;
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

    // Stored at once, so that a second start keeps this camera and a stop meanwhile is queued
    // behind the start.
    const auto session = std::make_shared<Session>(Session{camera->id, nullptr});
    m_session = session;
    // On the queue: a camera may take long to open and set up.
    struct Outcome {
        std::optional<QString> failure;
        bool running = false;
    };
    auto setUp = [session, camera = *camera, &devices]() -> Outcome {
        try {
            session->capture = devices.openCamera(camera);
        } catch (const Error& error) {
            return {QStringLiteral("Failed to start camera session: %1").arg(error.localizedDescription())};
        }
        std::optional<QString> failure;
        if (!session->capture->negotiateFormat())
            failure = QStringLiteral("Cannot add camera input to session");
        else if (!session->capture->prepareBuffers())
            failure = QStringLiteral("Cannot add video output to session");
        if (failure) {
            session->capture.reset();
            return {failure};
        }
        // A camera that opened and prepared its buffers but did not start running is not a
        // failure: the session is kept and only logged as not running.
        return {std::nullopt, session->capture->startRunning()};
    };
    const Liveness::Watch self = m_liveness.watch();
    const Outcome outcome = co_await runOn(m_queue, std::move(setUp));
    // By the time the await resumes, the object may have been destroyed; if so, this returns
    // without touching any member.
    if (!self.isAlive())
        co_return;
    if (outcome.failure) {
        m_logger.error("%s", qUtf8Printable(*outcome.failure));
        // Clears the session only when it is still this one, since a stop, or a stop and a new
        // start, during setup may have replaced it.
        if (m_session == session)
            m_session = nullptr;
        co_return;
    }
    m_logger.info("Camera session started for Presenter Overlay (running: %{bool}d)", outcome.running);
}

void CameraSession::stop()
{
    if (!m_session)
        return;
    std::shared_ptr<Session> session = std::move(m_session);
    m_session = nullptr;
    // The queue holds the session until it has stopped; it is closed there too.
    m_queue.async([session = std::move(session)] {
        if (session->capture)
            session->capture->stopRunning();
        session->capture.reset();
    });
    m_logger.info("Camera session stopped");
}

} // namespace ravelt
