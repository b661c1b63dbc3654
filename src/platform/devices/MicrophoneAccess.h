#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace ravelt {

enum class MicrophoneAuthorizationStatus { notDetermined, authorized, denied };

// Whether ravelt may record from the microphone. The desktop has no per-application microphone
// permission: the sound server answering ravelt is what grants it, so the sound server's
// implementation reports authorized or denied and never "not determined".
class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;

    // Answers at once, without asking the user. Main thread.
    virtual MicrophoneAuthorizationStatus authorizationStatus() = 0;
    // Asks for access and resolves to whether it is granted. Main thread; never fails.
    virtual QCoro::Task<bool> requestAccess() = 0;

    // Access through the PulseAudio (or PipeWire-Pulse) server; an empty server name means
    // the client's default server.
    static std::shared_ptr<MicrophoneAccess> pulseAudio(QString server = {});
};

} // namespace ravelt
