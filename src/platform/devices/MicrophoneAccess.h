#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

namespace ravelt {

enum class MicrophoneAuthorizationStatus { notDetermined, authorized, denied };

// Whether ravelt may record from the microphone. The desktop has no per-application microphone
// permission: the sound server answering ravelt is what grants it. The sound server's
// implementation asks the server in the background and reports "not determined" until the
// first answer (or the lack of one) is in, so that nothing on the main thread ever waits for it.
class MicrophoneAccess : public QObject {
    Q_OBJECT
public:
    ~MicrophoneAccess() override = default;

    // The last known answer, at once and without asking the user. Main thread.
    virtual MicrophoneAuthorizationStatus authorizationStatus() = 0;
    // Asks for access and resolves to whether it is granted; the status follows the answer.
    // Main thread; never fails.
    virtual QCoro::Task<bool> requestAccess() = 0;

    // Access through the PulseAudio (or PipeWire-Pulse) server; an empty server name means
    // the client's default server. The first question goes out at once.
    static std::shared_ptr<MicrophoneAccess> pulseAudio(QString server = {});

Q_SIGNALS:
    void authorizationStatusChanged();
};

} // namespace ravelt
