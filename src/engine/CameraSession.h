#pragma once

#include "platform/core/Liveness.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace ravelt {

class CameraCapture;

// Keeps a camera running for the length of a recording with the presenter overlay, so that
// the capture stream can place the presenter's picture into the screen frames. It hands no
// frames to the application itself. Main thread; opening, setting up, starting and stopping
// the camera block and run on the session's own queue.
class CameraSession {
public:
    CameraSession();
    ~CameraSession();

    // deviceID: the id of a CameraDevice; none for the default camera. Returns once the
    // camera has been started or starting was given up.
    QCoro::Task<> start(std::optional<QString> deviceID);
    void stop();

    // A camera is starting or runs.
    bool hasSession() const { return m_session != nullptr; }
    // The camera of the stored session, for inspection.
    std::optional<QString> sessionCameraID() const;

private:
    // One camera from its start to its stop. `capture` is touched on the queue only.
    struct Session {
        QString cameraID;
        std::shared_ptr<CameraCapture> capture;
    };

    std::shared_ptr<Session> m_session;
    SerialQueue m_queue{QStringLiteral("com.quillenframer.cameraSession")};
    Logger m_logger{QStringLiteral("CameraSession")};
    Liveness m_liveness;
};

} // namespace ravelt
